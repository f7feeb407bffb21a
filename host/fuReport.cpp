#include "fuReport.h"

#include <thread>

#include "host/ReportHostSericeImpl.h"
#include "host/thDataReader.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkUtils.h"
#include "lib/tkWinUtils.h"
#include "platform/Waits.h"
#include "platform/com/Server.h"
#include "platform/ui/MainLoop.h"

using tulka::com::ComPtr;
using tulka::com::EOleSysError;
using tulka::com::Guid;
using tulka::com::IDispatch;
namespace ui = tulka::ui;

namespace {

const Guid CLSID_ReportService = Guid::of("{41859F87-89ED-49DD-9D18-824313D22F08}");
const Guid IID_IReportService = Guid::of("{0165E0CB-B4E2-4957-8AB7-8EE87D7D6174}");

ComPtr<IDispatch> CoReportService() {
  ComPtr<IDispatch> object = tulka::com::CreateComObject(CLSID_ReportService);
  ComPtr<IDispatch> service = object.query<IDispatch>(IID_IReportService);
  if (!service) throw EOleSysError("Interface not supported", tulka::com::E_NOINTERFACE);
  return service;
}

TfmReport::TServiceCreator& ServiceCreator() {
  static TfmReport::TServiceCreator creator = CoReportService;
  return creator;
}

void ProcessMessages() { ui::desktop().processMessages(); }

}  // namespace

void TfmReport::SetServiceCreator(TServiceCreator creator) {
  ServiceCreator() = creator ? std::move(creator) : TServiceCreator(CoReportService);
}

std::string TfmReport::SourceAddress(const std::string& moduleFolder) {
  std::string folder = moduleFolder;
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  std::string address = "file://" + folder + "\\" + "Tulka.Report.xap";
  for (char& c : address)
    if (c == '\\') c = '/';
  return address;
}

TfmReport::TfmReport() : Link(std::make_shared<TfmReportLink>()) {
  Link->Window = this;
  ui::WindowSpec form;
  form.name = "fmReport";
  form.className = "TfmReport";
  form.caption = "fmReport";
  form.clientWidth = 180;
  form.clientHeight = 95;
  Window = ui::desktop().createWindow(form);
  ui::setMessageHandler(Window, [this](uint32_t message) { OnMessage(message); });
  ui::desktop().setWindowEvents(Window, {[this] { Activated(); }, [this] { return CloseQuery(); }});
}

TfmReport::~TfmReport() {
  Link->Window = nullptr;
  if (FFacade) {
    try {
      FFacade->Close();
    } catch (const std::exception& e) {
      ShowMessage(e.what());
    }
    FFacade.reset();
  }
  ui::setMessageHandler(Window, nullptr);
  Control.reset();
  ui::desktop().destroyWindow(Window);
}

void TfmReport::Load() {
  if (FConnected) return;
  BrowserFrame = FindBrowserFrame();
  ui::desktop().setWindowCaption(Window, "正在加载 ..");
  ui::Rect screen = ui::desktop().screenRect();
  ui::desktop().setWindowBounds(Window, {screen.left + (screen.width - 180) / 2,
                                         screen.top + (screen.height - 95) / 2, 180, 95});
  if (!Control) Control = std::make_unique<TXcpControl2_>(Window, WM_CONNECT);
  Control->SetInitParams("TulkaHostCommand=Init");
  Control->SetSource(SourceAddress(ModulePath()));
  ui::desktop().showWindow(Window);

  Loading = true;
  ConnectDeadline = std::chrono::steady_clock::now() + tulka::waits::scaled(tulka::waits::kEngineConnect);
  while (!FConnected && std::chrono::steady_clock::now() < ConnectDeadline) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Loading = false;
  ui::desktop().hideWindow(Window);
  ProcessMessages();
  if (!FConnected && ConnectError.empty()) ConnectError = "报表引擎没有响应：" + Control->Source();
  if (!ConnectError.empty()) throw tulka::com::Exception(ConnectError);
}

void TfmReport::OnMessage(uint32_t message) {
  if (message == WM_CONNECT) {
    Connect();
  } else if (message == WM_CLOSEQUERY) {
    Facade().QueryClose();
  }
}

