// The engine's own windows inside the report window's drawing area, and the
// PDF export: the laid-out pages drawn with Cairo and Pango.
#pragma once

#include <functional>
#include <string>

#include "engine/layout/ReportPages.h"
#include "engine/model/Template.h"
#include "engine/model/TemplateEditor.h"
#include "engine/ui/DesignerData.h"

namespace tulka::engine {

// Writes the pages as a PDF file (one PDF page per report page, at the
// paper's size). Throws std::runtime_error on failure.
void exportPdf(const PageSource& pages, const std::string& path);

// Draws one page onto a Cairo context scaled so that the page's device pixels
// fill `width` x `height` (used by the preview, and by tests through an
// image surface).
void drawPage(void* cairoContext, const ReportDocument& document, size_t pageIndex, double width, double height);

struct PreviewActions {
  std::function<void()> print;   // the Print button (shown enabled only when allowed)
  std::function<void()> exportData;  // the Export button
  std::function<void()> close;   // the Close button
};

// The preview in the drawing area (a GtkBox): a tool bar with first, previous,
// next and last page, the page number, zoom, Print, Export and Close, and the
// page drawn at screen resolution. Replaces whatever the area showed.
class PreviewView {
 public:
  PreviewView(void* drawingArea, PreviewActions actions);
  ~PreviewView();
  PreviewView(const PreviewView&) = delete;
  PreviewView& operator=(const PreviewView&) = delete;

  void show(const ReportDocument& document, bool allowPrint, bool allowExport);
  void goToPage(size_t index);
  size_t pageIndex() const;
  void clear();  // removes the preview's widgets from the area
  // The captions' language, as SetLanguageKind takes it (0 Simplified
  // Chinese, 1 Traditional Chinese, 2 English).
  void setLanguageKind(int kind);

 private:
  struct Impl;
  Impl* impl_;
};

// What the designer shows for a template file: the template and the pages
// laid out from it, or why it could not be read, with the line and column.
// An error that names the file is shown as it stands; a bare one ("应为“:”")
// is shown after the file's name and "第 3 行第 14 列：".
struct DesignResult {
  bool ok = false;
  std::string error;
  int line = 0, column = 0;
  // Not ok, but a part of the file read: `content` is what did, `error`
  // names the faults; saving it would leave the rest out.
  bool partial = false;
  Template content;
  ReportDocument document;
  std::vector<std::string> notes;  // what prints otherwise than the template asks
};

struct DesignActions {
  std::function<DesignResult()> load;                   // the file read and laid out
  std::function<DesignResult(const Template&)> layOut;  // the pages of the template as edited
  std::function<void(const Template&)> save;            // the file written whole; throws with the reason
  std::function<void()> close;                          // the preview tab's Close
};

// The designer in the drawing area: a Design tab (the data and the toolbox,
// the page's bands and elements, the properties of the selection) over the
// command model, and a Preview tab with the pages the printer gets. The file
// is reloaded (through `load`) whenever it changes on disk; a fault shows its
// line and column, and what was shown last stays.
class DesignView {
 public:
  DesignView(void* drawingArea, std::string templateFile, DesignActions actions, DesignData data,
             int languageKind = 0);
  ~DesignView();
  DesignView(const DesignView&) = delete;
  DesignView& operator=(const DesignView&) = delete;

  // Unsaved changes: asks whether to save them (save, discard, cancel);
  // true when the designer may close.
  bool confirmClose();
  const TemplateEditor& editor() const;
  // Where a point inside the margins (millimetres) is on the canvas's
  // drawing area, in its pixels.
  void canvasPoint(double xMm, double yMm, int& x, int& y) const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tulka::engine
