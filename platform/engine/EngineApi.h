// What a report engine package and the engine control that hosts it say to
// each other. An engine package is a shared object named "Tulka.Report.xap"
// beside TulkaHost.so. It includes this header and sees the object model
// (platform/com) and nothing else of the platform; the host gives it
// everything else it may use of the desktop through the site object below.
//
// Loading: the control opens the file named by its source address
// ("file:///<folder>/Tulka.Report.xap") and calls the package's one C entry
// point, TulkaEngineCreate, on the user interface thread, with the
// floating-point exceptions masked. Everything the engine does runs on that
// thread too: calls of its Facade, and its own GTK signal handlers.
//
// The content object the entry point returns has one property, "Facade"
// (read by name, a property get): the engine's scriptable object, with the
// members the report host calls late-bound by name. The engine gets
// automation objects only through Facade.SetReportService (the printing
// service, for all its printing and measuring),
// Facade.SetReportHostService (whose CloseHost closes the report window) and
// the site's Expressions (the host's expression language, below).
//
// The report window is shown modally for the actions Design, Preview, Print,
// PrintWithoutDialog and Execute; it closes only through CloseHost. So an
// engine calls ReportHostService.CloseHost when an action is done: at once
// after Print, PrintWithoutDialog and Execute (also when they failed, after
// raising the error would be too late: report it through the site), and when
// the user closes the preview or designer. Without a drawing area (no display)
// Preview and Design write what they show to the site's journal and close at
// once. A user's close of the window reaches the engine as QueryClose(0); the
// engine answers with CloseHost, or keeps the window open (unsaved changes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Unknown.h"

extern "C" {

struct TulkaEngineStart {
  // sizeof(TulkaEngineStart) as the control knows it: fields are only ever
  // added at the end, and an engine reads none beyond this size.
  uint32_t size;
  // The package's source address, "file:///usr/lib/tulka/Tulka.Report.xap"
  // (blanks not escaped).
  const char* source;
  // "TulkaHostCommand=Init".
  const char* initParams;
  // Under a display, the GTK container (a GtkBox, expanding, empty) that
  // fills the report window's client area: the engine puts its own widgets
  // into it. Null without a display.
  void* drawingArea;
  // The host's services for the engine (see below). Borrowed for the call:
  // AddRef it to keep it.
  tulka::com::IDispatch* site;
};

// Returns S_OK and a content object with a reference for the caller in
// *content; on failure a result code and, in `error` (of `errorSize` bytes,
// zero-terminated), why.
tulka::com::HRESULT TulkaEngineCreate(const TulkaEngineStart* start, tulka::com::IDispatch** content, char* error,
                                      size_t errorSize);
using TulkaEngineCreateFn = tulka::com::HRESULT (*)(const TulkaEngineStart*, tulka::com::IDispatch**, char*, size_t);

}  // extern "C"

// The site's members, called late-bound by name (texts are UTF-8):
//
//   NotifyError(error: text, source: text, line: int, column: int)
//       the engine's load or run error: the host shows it in a box
//       "出错：%s, %s, %d %d" (the report window's error box).
//   MessageBox(text: text, caption: text, flags: int) -> int
//       a modal box over the report window; flags and answers are the
//       system's MB_ and ID values (MB_OK 0, MB_YESNO 4, MB_ICONERROR 0x10,
//       IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7). Headless: the scripted answer.
//   PrintDialog(printers: text, printerIndex: int, copies: int) -> text
//       the desktop's print dialog: `printers` is the printing service's list
//       text (GetPrinters); the answer is "INDEX;COPIES" for OK, "" for
//       Cancel. Headless: the scripted answer (OK keeps what was offered).
//   GetSaveFileName(title: text, filter: text, fileName: text) -> text
//       the save dialog; `filter` is "PDF 文件|*.pdf|Excel 文件|*.xlsx"; the
//       answer is the chosen absolute path, "" for Cancel. Headless: the
//       scripted answer.
//   Journal(kind: text, text: text)
//       a line in the desktop's journal (headless: the pages a preview shows,
//       "preview" / "page 1 of 3"); nothing under a display.
//   Headless() -> bool
//       whether there is no display (the same as a null drawing area).
//   Expressions() -> object
//       a new evaluator of the host's expression language (the one of row
//       numbers), for calculated fields; texts are list texts ("a;\"b;c\"").
//       Prepare(expression: text, names: text, types: text) -> int
//           parses the expression once over the values named in `names`,
//           each of the type ("String" or "Float") at the same place in
//           `types`; the handle for Evaluate. A fault fails the call with
//           "表达式“%s”第 %d 个字符处有错：%s" (text, character from 1, why).
//       Evaluate(handle: int, values: text) -> text | double | int | bool
//           the value for `values` (in the order of the names; a Float's as
//           its number text); a failure: "表达式“%s”计算失败：%s".
