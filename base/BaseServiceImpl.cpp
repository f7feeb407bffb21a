#include "base/BaseServiceImpl.h"

#include <algorithm>

#include "base/CaptureScreen.h"
#include "base/HardIdHelper.h"
#include "base/ReportServiceImpl.h"
#include "lib/tkLog.h"
#include "platform/com/Server.h"

using tulka::com::ComPtr;
using tulka::com::DispatchTable;
using tulka::com::Guid;
using tulka::com::IDispatch;

const Guid TBaseService::CLSID = Guid::of("{38592508-BCD5-4EF3-918B-8C0C7416048C}");

namespace {
const Guid kPosServiceClsid = Guid::of("{BC09A379-7143-433B-9E45-719898DD8BA2}");
}  // namespace

const DispatchTable<TBaseService>& TBaseService::dispatchTable() {
  static const DispatchTable<TBaseService> table = [] {
    using S = TBaseService;
    DispatchTable<S> t("IBaseService", Guid::of("{612F96F4-E9FD-4B1F-99BC-9AEFAA0B7BFC}"));
    t.get(0xC9, "ReportService", &S::ReportService)
        .method(0xCA, "Hello", &S::Hello)
        .method(0xCB, "GetLocalHardId", &S::GetLocalHardId)
        .method(0xCC, "GetCaptureImage", &S::GetCaptureImage, {"AMode"})
        .get(0xCD, "PosService", &S::PosService)
        .method(0xCE, "RegisterHotKey", &S::RegisterHotKey, {"id", "modifier", "vk", "Facade"});
    return t;
  }();
  return table;
}

const tulka::com::TypeInfo& TBaseService::eventsTypeInfo() {
  static const tulka::com::TypeInfo info{
      "IBaseServiceEvents", Guid::of("{05A3ADF9-9D6E-4E73-A4C0-FBFBA54949F5}"), {{0xC9, "OnActivate", {}, {}, {}}}};
  return info;
}

TBaseService::~TBaseService() {
  UnregisterHotKeys();
  // What a failed registration left behind goes with the owner: nothing may
  // call into this control once it is gone.
  if (HotKeyWindow) tulka::ui::destroyHotKeyOwner(HotKeyWindow);
}

ComPtr<IDispatch> TBaseService::ReportService() {
  ComPtr<IDispatch> service = tulka::com::makeObject<TReportService>();
  static_cast<TReportService*>(service.get())->BaseServiceRef = ComPtr<IDispatch>(this);
  return service;
}

std::string TBaseService::Hello() { return "中文"; }

std::string TBaseService::GetLocalHardId() { return ::GetLocalHardId(); }

std::string TBaseService::GetCaptureImage(int32_t AMode) { return CaptureImageText(AMode); }

ComPtr<IDispatch> TBaseService::PosService() { return tulka::com::CreateComObject(kPosServiceClsid); }

bool TBaseService::RegisterHotKey(int32_t id, int32_t modifier, int32_t vk, ComPtr<IDispatch> Facade) {
  HotKeyTarget = std::move(Facade);
  if (!HotKeyWindow) HotKeyWindow = tulka::ui::createHotKeyOwner([this](int key) { DoHotKey(key); });
  tulka::Status s = tulka::ui::registerHotKey(HotKeyWindow, id, static_cast<unsigned>(modifier),
                                              static_cast<unsigned>(vk));
  Registered = s.ok();
  if (!s.ok()) {
    GlobalLog().ErrorFmt("注册热键%d失败：%s", id, s.message());
    // A key code the system does not know is the caller's mistake, not a refusal.
    if (s.code() == tulka::ui::kUnknownKey) throw Exception(s.message());
    return false;
  }
  HotKeyList.push_back(id);
  return true;
}

void TBaseService::DoHotKey(int id) {
  if (!HotKeyTarget || std::find(HotKeyList.begin(), HotKeyList.end(), id) == HotKeyList.end()) return;
  // Both held for the call: from inside it the page may register again
  // (replacing the target) or let the control go.
  ComPtr<IDispatch> self(this), target = HotKeyTarget;
  tulka::com::invokeByName(target.get(), "DoHotKey", tulka::com::InvokeKind::Method, {tulka::com::Variant(id)});
}

void TBaseService::UnregisterHotKeys() {
  if (Registered)
    for (int32_t id : HotKeyList) tulka::ui::unregisterHotKey(HotKeyWindow, id);
  HotKeyList.clear();
}
