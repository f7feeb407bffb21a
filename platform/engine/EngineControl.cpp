#include "EngineControl.h"

#include <cfenv>

#include <sys/stat.h>

#include "platform/engine/EngineApi.h"
#include "platform/engine/PackageCheck.h"
#include "platform/module/Module.h"
#include "platform/ui/MainLoop.h"

namespace tulka::engine {

std::string packageFileOf(const std::string& address) {
  static const std::string scheme = "file://";
  if (address.compare(0, scheme.size(), scheme) != 0) return {};
  std::string path = address.substr(scheme.size());
  return !path.empty() && path[0] == '/' ? path : std::string();
}

namespace {

// The engine's arithmetic must not trap in the host: no floating-point
// exception raises a signal while it runs.
void maskFloatingPointExceptions() { fedisableexcept(FE_ALL_EXCEPT); }

}  // namespace

EngineControl::EngineControl(ui::WindowHandle owner, uint32_t firstPaintMessage) {
  ui::ControlSpec form;
  form.kind = ui::ControlKind::Host;
  form.name = "XcpControl";
  form.className = "TXcpControl2_";
  form.align = ui::Align::Client;
  area_ = ui::desktop().addControl(owner, form);
  maskFloatingPointExceptions();
  ui::desktop().onFirstPaint(area_, [owner, firstPaintMessage] { ui::postMessage(owner, firstPaintMessage); });
}

Status EngineControl::setInitParams(const std::string& params) {
  if (content_) return Status::error("报表引擎已经加载，不能再设置初始化参数");
  initParams_ = params;
  return {};
}

Status EngineControl::setSource(const std::string& address) {
  if (content_) return Status::error("报表引擎已经加载：" + source_);
  std::string file = packageFileOf(address);
  if (file.empty()) return Status::error("报表引擎的地址“" + address + "”不是本机文件的地址");
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return Status::fromErrno(errno, "找不到报表引擎“" + file + "”");
  if (Status whole = checkPackage(file); !whole) return whole;
  auto lib = module::Library::load(file);
  if (!lib) return Status::error("报表引擎“" + file + "”无法加载：" + lib.status().message());
  auto create = reinterpret_cast<TulkaEngineCreateFn>(lib->symbol("TulkaEngineCreate"));
  if (!create) return Status::error("“" + file + "”不是报表引擎：其中没有 TulkaEngineCreate");

  TulkaEngineStart start{};
  start.size = sizeof start;
  start.source = address.c_str();
  start.initParams = initParams_.c_str();
  start.drawingArea = ui::desktop().hostContainer(area_);
  start.site = site_.get();
  char error[1024] = {};
  com::IDispatch* content = nullptr;
  maskFloatingPointExceptions();
  com::HRESULT hr = create(&start, &content, error, sizeof error);
  maskFloatingPointExceptions();
  if (com::failed(hr) || !content) {
    if (content) content->Release();
    error[sizeof error - 1] = 0;
    return Status::error("报表引擎“" + file + "”启动失败：" + (error[0] ? error : "没有给出原因"), HResultCode{hr});
  }
  content_ = com::ComPtr<com::IDispatch>::attach(content);
  source_ = address;
  return {};
}

}  // namespace tulka::engine
