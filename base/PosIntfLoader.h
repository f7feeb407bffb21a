// Loaders of the point-of-sale device modules: each finds its module beside
// the TulkaBase library, loads it on first use and binds its entries.
//
// Modules are never unmapped (platform/module keeps every library for the life
// of the process): the objects a module handed out stay callable after the
// loader that loaded it is gone.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "platform/Status.h"
#include "platform/module/Module.h"
#include "platform/pos/PosModules.h"

class TDllLoader {
 public:
  explicit TDllLoader(std::string fileName) : FileName(std::move(fileName)) {}
  virtual ~TDllLoader() { UnloadModule(); }
  TDllLoader(const TDllLoader&) = delete;
  TDllLoader& operator=(const TDllLoader&) = delete;

  // Makes sure the module is loaded; subclasses then bind their entries.
  virtual void Load();
  // Forgets a loaded module, then loads the file by its full name; raises
  // "模块<%s>加载失败，错误：%s！" with the file name and ErrorText.
  void LoadModule();
  void UnloadModule() { Module.reset(); }
  // The address of the exported entry; raises "接口<%s>在文件<%s>中不存在！".
  void* GetEntry(const char* name) const;
  bool Loaded() const { return Module.has_value(); }

  // The loader's message for a failed load: the loader's own text, else the
  // system's text for the error code, else "错误号：%d : %d".
  static std::string ErrorText(const tulka::Status& failure);

  const std::string FileName;

 protected:
  template <class F>
  F Entry(const char* name) const {
    return reinterpret_cast<F>(GetEntry(name));
  }
  std::optional<tulka::module::Library> Module;
};

// The receipt module's service object.
class TBillPrintLoader : public TDllLoader {
 public:
  explicit TBillPrintLoader(const std::string& folder);
  void Load() override;
  TGetBillPrintService GetBillPrintService();

 private:
  TGetBillPrintService FGetBillPrintService = nullptr;
};

// The label module's service object.
class TBarcodePrintLoader : public TDllLoader {
 public:
  explicit TBarcodePrintLoader(const std::string& folder);
  void Load() override;
  TGetBarcodePrintService GetBarcodePrintService();

 private:
  TGetBarcodePrintService FGetBarcodePrintService = nullptr;
};

// The device module's three service objects, bound together.
class TPosDeviceLoader : public TDllLoader {
 public:
  explicit TPosDeviceLoader(const std::string& folder);
  void Load() override;
  TGetCashBoxService GetCashBoxService();
  TGetPosScreenService GetPosScreenService();
  TGetPosDriverService GetPosDriverService();

 private:
  TGetCashBoxService FGetCashBoxService = nullptr;
  TGetPosScreenService FGetPosScreenService = nullptr;
  TGetPosDriverService FGetPosDriverService = nullptr;
};

// A printing module of the ReportService (receipts, labels): loaded when its
// key entry is not yet known, its other entries looked up once and recorded
// as missing when absent; a call that needs a missing entry raises instead.
class TPrintModule : public TDllLoader {
 public:
  // `fileName` follows the service's path rule; `notFound` is the text of a
  // module that cannot be loaded; `entries` start with the key entry.
  TPrintModule(std::string fileName, std::string notFound, std::vector<const char*> entries);
  void Load() override;
  // Forgets the module and its entries.
  void Release();

  // The entry `name`, loading the module first when needed.
  template <class F>
  F Call(const char* name) {
    return reinterpret_cast<F>(Bound(name));
  }

 private:
  void* Bound(const char* name);
  std::string FNotFound;
  std::vector<const char*> FNames;
  std::map<std::string, void*> FEntries;  // found entries only
};

// The two modules of a ReportService, named by the path rule: the library's
// folder, "\", the file name, every "\" then as "/".
std::string PrintModulePath(const std::string& folder, const char* fileName);
std::unique_ptr<TPrintModule> NewReceiptModule(const std::string& folder);
std::unique_ptr<TPrintModule> NewBarcodeModule(const std::string& folder);
