#include "XcpControl.h"

#include <fmt/printf.h>

#include "host/FieldExpressions.h"
#include "lib/tkUtils.h"
#include "platform/com/Exception.h"
#include "platform/ui/Desktop.h"

using tulka::com::DispatchTable;
using tulka::com::EOleSysError;
using tulka::com::Guid;

const DispatchTable<TXcpControlHost>& TXcpControlHost::dispatchTable() {
  static const DispatchTable<TXcpControlHost> table = [] {
    using S = TXcpControlHost;
    DispatchTable<S> t("IXcpControlHost", Guid::of("{1B36028E-B491-4BB2-8584-8A9E0A677D6E}"));
    t.method(1, "NotifyError", &S::NotifyError, {"error", "source", "line", "column"})
        .method(2, "MessageBox", &S::MessageBox, {"text", "caption", "flags"})
        .method(3, "PrintDialog", &S::PrintDialog, {"printers", "printerIndex", "copies"})
        .method(4, "GetSaveFileName", &S::GetSaveFileName, {"title", "filter", "fileName"})
        .method(5, "Journal", &S::Journal, {"kind", "text"})
        .method(6, "Headless", &S::Headless)
        .method(7, "Expressions", &S::Expressions);
    return t;
  }();
  return table;
}

void TXcpControlHost::NotifyError(const std::string& error, const std::string& source, int32_t line,
                                  int32_t column) {
  ShowMessage(fmt::sprintf("出错：%s, %s, %d %d", error, source, line, column));
}

int32_t TXcpControlHost::MessageBox(const std::string& text, const std::string& caption, int32_t flags) {
  return tulka::ui::desktop().messageBox(Owner, caption, text, static_cast<unsigned>(flags));
}

std::string TXcpControlHost::PrintDialog(const std::string& printers, int32_t printerIndex, int32_t copies) {
  tulka::ui::PrinterSettings settings;
  settings.printer = "打印";
  settings.printers = ListTextItems(printers);
  settings.printerIndex = printerIndex;
  settings.copies = copies < 1 ? 1 : copies;
  if (tulka::ui::desktop().printerSettingsDialog(Owner, settings) != tulka::ui::IDOK) return {};
  return std::to_string(settings.printerIndex) + ";" + std::to_string(settings.copies);
}

std::string TXcpControlHost::GetSaveFileName(const std::string&, const std::string& filter,
                                             const std::string& fileName) {
  tulka::ui::FileDialogSpec request;
  request.save = true;
  request.proposedName = fileName;
  request.filters = tulka::ui::parseFileFilter(filter);
  return tulka::ui::desktop().fileDialog(Owner, request).value_or(std::string());
}

void TXcpControlHost::Journal(const std::string& kind, const std::string& text) {
  tulka::ui::desktop().note(kind, text);
}

tulka::com::ComPtr<tulka::com::IDispatch> TXcpControlHost::Expressions() {
  return tulka::com::makeObject<tulka::host::FieldExpressions>();
}

bool TXcpControlHost::Headless() { return tulka::ui::desktop().hostContainer(Area) == nullptr; }

TXcpControl2_::TXcpControl2_(tulka::ui::WindowHandle owner, uint32_t connectMessage)
    : Control(owner, connectMessage), Host(tulka::com::makeObject<TXcpControlHost>(owner, Control.area())) {
  Control.setSite(Host);
}

void TXcpControl2_::SetInitParams(const std::string& params) {
  if (auto s = Control.setInitParams(params); !s) throw EOleSysError(s.message(), tulka::com::E_FAIL);
}

void TXcpControl2_::SetSource(const std::string& address) {
  if (auto s = Control.setSource(address); !s) throw EOleSysError(s.message(), tulka::com::E_FAIL);
}
