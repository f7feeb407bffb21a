// The package's entry point: the content object whose "Facade" the report
// window reads.
#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/Facade.h"
#include "platform/engine/EngineApi.h"

namespace {

using tulka::com::ComPtr;
using tulka::com::IDispatch;

class EngineContent : public tulka::com::AutoObject<EngineContent> {
 public:
  static const tulka::com::DispatchTable<EngineContent>& dispatchTable() {
    static const tulka::com::DispatchTable<EngineContent> table = [] {
      tulka::com::DispatchTable<EngineContent> t("IReportEngineContent",
                                                 tulka::com::Guid::of("{3D5A9E71-6B2C-4C08-8F14-7E0B9A2D5C36}"));
      t.get(1, "Facade", &EngineContent::Facade);
      return t;
    }();
    return table;
  }

  explicit EngineContent(ComPtr<IDispatch> facade) : facade_(std::move(facade)) {}
  ComPtr<IDispatch> Facade() { return facade_; }

 private:
  ComPtr<IDispatch> facade_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tulka::com::HRESULT TulkaEngineCreate(const TulkaEngineStart* start,
                                                                                         IDispatch** content,
                                                                                         char* error,
                                                                                         size_t errorSize) {
  auto report = [&](const char* why) {
    if (error && errorSize) std::snprintf(error, errorSize, "%s", why);
  };
  if (!content) return tulka::com::E_POINTER;
  *content = nullptr;
  if (!start || start->size < offsetof(TulkaEngineStart, site) + sizeof(start->site)) {
    report("the start block is too short");
    return tulka::com::E_INVALIDARG;
  }
  try {
    ComPtr<IDispatch> facade =
        tulka::com::makeObject<tulka::engine::Facade>(ComPtr<IDispatch>(start->site), start->drawingArea);
    *content = tulka::com::makeObject<EngineContent>(std::move(facade)).detach();
    return tulka::com::S_OK;
  } catch (const std::exception& e) {
    report(e.what());
    return tulka::com::E_UNEXPECTED;
  } catch (...) {
    report(tulka::com::exceptionText(std::current_exception()).c_str());
    return tulka::com::E_UNEXPECTED;
  }
}
