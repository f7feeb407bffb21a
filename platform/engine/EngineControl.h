// The engine control: stands in for the browser plug-in control that hosted
// the report engine. It fills its owner window's client area with a drawing
// area, loads the engine package its source address names, and hands out the
// package's content object. Its first paint posts a message to the owner, as
// the plug-in control did.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Status.h"
#include "platform/com/Unknown.h"
#include "platform/ui/Desktop.h"

namespace tulka::engine {

// The package file a source address names: "file://" followed by an
// absolute path (blanks are not escaped). Empty when the address is no such.
std::string packageFileOf(const std::string& address);

class EngineControl {
 public:
  // Adds the drawing area to `owner` (aligned to its whole client area).
  // After the area's first paint, `firstPaintMessage` is posted to `owner`.
  EngineControl(ui::WindowHandle owner, uint32_t firstPaintMessage);
  EngineControl(const EngineControl&) = delete;
  EngineControl& operator=(const EngineControl&) = delete;

  ui::ControlHandle area() const { return area_; }

  // What the engine is handed at its start ("TulkaHostCommand=Init").
  Status setInitParams(const std::string& params);
  // The host's services for the engine (see EngineApi.h); set before the source.
  void setSite(com::ComPtr<com::IDispatch> site) { site_ = std::move(site); }
  // Loads the package and starts the engine, once: a second source fails.
  // Fails, naming the file, when it is missing, damaged (PackageCheck.h),
  // cannot be loaded or has no engine entry point, and with the engine's own
  // reason when it refuses.
  Status setSource(const std::string& address);
  const std::string& source() const { return source_; }

  // The engine's content object; none before the source is set.
  com::ComPtr<com::IDispatch> content() const { return content_; }

 private:
  ui::ControlHandle area_ = 0;
  std::string initParams_, source_;
  com::ComPtr<com::IDispatch> site_, content_;
};

}  // namespace tulka::engine
