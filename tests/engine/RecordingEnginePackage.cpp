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

// Parses the fault list afresh from the environment on each call. An item without "=" is dropped,
// a repeated member takes its last value, and spaces are not trimmed. An unset variable gives an
// empty map.
std::map<std::string, std::string> faults() {
  std::map<std::string, std::string> faults;
  const char* env = std::getenv("TULKA_RECORDING_FAULTS");
  std::string s = env ? env : "";
  size_t pos = 0;
  while (pos < s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string::npos) comma = s.size();
    std::string item = s.substr(pos, comma - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos) faults[item.substr(0, eq)] = item.substr(eq + 1);
    // Steps past the comma. In "Print=throw,Preview=missing" the first comma is at 11, so the next
    // item starts at 12. After the last item pos becomes size + 1, which ends the loop.
    pos = comma + 1;
  }
  return faults;
}

void writeValue(TtkJsonWriter& w, const Variant& v) {
  using tulka::com::VarType;
  switch (v.type()) {
    case VarType::Bool: w.Bool(*v.as<bool>()); break;
    case VarType::Int: w.Int(*v.as<int32_t>()); break;
    case VarType::Double: w.Double(*v.as<double>()); break;
    case VarType::Text: w.String(*v.as<std::string>()); break;
    case VarType::Dispatch: w.String("<object>"); break;
    // Raw bytes have no JSON form, so they go into the journal as Base64 text.
    case VarType::Bytes: w.String(BytesToBase64(v.as<tulka::com::Bytes>()->data(), v.as<tulka::com::Bytes>()->size())); break;
    default: w.Null(); break;
  }
}

// Reads the fault list and journal path once, at construction, so later changes to the environment
// do not reach an existing engine.
class PackageEngine : public tulka::host::RecordingEngine {
 public:
  PackageEngine() : faults_(faults()) {
    if (const char* j = std::getenv("TULKA_RECORDING_JOURNAL")) journalFile_ = j;
  }

  HRESULT GetIDsOfNames(std::string_view name, DispId& id) override {
    auto f = faults_.find(std::string(name));
    // The "missing" fault acts at name lookup only: Invoke does not check for it, so a call by a
    // known id still goes through.
    if (f != faults_.end() && f->second == "missing") return tulka::com::DISP_E_UNKNOWNNAME;
    return tulka::host::RecordingEngine::GetIDsOfNames(name, id);
  }

  HRESULT Invoke(DispId id, InvokeKind kind, const std::vector<Variant>& args, Variant& result,
                 std::string& error) override {
    std::string member;
    // Faults and the journal are keyed by name, but the call brings an id, so the name is looked
    // up in the type info. An unknown id leaves it empty.
    for (const auto& m : dispatchTable().typeInfo().members)
      if (m.id == id) member = m.name;
    // Recorded before any fault is applied, so a call that is made to throw still appears in the
    // journal.
    record(member, args);
    std::string fault = faults_.count(member) ? faults_[member] : "";
    if (fault == "throw") {
      error = "录制引擎：" + member + " 失败";
      // A failing action closes the window too; the base engine never sees this call.
      closeAfter(member);
      return tulka::com::E_FAIL;
    }
    HRESULT h = tulka::host::RecordingEngine::Invoke(id, kind, args, result, error);
    // Replaces the result after the real call with text that is not a number; the returned HRESULT
    // stays that of the base engine.
    if (fault == "text") result = Variant("不是数");
    // The counter moves only for QueryClose calls that reach this point, and only the second one
    // closes the host; a third does not.
    if (member == "QueryClose" && ++queryCloses_ == 2) closeHost();
    if (fault != "stay") closeAfter(member);
    return h;
  }

 private:
  void record(const std::string& member, const std::vector<Variant>& args) {
    if (journalFile_.empty()) return;
    TtkJsonWriter w;
    w.BeginObject().Key("member").String(member).Key("args").BeginArray();
    for (const Variant& a : args) writeValue(w, a);
    w.EndArray().EndObject();
    // Opened in append mode and closed for each call, so every line is handed to the system before
    // the call proceeds. If the file cannot be opened, the line is silently dropped.
    if (FILE* f = std::fopen(journalFile_.c_str(), "a")) {
      std::fprintf(f, "%s\n", w.Text().c_str());
      std::fclose(f);
    }
  }
  void closeAfter(const std::string& member) {
    static const char* const actions[] = {"Design", "Preview", "Print", "PrintWithoutDialog", "Execute"};
    for (const char* a : actions)
      if (member == a) closeHost();
  }
  void closeHost() {
    // Without a host service there is nothing to close and the call does nothing.
    if (IDispatch* host = reportHostService())
      tulka::com::invokeByName(host, "CloseHost", InvokeKind::Method, {});
  }

  std::map<std::string, std::string> faults_;
  std::string journalFile_;
  int queryCloses_ = 0;
};

// The content object: its one property is the Facade.
class Content : public tulka::com::AutoObject<Content> {
 public:
  static const tulka::com::DispatchTable<Content>& dispatchTable() {
    static const tulka::com::DispatchTable<Content> table = [] {
      tulka::com::DispatchTable<Content> t("IContent", tulka::com::Guid::of("{3E0C6A1D-8B57-4C2F-A6E9-1D4B7F20C853}"));
      t.get(1, "Facade", &Content::Facade);
      return t;
    }();
    return table;
  }
  ComPtr<IDispatch> Facade() {
    auto f = faults();
    bool early = std::chrono::steady_clock::now() - started_ < std::chrono::milliseconds(300);
    // Any value other than "late" makes every read fail; "late" fails only during the first 300
    // ms.
    if (f.count("Facade") && (f["Facade"] != "late" || early))
      throw tulka::com::Exception("录制引擎：Facade 还不能读");
    // Created on the first successful read and then reused, so the QueryClose count carries over
    // between reads.
    if (!engine_) engine_ = tulka::com::makeObject<PackageEngine>();
    return engine_;
  }

 private:
  ComPtr<IDispatch> engine_;
  // The 300 ms run from the construction of this object, on a clock that changes to the system
  // time do not affect.
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

gboolean paintGreen(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0x2E / 255.0, 0x7D / 255.0, 0x32 / 255.0);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  // TRUE stops further handling of the draw signal.
  return TRUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT TulkaEngineCreate(const TulkaEngineStart* start,
                                                                           IDispatch** content, char* error,
                                                                           size_t errorSize) {
  if (!start || !content) return tulka::com::E_POINTER;
  // The init parameters must match exactly; otherwise the text goes into the caller's buffer, cut
  // to errorSize, and no content is created.
  if (std::strcmp(start->initParams ? start->initParams : "", "TulkaHostCommand=Init") != 0) {
    std::snprintf(error, errorSize, "初始化参数不对：%s", start->initParams ? start->initParams : "");
    return tulka::com::E_INVALIDARG;
  }
  if (start->drawingArea) {
    GtkWidget* area = gtk_drawing_area_new();
    g_signal_connect(area, "draw", G_CALLBACK(paintGreen), nullptr);
    gtk_box_pack_start(GTK_BOX(start->drawingArea), area, TRUE, TRUE, 0);
    // GTK 3 widgets start hidden, so the area would not be drawn without this.
    gtk_widget_show(area);
  }
  *content = tulka::com::makeObject<Content>().detach();
  return tulka::com::S_OK;
}
