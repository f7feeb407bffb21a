// The recording engine as an engine package, for tests of the report host:
// "Tulka.Report.xap" whose Facade keeps what it is given, writes every call
// as a JSON line to $TULKA_RECORDING_JOURNAL, and closes the report window
// after each action as an engine does. $TULKA_RECORDING_FAULTS makes members
// misbehave: "Print=throw,Preview=missing,GetPrintTimes=text,Facade=never";
// "Preview=stay" keeps the window open after the action; "Facade=late"
// makes the Facade readable only 300 ms after the start. Given a drawing
// area, it fills it with green (#2E7D32) for screenshots.
// QueryClose agrees to close the second time it is asked.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/trRecordingEngine.h"
#include "lib/Base64DecodeStream.h"
#include "lib/tkJsonWriter.h"
#include "platform/engine/EngineApi.h"

using tulka::com::ComPtr;
using tulka::com::DispId;
using tulka::com::HRESULT;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;

namespace {

// Splits the variable at commas, then each item at its first "=". "Print=throw,Preview=missing"
// gives two entries; an item without "=" is dropped, a repeated name keeps its last value, and an
// unset variable gives an empty map.
std::map<std::string, std::string> Faults() {
  std::map<std::string, std::string> faults;
  const char* env = std::getenv("TULKA_RECORDING_FAULTS");
  std::string s = env ? env : "";
  size_t pos = 0;
  while (pos < s.size()) {
    size_t comma = s.find(',', pos);
    // The last item has no comma after it; ending it at the text's size also puts pos past the
    // end, which stops the loop.
    if (comma == std::string::npos) comma = s.size();
    std::string item = s.substr(pos, comma - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos) faults[item.substr(0, eq)] = item.substr(eq + 1);
    pos = comma + 1;
  }
  return faults;
}

// The type is checked before each as<>(), so the dereferences hold. Bytes are written as base64,
// an object only as a marker, and a type not listed as null.
void WriteValue(TtkJsonWriter& w, const Variant& v) {
  using tulka::com::VarType;
  switch (v.type()) {
    case VarType::Bool: w.Bool(*v.as<bool>()); break;
    case VarType::Int: w.Int(*v.as<int32_t>()); break;
    case VarType::Double: w.Double(*v.as<double>()); break;
    case VarType::Text: w.String(*v.as<std::string>()); break;
    case VarType::Dispatch: w.String("<object>"); break;
    case VarType::Bytes: w.String(BytesToBase64(v.as<tulka::com::Bytes>()->data(), v.as<tulka::com::Bytes>()->size())); break;
    default: w.Null(); break;
  }
}

// Puts the faults and the journal around the recording engine's own dispatch. Both are read from
// the environment once, when the object is made, so a later change of the variables does not reach
// it.
class TPackageEngine : public TtrRecordingEngine {
 public:
  TPackageEngine() : Faults_(Faults()) {
    if (const char* j = std::getenv("TULKA_RECORDING_JOURNAL")) JournalFile = j;
  }

  HRESULT GetIDsOfNames(std::string_view name, DispId& id) override {
    auto f = Faults_.find(std::string(name));
    // Fails the lookup itself, so a caller that goes by name gets no id to invoke.
    if (f != Faults_.end() && f->second == "missing") return tulka::com::DISP_E_UNKNOWNNAME;
    return TtrRecordingEngine::GetIDsOfNames(name, id);
  }

  // The call is journaled before a fault is applied, so a call that fails on purpose still leaves
  // its line.
  HRESULT Invoke(DispId id, InvokeKind kind, const std::vector<Variant>& args, Variant& result,
                 std::string& error) override {
    std::string member;
    // Only the id arrives here, while faults and journal go by name; an id not in the table leaves
    // the name empty.
    for (const auto& m : dispatchTable().typeInfo().members)
      if (m.id == id) member = m.name;
    Record(member, args);
    std::string fault = Faults_.count(member) ? Faults_[member] : "";
    // Returns without running the base engine, yet an action still closes the window.
    if (fault == "throw") {
      error = "录制引擎：" + member + " 失败";
      CloseAfter(member);
      return tulka::com::E_FAIL;
    }
    HRESULT h = TtrRecordingEngine::Invoke(id, kind, args, result, error);
    // The base engine has already run, so only the result is swapped; the HRESULT stays its own.
    if (fault == "text") result = Variant("不是数");
    // The count rises only for QueryClose, as && stops at other names. Of three calls the second
    // alone closes the host.
    if (member == "QueryClose" && ++QueryCloses == 2) CloseHost();
    if (fault != "stay") CloseAfter(member);
    return h;
  }

