// The report window's engine control and the host's answers to the engine.
// TXcpControl2_ wraps the platform's engine control (the stand-in for the
// browser plug-in that hosted the report engine); TXcpControlHost is the site
// the engine reaches the desktop through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/Dispatch.h"
#include "platform/engine/EngineControl.h"

class TXcpControlHost : public tulka::com::AutoObject<TXcpControlHost> {
 public:
  static const tulka::com::DispatchTable<TXcpControlHost>& dispatchTable();

  // `owner`: the window the engine's boxes and dialogs stand over; `area`:
  // the engine's drawing area in it.
  TXcpControlHost(tulka::ui::WindowHandle owner, tulka::ui::ControlHandle area) : Owner(owner), Area(area) {}

  // "出错：%s, %s, %d %d" in the simple message box.
  void NotifyError(const std::string& error, const std::string& source, int32_t line, int32_t column);
  int32_t MessageBox(const std::string& text, const std::string& caption, int32_t flags);
  // "INDEX;COPIES", or "" when cancelled.
  std::string PrintDialog(const std::string& printers, int32_t printerIndex, int32_t copies);
  // The chosen path, or "" when cancelled.
  std::string GetSaveFileName(const std::string& title, const std::string& filter, const std::string& fileName);
  void Journal(const std::string& kind, const std::string& text);
  bool Headless();
  // A new evaluator of the host's expression language for the engine's
  // calculated fields (host/FieldExpressions.h).
  tulka::com::ComPtr<tulka::com::IDispatch> Expressions();

 private:
  tulka::ui::WindowHandle Owner;
  tulka::ui::ControlHandle Area;
};

class TXcpControl2_ {
 public:
  // The control fills `owner`'s client area; its first paint posts
  // `connectMessage` to `owner`. It creates the engine's site and keeps it.
  TXcpControl2_(tulka::ui::WindowHandle owner, uint32_t connectMessage);

  // Raise EOleSysError when the control refuses the value.
  void SetInitParams(const std::string& params);
  void SetSource(const std::string& address);
  const std::string& Source() const { return Control.source(); }
  // The engine's content object; none before the source is set.
  tulka::com::ComPtr<tulka::com::IDispatch> Content() const { return Control.content(); }

 private:
  tulka::engine::EngineControl Control;
  tulka::com::ComPtr<tulka::com::IDispatch> Host;
};
