// The BaseService control: the object a page embeds to reach everything else.
// Every read of ReportService or PosService gives a new object; it also tells
// the machine identifier, captures the screen and registers system-wide hot
// keys that call "DoHotKey" on the page's script object.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/ui/HotKeys.h"

class TBaseService : public tulka::com::AutoObject<TBaseService> {
 public:
  static const tulka::com::Guid CLSID;
  static const tulka::com::DispatchTable<TBaseService>& dispatchTable();
  // IBaseServiceEvents: OnActivate, never raised.
  static const tulka::com::TypeInfo& eventsTypeInfo();
  // The control's misc status: acts like a label, invisible at run time.
  static constexpr uint32_t MiscStatus = 0x2400;

  TBaseService() = default;
  ~TBaseService() override;

  tulka::com::ComPtr<tulka::com::IDispatch> ReportService();
  std::string Hello();
  std::string GetLocalHardId();
  std::string GetCaptureImage(int32_t AMode);
  tulka::com::ComPtr<tulka::com::IDispatch> PosService();
  bool RegisterHotKey(int32_t id, int32_t modifier, int32_t vk, tulka::com::ComPtr<tulka::com::IDispatch> Facade);

  // The hot key target: replaced by every RegisterHotKey.
  tulka::com::ComPtr<tulka::com::IDispatch> HotKeyTarget;
  // What the hot keys were registered for (the control's window).
  tulka::ui::HotKeyOwner HotKeyWindow = 0;
  // Whether the most recent RegisterHotKey succeeded.
  bool Registered = false;
  // The identifiers registered successfully, in registration order.
  std::vector<int32_t> HotKeyList;

 private:
  void DoHotKey(int id);
  void UnregisterHotKeys();
};
