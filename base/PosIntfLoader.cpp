#include "base/PosIntfLoader.h"

#include <cerrno>
#include <cstring>

#include <fmt/printf.h>

#include "lib/tkClasses.h"

void TDllLoader::Load() {
  if (!Loaded()) LoadModule();
}

void TDllLoader::LoadModule() {
  UnloadModule();
  auto loaded = tulka::module::Library::load(FileName);
  if (!loaded) RaiseFmt("模块<%s>加载失败，错误：%s！", FileName, ErrorText(loaded.status()));
  Module = std::move(*loaded);
}

void* TDllLoader::GetEntry(const char* name) const {
  void* entry = Module ? Module->symbol(name) : nullptr;
  if (!entry) RaiseFmt("接口<%s>在文件<%s>中不存在！", name, FileName);
  return entry;
}

std::string TDllLoader::ErrorText(const tulka::Status& failure) {
  if (!failure.message().empty()) return failure.message();
  const int code = failure.code() ? failure.code() : errno;
  errno = 0;
  if (const char* text = strerrordesc_np(code)) return text;
  return fmt::sprintf("错误号：%d : %d", code, errno);
}

TBillPrintLoader::TBillPrintLoader(const std::string& folder) : TDllLoader(folder + "TicketPrint.dll") {}

void TBillPrintLoader::Load() {
  TDllLoader::Load();
  FGetBillPrintService = Entry<TGetBillPrintService>("GetBillPrintService");
}

TGetBillPrintService TBillPrintLoader::GetBillPrintService() {
  Load();
  return FGetBillPrintService;
}

TBarcodePrintLoader::TBarcodePrintLoader(const std::string& folder) : TDllLoader(folder + "LabelModule.dll") {}

void TBarcodePrintLoader::Load() {
  TDllLoader::Load();
  FGetBarcodePrintService = Entry<TGetBarcodePrintService>("GetBarcodePrintService");
}

TGetBarcodePrintService TBarcodePrintLoader::GetBarcodePrintService() {
  Load();
  return FGetBarcodePrintService;
}

TPosDeviceLoader::TPosDeviceLoader(const std::string& folder) : TDllLoader(folder + "PosDevice.dll") {}

void TPosDeviceLoader::Load() {
  TDllLoader::Load();
  FGetCashBoxService = Entry<TGetCashBoxService>("GetCashBoxService");
  FGetPosScreenService = Entry<TGetPosScreenService>("GetPosScreenService");
  FGetPosDriverService = Entry<TGetPosDriverService>("GetPosDriverService");
}

TGetCashBoxService TPosDeviceLoader::GetCashBoxService() {
  Load();
  return FGetCashBoxService;
}

TGetPosScreenService TPosDeviceLoader::GetPosScreenService() {
  Load();
  return FGetPosScreenService;
}

TGetPosDriverService TPosDeviceLoader::GetPosDriverService() {
  Load();
  return FGetPosDriverService;
}

TPrintModule::TPrintModule(std::string fileName, std::string notFound, std::vector<const char*> entries)
    : TDllLoader(std::move(fileName)), FNotFound(std::move(notFound)), FNames(std::move(entries)) {}

void TPrintModule::Load() {
  if (FEntries.count(FNames.front())) return;
  auto loaded = tulka::module::Library::load(FileName);
  if (!loaded) throw Exception(FNotFound);
  Module = std::move(*loaded);
  FEntries.clear();
  for (const char* name : FNames)
    if (void* entry = Module->symbol(name)) FEntries[name] = entry;
}

void TPrintModule::Release() {
  UnloadModule();
  FEntries.clear();
}

void* TPrintModule::Bound(const char* name) {
  Load();
  auto it = FEntries.find(name);
  if (it == FEntries.end()) RaiseFmt("接口<%s>在文件<%s>中不存在！", name, FileName);
  return it->second;
}

std::string PrintModulePath(const std::string& folder, const char* fileName) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += '\\';
  path += fileName;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::unique_ptr<TPrintModule> NewReceiptModule(const std::string& folder) {
  return std::make_unique<TPrintModule>(PrintModulePath(folder, "TicketPrint.dll"), "找不到小票打印模块TicketPrint.dll",
                                        std::vector<const char*>{"PosBillPrint", "GetBillPrintCount", "SetPrintBillLimitTimes", "SetDesignTableCount",
                           "SetIsPrintLimit", "MultiTableBillPrint"});
}

std::unique_ptr<TPrintModule> NewBarcodeModule(const std::string& folder) {
  return std::make_unique<TPrintModule>(PrintModulePath(folder, "LabelModule.dll"), "找不到条码打印模块LabelModule.dll",
                                        std::vector<const char*>{"NewBarConfigCds", "NewPrintBarDataSet", "GetBarcodePrintCount", "SetPrintBarLimitTimes",
                           "SetIsPrintLimit"});
}