void TfmReport::Connect() {
  if (FConnected) return;
  try {
    ui::desktop().setWindowCaption(Window, "文多打印管理器V11");
    // The Facade may become readable only after the engine ran for a while:
    // try again, letting messages run, until Load stops waiting.
    ComPtr<IDispatch> facade;
    for (;;) {
      try {
        ComPtr<IDispatch> content = Control ? Control->Content() : nullptr;
        if (!content) throw EOleSysError("报表引擎没有加载", tulka::com::E_FAIL);
        facade = tulka::com::invokeByName(content.get(), "Facade", tulka::com::InvokeKind::PropertyGet, {})
                     .toDispatch();
        if (!facade) throw EOleSysError("报表引擎没有 Facade", tulka::com::E_FAIL);
        break;
      } catch (const std::exception&) {
        if (!Loading || std::chrono::steady_clock::now() >= ConnectDeadline) {
          ConnectError = "报表引擎没有响应：" + (Control ? Control->Source() : std::string());
          FConnected = true;
          return;
        }
        ProcessMessages();
      }
    }
    FFacade = std::make_unique<TtrReportFacade>(facade);
    for (int attempt = 1; attempt <= 10; ++attempt) {
      try {
        FFacade->SetReportService(ServiceCreator()());
        break;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ProcessMessages();
      }
    }
    FFacade->SetReportHostService(tulka::com::makeObject<TReportHostService>(Link));
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  }
  FConnected = true;
}

TtrReportFacade& TfmReport::Facade() {
  if (!FFacade) {
    std::string source = Control ? Control->Source() : std::string();
    throw tulka::com::Exception(ConnectError.empty() ? "报表引擎没有连接：" + source : ConnectError);
  }
  return *FFacade;
}

void TfmReport::ShowWithAction(int code) {
  if (BrowserFrame) ui::desktop().enableWindow(BrowserFrame, false);
  try {
    if (!ShowPending) {
      ui::Rect area = ui::desktop().workArea();
      ui::desktop().setWindowBounds(Window, {0, 0, area.width, area.height});
      ShowPending = true;
      PendingAction = code;
    }
    ui::desktop().runModal(Window);
  } catch (...) {
    if (BrowserFrame) {
      ui::desktop().enableWindow(BrowserFrame, true);
      ui::desktop().showWindow(BrowserFrame);
    }
    throw;
  }
  if (BrowserFrame) {
    ui::desktop().enableWindow(BrowserFrame, true);
    ui::desktop().showWindow(BrowserFrame);
  }
}

void TfmReport::Activated() {
  if (!PendingAction) return;
  ProcessMessages();
  // Cleared before the call: an action that fails must not run again at the
  // next show, in place of the one asked for then.
  int action = std::exchange(PendingAction, 0);
  ShowPending = false;
  TtrReportFacade& f = Facade();
  switch (action) {
    case 1: f.Design(); break;
    case 2: f.Preview(); break;
    case 3: f.Print(); break;
    case 4: f.PrintWithoutDialog(); break;
    case 5: f.Execute(); break;
    default: break;
  }
}

bool TfmReport::CloseQuery() {
  if (CloseAllowed) {
    CloseAllowed = false;
    return true;
  }
  ui::postMessage(Window, WM_CLOSEQUERY);
  return false;
}

void TfmReport::Close() {
  if (!CloseQuery()) return;
  ui::desktop().endModal(Window, ui::IDCANCEL);
  ui::desktop().hideWindow(Window);
}

void TfmReport::CloseHost() {
  CloseAllowed = true;
  Close();
}

void TfmReport::LoadDataFromTulka3(const std::string& text) {
  try {
    tulka::host::FacadeDataTarget target(ComPtr<IDispatch>(Facade().Dispatch()));
    TthJsonDataReader(target).LoadFromText(text);
  } catch (const std::exception& e) {
    throw tulka::com::Exception(std::string("数据加载失败，无法执行打印！\r") + e.what());
  }
}

void TfmReport::SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex,
                            const tulka::com::Bytes& bytes) {
  SetRowBytes(tableIndex, rowIndex, columnIndex, BytesToBase64(bytes.data(), bytes.size()));
}

void TfmReport::SetRowBytes(int32_t tableIndex, int32_t rowIndex, int32_t columnIndex, const std::string& base64) {
  Facade().SetRowBytes(tableIndex, rowIndex, columnIndex, base64);
}
