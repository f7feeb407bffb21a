// In-process servers: the class factories of one library, its registration in
// HKEY_CLASSES_ROOT, and creation of registered classes by CLSID or ProgID
// (loading the server library and asking its DllGetClassObject).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/com/Dispatch.h"
#include "platform/module/Module.h"

namespace tulka::com {

struct ClassEntry {
  Guid clsid;
  std::string name;         // "IniFileService"
  std::string description;  // "IniFileService Object"
  std::function<ComPtr<IDispatch>()> create;
  const TypeInfo* (*typeInfo)();
  bool control = false;     // registered as an ActiveX control
  uint32_t miscStatus = 0;  // the control's misc status flags
  const TypeInfo* (*events)() = nullptr;  // the control's event interface, if any
};

// What a library's embedded type library says: its classes and interfaces.
struct TypeLibrary {
  std::string name;         // "TulkaBase"
  std::string description;  // "TulkaBase Library"
  Guid libid;
  std::string version;  // "1.0"
  std::vector<ClassEntry> classes;
};

class ComServer {
 public:
  // `liveObjects` is the library's own count of objects and locks.
  ComServer(TypeLibrary library, std::atomic<long>& liveObjects) : library_(std::move(library)), live_(liveObjects) {}

  const TypeLibrary& library() const { return library_; }
  std::string progId(const ClassEntry& c) const { return library_.name + "." + c.name; }

  HRESULT getClassObject(const Guid& clsid, const Guid& iid, void** out);
  HRESULT canUnloadNow() const { return live_.load() == 0 ? S_OK : S_FALSE; }
  // Writes (or removes) every class, ProgID, interface and type library entry,
  // naming `libraryFile` as the in-process server.
  HRESULT registerServer(const std::string& libraryFile) const;
  HRESULT unregisterServer() const;

 private:
  TypeLibrary library_;
  std::atomic<long>& live_;
};

// Exported by each server library as "DllGetTypeLib": the type library without
// creating any object.
using GetTypeLibFn = const TypeLibrary* (*)();
using GetClassObjectFn = HRESULT (*)(const Guid*, const Guid*, void**);
using RegisterServerFn = HRESULT (*)();

// The four entry points of an in-process server and its type library, over
// `server` (an expression naming the library's ComServer).
#define TULKA_COM_SERVER_EXPORTS(server)                                                                      \
  extern "C" __attribute__((visibility("default"))) tulka::com::HRESULT DllGetClassObject(                   \
      const tulka::com::Guid* clsid, const tulka::com::Guid* iid, void** out) {                              \
    if (!clsid || !iid || !out) return tulka::com::E_POINTER;                                                 \
    return (server).getClassObject(*clsid, *iid, out);                                                        \
  }                                                                                                           \
  extern "C" __attribute__((visibility("default"))) tulka::com::HRESULT DllCanUnloadNow() {                  \
    return (server).canUnloadNow();                                                                           \
  }                                                                                                           \
  extern "C" __attribute__((visibility("default"))) tulka::com::HRESULT DllRegisterServer() {                \
    return (server).registerServer(tulka::module::fileOfAddress(reinterpret_cast<const void*>(&DllRegisterServer))); \
  }                                                                                                           \
  extern "C" __attribute__((visibility("default"))) tulka::com::HRESULT DllUnregisterServer() {              \
    return (server).unregisterServer();                                                                       \
  }                                                                                                           \
  extern "C" __attribute__((visibility("default"))) const tulka::com::TypeLibrary* DllGetTypeLib() {          \
    return &(server).library();                                                                               \
  }

// A new object of a registered class, as its default dispatch interface.
Result<ComPtr<IDispatch>> createInstance(const Guid& clsid);
// The CLSID registered for a ProgID.
Result<Guid> clsidFromProgId(const std::string& progId);
// The server library file registered for a class.
Result<std::string> serverFileOf(const Guid& clsid);

// The same, raising EOleSysError with the result code (callers in lib/ and up).
ComPtr<IDispatch> CreateComObject(const Guid& clsid);
ComPtr<IDispatch> CreateOleObject(const std::string& progId);

}  // namespace tulka::com
