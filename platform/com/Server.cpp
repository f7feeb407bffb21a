#include "Server.h"

#include <map>
#include <mutex>

#include "platform/module/Module.h"
#include "platform/registry/Registry.h"

namespace tulka::com {
namespace {

using registry::Hive;
using registry::HiveData;

class ClassFactory final : public IClassFactory {
 public:
  ClassFactory(const ClassEntry& entry, std::atomic<long>& live) : entry_(entry), live_(live) {}
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    return answerQuery<IClassFactory>(this, iid, out, {IID_IUnknown, IID_IClassFactory});
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      ComPtr<IDispatch> obj = entry_.create();
      if (!obj) return E_UNEXPECTED;
      return obj->QueryInterface(iid, out);
    } catch (...) {
      // A class factory answers with a code alone: the text goes to the journal.
      reportSwallowed("CreateInstance");
      return errorInfoOf(std::current_exception()).code;
    }
  }
  HRESULT LockServer(bool lock) override {
    lock ? ++live_ : --live_;
    return S_OK;
  }

 private:
  ~ClassFactory() = default;
  const ClassEntry& entry_;
  std::atomic<long>& live_;
  std::atomic<uint32_t> refs_{0};
};

std::string clsidKey(const Guid& clsid) { return "CLSID\\" + clsid.toString(); }

Result<module::Library> loadServer(const std::string& path) {
  // Servers stay loaded for the life of the process. Objects are made on
  // the thread of whoever asks.
  static std::mutex m;
  static std::map<std::string, module::Library> loaded;
  std::lock_guard<std::mutex> lock(m);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  auto lib = module::Library::load(path);
  if (lib) loaded.emplace(path, *lib);
  return lib;
}

}  // namespace

HRESULT ComServer::getClassObject(const Guid& clsid, const Guid& iid, void** out) {
  *out = nullptr;
  for (const ClassEntry& c : library_.classes) {
    if (c.clsid == clsid) {
      ComPtr<IClassFactory> f(new ClassFactory(c, live_));
      return f->QueryInterface(iid, out);
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComServer::registerServer(const std::string& libraryFile) const {
  const std::string libid = library_.libid.toString();
  Status s = registry::update(Hive::ClassesRoot, [&](HiveData& hive) {
    for (const ClassEntry& c : library_.classes) {
      std::string key = clsidKey(c.clsid);
      std::string progId = this->progId(c);
      hive.setValue(key, "", c.description);
      hive.setValue(key + "\\InprocServer32", "", libraryFile);
      hive.setValue(key + "\\InprocServer32", "ThreadingModel", std::string("Apartment"));
      hive.setValue(key + "\\ProgID", "", progId);
      hive.setValue(key + "\\TypeLib", "", libid);
      hive.setValue(key + "\\Version", "", library_.version);
      if (c.control) {
        hive.createKey(key + "\\Control");
        hive.setValue(key + "\\MiscStatus", "", std::string("0"));
        hive.setValue(key + "\\MiscStatus\\1", "", std::to_string(c.miscStatus));
        hive.setValue(key + "\\ToolboxBitmap32", "", libraryFile + ", 1");
      }
      hive.setValue(progId, "", c.description);
      hive.setValue(progId + "\\CLSID", "", c.clsid.toString());
      const TypeInfo* t = c.typeInfo();
      std::string ikey = "Interface\\" + t->iid.toString();
      hive.setValue(ikey, "", t->name);
      hive.setValue(ikey + "\\TypeLib", "", libid);
      hive.setValue(ikey + "\\TypeLib", "Version", library_.version);
      if (c.events) {
        std::string ekey = "Interface\\" + c.events()->iid.toString();
        hive.setValue(ekey, "", c.events()->name);
        hive.setValue(ekey + "\\TypeLib", "", libid);
        hive.setValue(ekey + "\\TypeLib", "Version", library_.version);
      }
    }
    std::string tkey = "TypeLib\\" + libid + "\\" + library_.version;
    hive.setValue(tkey, "", library_.description);
    hive.setValue(tkey + "\\0\\linux", "", libraryFile);
    hive.setValue(tkey + "\\FLAGS", "", std::string("0"));
  });
  return s.ok() ? S_OK : SELFREG_E_CLASS;
}

HRESULT ComServer::unregisterServer() const {
  Status s = registry::update(Hive::ClassesRoot, [&](HiveData& hive) {
    for (const ClassEntry& c : library_.classes) {
      hive.deleteKey(clsidKey(c.clsid));
      hive.deleteKey(progId(c));
      hive.deleteKey("Interface\\" + c.typeInfo()->iid.toString());
      if (c.events) hive.deleteKey("Interface\\" + c.events()->iid.toString());
    }
    hive.deleteKey("TypeLib\\" + library_.libid.toString());
  });
  return s.ok() ? S_OK : SELFREG_E_CLASS;
}

Result<std::string> serverFileOf(const Guid& clsid) {
  auto path = registry::readString(Hive::ClassesRoot, clsidKey(clsid) + "\\InprocServer32", "");
  if (!path || path->empty()) return Status::error("Class not registered", HResultCode{REGDB_E_CLASSNOTREG});
  return *path;
}

Result<ComPtr<IDispatch>> createInstance(const Guid& clsid) {
  auto path = serverFileOf(clsid);
  if (!path) return path.status();
  auto lib = loadServer(*path);
  if (!lib) return Status::error(lib.status().message(), HResultCode{CO_E_DLLNOTFOUND});
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(lib->symbol("DllGetClassObject"));
  if (!getClassObject) return Status::error("No class factory in " + *path, HResultCode{CO_E_DLLNOTFOUND});
  void* f = nullptr;
  HRESULT h = getClassObject(&clsid, &IID_IClassFactory, &f);
  if (failed(h)) return Status::error("Class not available", HResultCode{h});
  auto factory = ComPtr<IClassFactory>::attach(static_cast<IClassFactory*>(f));
  void* obj = nullptr;
  h = factory->CreateInstance(nullptr, IID_IDispatch, &obj);
  if (failed(h)) return Status::error("Creating the object failed", HResultCode{h});
  return ComPtr<IDispatch>::attach(static_cast<IDispatch*>(obj));
}

Result<Guid> clsidFromProgId(const std::string& progId) {
  auto text = registry::readString(Hive::ClassesRoot, progId + "\\CLSID", "");
  if (!text) return Status::error("Invalid class string", HResultCode{CO_E_CLASSSTRING});
  auto g = Guid::parse(*text);
  if (!g) return Status::error("Invalid class string", HResultCode{CO_E_CLASSSTRING});
  return *g;
}

ComPtr<IDispatch> CreateComObject(const Guid& clsid) {
  auto obj = createInstance(clsid);
  if (!obj) throw EOleSysError(obj.status().message(), obj.status().code());
  return *obj;
}

ComPtr<IDispatch> CreateOleObject(const std::string& progId) {
  auto clsid = clsidFromProgId(progId);
  if (!clsid) throw EOleSysError(clsid.status().message(), clsid.status().code());
  return CreateComObject(*clsid);
}

}  // namespace tulka::com
