#include "base/PosServiceImpl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/PosIntfLoader.h"
#include "platform/com/Dispatch.h"
#include "tests/TestSupport.h"

using tulka::com::ComPtr;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::invokeByName;
using tulka::com::makeObject;
namespace fs = std::filesystem;

namespace {

// A folder of its own per test, so each test loads fresh copies of the
// fixture module with its own call counts.
struct Folder {
  tulka::test::TempFolder temp{"pos"};
  std::string path = temp.path() + "/";
  void Put(const char* variant) {
    fs::copy_file(std::string(TULKA_POS_FIXTURES) + "/pos-" + variant + "/PosDevice.dll", path + "PosDevice.dll");
  }
  int Calls(const char* entry) const {
    auto lib = tulka::module::Library::load(path + "PosDevice.dll");
    auto count = reinterpret_cast<int (*)(const char*)>(lib->symbol("FixtureCalls"));
    return count(entry);
  }
};

ComPtr<IDispatch> PosService(const Folder& f) { return makeObject<TPosService>(f.path); }

ComPtr<IDispatch> Get(const ComPtr<IDispatch>& obj, const char* member) {
  return invokeByName(obj.get(), member, InvokeKind::PropertyGet, {}).toDispatch();
}

std::string ErrorOf(const ComPtr<IDispatch>& obj, const char* member) {
  return tulka::test::ErrorOf([&] { Get(obj, member); });
}

}  // namespace

TEST(PosService, ServicesAreCachedAndEachEntryCalledOnce) {
  Folder f;
  f.Put("full");
  ComPtr<IDispatch> svc = PosService(f);
  ComPtr<IDispatch> box = Get(svc, "CashBoxService");
  ASSERT_TRUE(box);
  EXPECT_EQ(Get(svc, "CashBoxService"), box);
  EXPECT_EQ(f.Calls("GetCashBoxService"), 1);
  // The screen's entry comes from the copy already loaded.
  ComPtr<IDispatch> screen = Get(svc, "PosScreenService");
  EXPECT_EQ(invokeByName(screen.get(), "Entry", InvokeKind::PropertyGet, {}).toText(), "GetPosScreenService");
  EXPECT_EQ(f.Calls("GetPosScreenService"), 1);
  // Another PosService calls the entries again for its own cache.
  ComPtr<IDispatch> other = PosService(f);
  EXPECT_NE(Get(other, "CashBoxService"), box);
  EXPECT_EQ(f.Calls("GetCashBoxService"), 2);
}

TEST(PosService, AnEmptyAnswerIsNotCached) {
  Folder f;
  f.Put("full");
  ComPtr<IDispatch> svc = PosService(f);
  EXPECT_FALSE(Get(svc, "PosDriverService"));
  ComPtr<IDispatch> driver = Get(svc, "PosDriverService");
  EXPECT_TRUE(driver);
  EXPECT_EQ(Get(svc, "PosDriverService"), driver);
  EXPECT_EQ(f.Calls("GetPosDriverService"), 2);
}

TEST(PosService, MissingModuleFailsUntilTheFileIsThere) {
  Folder f;
  ComPtr<IDispatch> svc = PosService(f);
  for (const char* member : {"CashBoxService", "PosScreenService", "PosDriverService"}) {
    const std::string error = ErrorOf(svc, member);
    EXPECT_EQ(error.rfind("模块<" + f.path + "PosDevice.dll>加载失败，错误：", 0), 0u) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_EQ(error.substr(error.size() - 3), "！");
  }
  f.Put("full");
  EXPECT_TRUE(Get(svc, "CashBoxService"));
}

TEST(PosService, AMissingEntryFailsEveryDeviceService) {
  Folder f;
  f.Put("noscreen");
  ComPtr<IDispatch> svc = PosService(f);
  // Load binds all three entries before any is used.
  for (const char* member : {"CashBoxService", "PosScreenService", "PosDriverService"})
    EXPECT_EQ(ErrorOf(svc, member), "接口<GetPosScreenService>在文件<" + f.path + "PosDevice.dll>中不存在！");
  EXPECT_EQ(f.Calls("GetCashBoxService"), 0);
}

TEST(PosService, IniFileServiceIsNewOnEveryRead) {
  Folder f;
  ComPtr<IDispatch> svc = PosService(f);
  ComPtr<IDispatch> a = Get(svc, "IniFileService"), b = Get(svc, "IniFileService");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
}

TEST(DllLoader, ErrorTextWithoutSystemText) {
  EXPECT_EQ(TDllLoader::ErrorText(tulka::Status::error("", tulka::Errno{99999})), "错误号：99999 : 0");
  EXPECT_EQ(TDllLoader::ErrorText(tulka::Status::error("", tulka::Errno{ENOENT})), "No such file or directory");
  EXPECT_EQ(TDllLoader::ErrorText(tulka::Status::error("bad ELF")), "bad ELF");
}

TEST(PrintModule, PathRuleMessagesAndMissingEntries) {
  Folder f;
  EXPECT_EQ(PrintModulePath("/a\\b/", "TicketPrint.dll"), "/a/b/TicketPrint.dll");
  auto receipt = NewReceiptModule(f.path);
  try {
    receipt->Call<TGetBillPrintCount>("GetBillPrintCount");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "找不到小票打印模块TicketPrint.dll");
  }
  // A module without the label entries: loaded, every entry missing.
  f.Put("full");
  fs::rename(f.path + "PosDevice.dll", f.path + "LabelModule.dll");
  auto label = NewBarcodeModule(f.path);
  try {
    label->Call<TGetBarcodePrintCount>("GetBarcodePrintCount");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "接口<GetBarcodePrintCount>在文件<" + f.path + "LabelModule.dll>中不存在！");
  }
}
