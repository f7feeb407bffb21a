// TfmReport, the report window: it loads the report engine into its engine
// control, connects the engine (its Facade, a printing service, the close
// service), shows itself modally for design, preview, print and execute, and
// forwards data and template calls to the engine's Facade.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/XcpControl.h"
#include "host/trReportFacade.h"
#include "platform/com/Dispatch.h"
#include "platform/ui/Desktop.h"

class TfmReport;

// What a ReportHostService holds of its window: the window clears it when it
// goes, so a service the engine keeps longer never reaches a freed window.
struct TfmReportLink {
  TfmReport* Window = nullptr;
};

class TfmReport {
 public:
  // The private window messages (the first user message is 0x400).
  static constexpr uint32_t WM_CONNECT = 0x400 + 168;     // 1192
  static constexpr uint32_t WM_CLOSEQUERY = 0x400 + 169;  // 1193

  // Creates the printing service handed to the engine; one call per try.
  using TServiceCreator = std::function<tulka::com::ComPtr<tulka::com::IDispatch>()>;

  // The window from its stored layout, hidden; nothing is loaded yet.
  TfmReport();
  // Tells the engine Close(0) (an error goes to the simple message box),
  // then frees the window and its control.
  ~TfmReport();
  TfmReport(const TfmReport&) = delete;
  TfmReport& operator=(const TfmReport&) = delete;

  // Loads and connects the engine: returns once connected; raises when the
  // package cannot be loaded or its Facade does not become readable within
  // the engine's connect wait (platform/Waits.h).
  void Load();
  // 1 Design, 2 Preview, 3 Print, 4 PrintWithoutDialog, 5 Execute: shows the
  // window modally over the work area and returns when it was closed.
  void ShowWithAction(int code);
  // Allows the close once, then closes (hides) the window.
  void CloseHost();
  // Runs the JSON report data reader against the engine; any failure is
  // raised as "数据加载失败，无法执行打印！\r" followed by its message.
  void LoadDataFromTulka3(const std::string& text);
  void SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const tulka::com::Bytes& bytes);
  void SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& base64);

  // The forwards: one operation per Facade member. Raises when the engine
  // is not connected.
  TtrReportFacade& Facade();

  tulka::ui::WindowHandle Handle() const { return Window; }
  bool Connected() const { return FConnected; }
  // The engine's source address: "file://" + the folder of TulkaHost's file
  // + "/Tulka.Report.xap", blanks not escaped.
  static std::string SourceAddress(const std::string& moduleFolder);

  // Tests replace how the printing service is created.
  static void SetServiceCreator(TServiceCreator creator);

 private:
  void Connect();
  void Activated();
  bool CloseQuery();
  void Close();
  void OnMessage(uint32_t message);

  tulka::ui::WindowHandle Window = 0;
  tulka::ui::WindowHandle BrowserFrame = 0;
  std::unique_ptr<TXcpControl2_> Control;
  std::unique_ptr<TtrReportFacade> FFacade;
  std::shared_ptr<TfmReportLink> Link;
  bool FConnected = false;
  bool Loading = false;
  std::string ConnectError;  // why the connect step could not read the Facade
  std::chrono::steady_clock::time_point ConnectDeadline;
  bool CloseAllowed = false;
  bool ShowPending = false;
  int PendingAction = 0;
};
