#include "platform/com/Dispatch.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tulka::com;

std::atomic<long>& tulka::com::moduleServerCounter() {
  static std::atomic<long> count{0};
  return count;
}

TEST(Variant, AutomationConversions) {
  EXPECT_EQ(Variant("42").toInt(), 42);
  EXPECT_EQ(Variant(" 2.5 ").toInt(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).toInt(), 4);
  EXPECT_EQ(Variant(true).toInt(), -1);
  EXPECT_EQ(Variant::null().toInt(), 0);  // a null converts without raising
  EXPECT_EQ(Variant::null().toText(), "");
  EXPECT_EQ(Variant(false).toText(), "False");
  EXPECT_EQ(Variant(0.1).toText(), "0.1");
  EXPECT_EQ(Variant(int32_t{-7}).toText(), "-7");
  EXPECT_TRUE(Variant("True").toBool());
  EXPECT_TRUE(Variant("2").toBool());
  EXPECT_FALSE(Variant("0").toBool());
  EXPECT_DOUBLE_EQ(Variant("1e3").toDouble(), 1000);

  struct Bad {
    Variant v;
    HRESULT code;
  } bad[] = {{Variant("abc"), DISP_E_TYPEMISMATCH},
             {Variant(""), DISP_E_TYPEMISMATCH},
             {Variant(1e10), DISP_E_OVERFLOW},
             {Variant(Bytes{1}), DISP_E_TYPEMISMATCH},
             {Variant("0x10"), DISP_E_TYPEMISMATCH}};
  for (const auto& b : bad) {
    try {
      b.v.toInt();
      ADD_FAILURE() << varTypeName(b.v.type());
    } catch (const EOleSysError& e) {
      EXPECT_EQ(e.errorCode(), b.code);
    }
  }
}

namespace {

TULKA_EXCEPTION_CLASS(ETestError, Exception);

class Sample : public AutoObject<Sample> {
 public:
  static const DispatchTable<Sample>& dispatchTable() {
    static const DispatchTable<Sample> t = [] {
      DispatchTable<Sample> d("ISample", Guid::of("{11111111-2222-3333-4444-555555555555}"));
      d.method(1, "Add", &Sample::Add, {"a", "b"})
          .method(2, "Fail", &Sample::Fail)
          .method(3, "SysFail", &Sample::SysFail)
          .method(4, "Echo", &Sample::Echo, {"value", "out"})
          .get(5, "Name", &Sample::GetName)
          .put(5, "Name", &Sample::SetName, {"value"});
      return d;
    }();
    return t;
  }
  int32_t Add(int32_t a, double b) { return a + static_cast<int32_t>(b); }
  void Fail() { throw ETestError("打印机未就绪"); }
  void SysFail() { throw EOleSysError("denied", hr(0x80070005)); }
  void Echo(const std::string& value, std::string& out) { out += value; }
  std::string GetName() { return name_; }
  void SetName(const std::string& v) { name_ = v; }

 private:
  std::string name_;
};

struct CallResult {
  HRESULT code;
  Variant value;
  std::string error;
};

CallResult call(IDispatch* d, const char* name, std::vector<Variant> args, InvokeKind kind = InvokeKind::Method) {
  DispId id = 0;
  CallResult r{d->GetIDsOfNames(name, id), {}, {}};
  if (failed(r.code)) return r;
  r.code = d->Invoke(id, kind, args, r.value, r.error);
  return r;
}

}  // namespace

TEST(Dispatch, BindingAndErrorConvention) {
  long before = moduleServerCounter();
  {
    ComPtr<IDispatch> obj = makeObject<Sample>();
    EXPECT_EQ(moduleServerCounter(), before + 1);

    auto r = call(obj.get(), "add", {Variant("40"), Variant(2.0)});  // names without case, texts convert
    EXPECT_EQ(r.code, S_OK);
    EXPECT_EQ(r.value, Variant(int32_t{42}));

    r = call(obj.get(), "Fail", {});
    EXPECT_EQ(r.code, E_UNEXPECTED);
    EXPECT_EQ(r.error, "打印机未就绪");

    r = call(obj.get(), "SysFail", {});
    EXPECT_EQ(r.code, hr(0x80070005));
    EXPECT_EQ(r.error, "denied");

    r = call(obj.get(), "Add", {Variant(1)});
    EXPECT_EQ(r.code, DISP_E_BADPARAMCOUNT);
    r = call(obj.get(), "Add", {Variant("x"), Variant(1)});
    EXPECT_EQ(r.code, DISP_E_TYPEMISMATCH);
    EXPECT_NE(r.error.find("Argument 1 (a)"), std::string::npos);
    EXPECT_EQ(call(obj.get(), "Nope", {}).code, DISP_E_UNKNOWNNAME);

    // An output parameter is the result; a value given for it is its start.
    EXPECT_EQ(call(obj.get(), "Echo", {Variant("b")}).value, Variant("b"));
    EXPECT_EQ(call(obj.get(), "Echo", {Variant("b"), Variant("a")}).value, Variant("ab"));

    EXPECT_EQ(call(obj.get(), "Name", {Variant("n1")}, InvokeKind::PropertyPut).code, S_OK);
    EXPECT_EQ(call(obj.get(), "Name", {}, InvokeKind::PropertyGet).value, Variant("n1"));
    EXPECT_EQ(call(obj.get(), "Name", {}, InvokeKind::Method).value, Variant("n1"));
    EXPECT_EQ(call(obj.get(), "Add", {Variant(1), Variant(1)}, InvokeKind::PropertyPut).code, DISP_E_MEMBERNOTFOUND);

    const TypeInfo* info = obj->GetTypeInfo();
    ASSERT_EQ(info->members.size(), 6u);
    EXPECT_TRUE(info->members[3].params[1].out);
    EXPECT_EQ(info->members[3].result, ValueType::Text);

    auto unk = obj.query<IUnknown>(IID_IUnknown);
    EXPECT_TRUE(unk);
    EXPECT_FALSE(obj.query<IUnknown>(Guid::of("{99999999-2222-3333-4444-555555555555}")));
  }
  EXPECT_EQ(moduleServerCounter(), before);  // the last release freed it
}

TEST(Guid, ParseAndPrint) {
  auto g = Guid::parse("{8e9d9a68-76e0-434e-893c-e58c6c638558}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->toString(), "{8E9D9A68-76E0-434E-893C-E58C6C638558}");
  EXPECT_EQ(Guid::parse("8E9D9A68-76E0-434E-893C-E58C6C638558"), g);
  for (const char* bad : {"", "{8E9D9A68-76E0-434E-893C-E58C6C63855}", "{8E9D9A68x76E0-434E-893C-E58C6C638558}",
                          "{8E9D9A68-76E0-434E-893C-E58C6C63855G}"})
    EXPECT_FALSE(Guid::parse(bad)) << bad;
}
