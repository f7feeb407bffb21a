// A page's script object for tests: an in-process server whose Probe object
// keeps the calls made on it ("DoHotKey" with its identifier), so that a test
// driving the container through stdio can hand it to RegisterHotKey.
#include <string>

#include "platform/com/Server.h"

using namespace tulka::com;

std::atomic<long>& tulka::com::moduleServerCounter() {
  static std::atomic<long> count{0};
  return count;
}

namespace {

class TProbe : public AutoObject<TProbe> {
 public:
  static const DispatchTable<TProbe>& dispatchTable() {
    static const DispatchTable<TProbe> table = [] {
      DispatchTable<TProbe> t("IProbe", Guid::of("{6C1E4F0A-2B7D-4C55-9E31-0D7A5B9C4E21}"));
      t.method(1, "DoHotKey", &TProbe::DoHotKey, {"id"}).get(2, "Calls", &TProbe::Calls);
      return t;
    }();
    return table;
  }
  void DoHotKey(int32_t id) { calls_ += (calls_.empty() ? "" : ",") + std::to_string(id); }
  std::string Calls() { return calls_; }

 private:
  std::string calls_;
};

ComServer& ProbeServer() {
  static ComServer server({"TulkaProbe", "TulkaProbe Library", Guid::of("{6C1E4F0A-2B7D-4C55-9E31-0D7A5B9C4E20}"), "1.0",
                           {ClassEntry{Guid::of("{6C1E4F0A-2B7D-4C55-9E31-0D7A5B9C4E22}"), "Probe", "Probe Object",
                                       [] { return makeObject<TProbe>(); },
                                       [] { return &TProbe::dispatchTable().typeInfo(); }}}},
                          moduleServerCounter());
  return server;
}

}  // namespace

TULKA_COM_SERVER_EXPORTS(ProbeServer())