 private:
  // Opens, appends and closes for each call, so a line is in the file by the time the call goes
  // on, and a test in another process can read it.
  void Record(const std::string& member, const std::vector<Variant>& args) {
    if (JournalFile.empty()) return;
    TtkJsonWriter w;
    w.BeginObject().Key("member").String(member).Key("args").BeginArray();
    for (const Variant& a : args) WriteValue(w, a);
    w.EndArray().EndObject();
    if (FILE* f = std::fopen(JournalFile.c_str(), "a")) {
      std::fprintf(f, "%s\n", w.Text().c_str());
      std::fclose(f);
    }
  }
  // Only these names end the window; a query such as GetPrintTimes leaves it open.
  void CloseAfter(const std::string& member) {
    static const char* const actions[] = {"Design", "Preview", "Print", "PrintWithoutDialog", "Execute"};
    for (const char* a : actions)
      if (member == a) CloseHost();
  }
  // Does nothing when no host service has been set.
  void CloseHost() {
    if (IDispatch* host = ReportHostService())
      tulka::com::invokeByName(host, "CloseHost", InvokeKind::Method, {});
  }

  std::map<std::string, std::string> Faults_;
  std::string JournalFile;
  int QueryCloses = 0;
};

// The content object: its one property is the Facade.
class TContent : public tulka::com::AutoObject<TContent> {
 public:
  static const tulka::com::DispatchTable<TContent>& dispatchTable() {
    static const tulka::com::DispatchTable<TContent> table = [] {
      tulka::com::DispatchTable<TContent> t("IContent", tulka::com::Guid::of("{3E0C6A1D-8B57-4C2F-A6E9-1D4B7F20C853}"));
      t.get(1, "Facade", &TContent::Facade);
      return t;
    }();
    return table;
  }
  // Reads the faults afresh on each call. With "late", a read at 100 ms raises and one at 400 ms
  // succeeds; with another value, such as "never", each read raises.
  ComPtr<IDispatch> Facade() {
    auto f = Faults();
    bool early = std::chrono::steady_clock::now() - Started < std::chrono::milliseconds(300);
    if (f.count("Facade") && (f["Facade"] != "late" || early))
      throw tulka::com::Exception("录制引擎：Facade 还不能读");
    // Made on the first successful read and kept, so later reads share one engine and its
    // QueryClose count.
    if (!Engine) Engine = tulka::com::makeObject<TPackageEngine>();
    return Engine;
  }

 private:
  ComPtr<IDispatch> Engine;
  // The 300 ms of "late" run from the making of this object, on a clock that changes of the system
  // time do not move.
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
};

// Cairo takes channels from 0 to 1, hence the division: 0x7D is 125, about 0.49. TRUE stops
// further handling of the draw signal.
gboolean PaintGreen(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0x2E / 255.0, 0x7D / 255.0, 0x32 / 255.0);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return TRUE;
}

}  // namespace

// Checks the pointers first, then the start parameters, where null counts as empty and is refused
// with a message. Only after that is a widget added or an object made, so a refused start leaves
// nothing behind. On success the caller owns the reference that detach() gives up.
extern "C" __attribute__((visibility("default"))) HRESULT TulkaEngineCreate(const TulkaEngineStart* start,
                                                                           IDispatch** content, char* error,
                                                                           size_t errorSize) {
  if (!start || !content) return tulka::com::E_POINTER;
  if (std::strcmp(start->initParams ? start->initParams : "", "TulkaHostCommand=Init") != 0) {
    std::snprintf(error, errorSize, "初始化参数不对：%s", start->initParams ? start->initParams : "");
    return tulka::com::E_INVALIDARG;
  }
  // Without a drawing area the engine works the same and shows nothing.
  if (start->drawingArea) {
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(PaintGreen), nullptr);
    gtk_box_pack_start(GTK_BOX(start->drawingArea), area, TRUE, TRUE, 0);
    gtk_widget_show(area);
  }
  *content = tulka::com::makeObject<TContent>().detach();
  return tulka::com::S_OK;
}
