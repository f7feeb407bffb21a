#include "platform/print/Driver.h"

#include <algorithm>
#include <cstdlib>

#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"

namespace tulka::print {

namespace {

bool near(int a, int b) { return std::abs(a - b) <= 1; }

const DriverPaper* paperOfCode(const DriverInfo& info, int code) {
  for (const DriverPaper& p : info.papers)
    if (p.code == code && p.size.width > 0 && p.size.height > 0) return &p;
  return nullptr;
}

PaperChoice listed(const DriverPaper& p) {
  return {&p, p.size, p.marginLeft, p.marginTop, p.marginRight, p.marginBottom};
}

}  // namespace

bool DriverInfo::takesCustomSize(PaperSize size) const { return sheetWithin(size, customMin, customMax); }

Status customSizeRefused(const std::string& printer, const DriverInfo& info, PaperSize size) {
  auto mm = [](int tenths) { return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : ""); };
  std::string message = "\"" + printer + "\" takes no sheet of " + mm(size.width) + " x " + mm(size.height) + " mm";
  if (info.customMax.width > 0 && info.customMax.height > 0)
    message += " (sizes of its own from " + mm(info.customMin.width) + " x " + mm(info.customMin.height) + " to " +
               mm(info.customMax.width) + " x " + mm(info.customMax.height) + " mm)";
  else
    message += " (no sizes of its own)";
  message += " and prints it on its default paper; it takes:";
  bool first = true;
  for (const DriverPaper& p : info.papers) {
    if (p.isForm) continue;
    message += (first ? " " : "; ") + p.name;
    first = false;
  }
  return Status::error(message, WinError{ERROR_NOT_SUPPORTED});
}

Status unknownPrinter(const std::string& name) {
  return Status::error("the printer \"" + name + "\" does not exist", WinError{ERROR_INVALID_PRINTER_NAME});
}

int firstFormCode(const std::vector<uint16_t>& codes) {
  int next = DMPAPER_USER + 1;
  for (uint16_t c : codes) next = std::max(next, c + 1);
  return next;
}

void listForms(DriverInfo& info, const std::vector<FormInfo>& forms) {
  std::vector<uint16_t> codes;
  for (const DriverPaper& p : info.papers) codes.push_back(p.code);
  int next = firstFormCode(codes);
  for (const FormInfo& f : forms) {
    if (next > 0xFFFF) break;
    DriverPaper p;
    p.code = static_cast<uint16_t>(next++);
    p.name = f.name;
    p.size = {f.width / 100, f.height / 100};
    p.marginLeft = f.left / 10;
    p.marginTop = f.top / 10;
    p.marginRight = std::max(0, (f.width - f.right) / 10);
    p.marginBottom = std::max(0, (f.height - f.bottom) / 10);
    p.isForm = true;
    info.papers.push_back(std::move(p));
  }
}

DeviceCapabilities capabilitiesOf(const DriverInfo& info) {
  DeviceCapabilities caps;
  for (const DriverPaper& p : info.papers) {
    caps.paperNames.push_back(p.name);
    caps.paperCodes.push_back(p.code);
    caps.paperSizes.push_back(p.size);
  }
  for (const DriverBin& b : info.bins) {
    caps.binNames.push_back(b.name);
    caps.binCodes.push_back(b.code);
  }
  caps.minExtent = info.customMin;
  caps.maxExtent = info.customMax;
  return caps;
}

PaperChoice choosePaper(const DriverInfo& info, const DeviceMode& mode) {
  bool ownSize = (mode.fields & DM_PAPERWIDTH) && (mode.fields & DM_PAPERLENGTH) && mode.paperWidth > 0 &&
                 mode.paperLength > 0;
  if (ownSize) {
    for (const DriverPaper& p : info.papers)
      if (near(p.size.width, mode.paperWidth) && near(p.size.height, mode.paperLength)) return listed(p);
    return {nullptr, {mode.paperWidth, mode.paperLength}, info.marginLeft, info.marginTop, info.marginRight,
            info.marginBottom};
  }
  // A form by name, unless the paper code names a paper of the list that is no
  // form: a caller that picks a paper by its code leaves the form name of an
  // earlier choice behind, and the latest choice decides.
  const DriverPaper* byCode = paperOfCode(info, mode.paperSize);
  const bool codeDecides = (mode.fields & DM_PAPERSIZE) && byCode && !byCode->isForm;
  if ((mode.fields & DM_FORMNAME) && !mode.formName.empty() && !codeDecides)
    for (const DriverPaper& p : info.papers)
      if (p.isForm && text::equalsIgnoreCase(p.name, mode.formName) && p.size.width > 0 && p.size.height > 0)
        return listed(p);
  if (byCode) return listed(*byCode);
  if (const DriverPaper* p = paperOfCode(info, info.defaults.paperSize)) return listed(*p);
  for (const DriverPaper& p : info.papers)
    if (p.size.width > 0 && p.size.height > 0) return listed(p);
  return {nullptr, {2100, 2970}, info.marginLeft, info.marginTop, info.marginRight, info.marginBottom};
}

PageFormat pageFormatOf(const DriverInfo& info, const DeviceMode& mode) {
  PaperChoice c = choosePaper(info, mode);
  PageFormat f;
  f.width = c.size.width;
  f.height = c.size.height;
  f.landscape = mode.landscape();
  f.dpiX = mode.printQuality > 0 ? mode.printQuality : info.defaults.printQuality;
  f.dpiY = mode.yResolution > 0 ? mode.yResolution : info.defaults.yResolution;
  if (f.dpiY <= 0) f.dpiY = f.dpiX;
  f.marginLeft = c.marginLeft;
  f.marginTop = c.marginTop;
  f.marginRight = c.marginRight;
  f.marginBottom = c.marginBottom;
  return f;
}

const DriverBin* chooseBin(const DriverInfo& info, const DeviceMode& mode) {
  if (!(mode.fields & DM_DEFAULTSOURCE)) return nullptr;
  for (const DriverBin& b : info.bins)
    if (b.code == mode.defaultSource) return &b;
  return nullptr;
}

// Forms in the registry --------------------------------------------------

namespace {

using registry::Hive;

int32_t dword(const registry::HiveData& hive, const std::string& key, const char* name) {
  auto v = hive.value(key, name);
  if (v && std::holds_alternative<uint32_t>(*v)) return static_cast<int32_t>(std::get<uint32_t>(*v));
  return 0;
}

FormInfo formAt(const registry::HiveData& hive, const std::string& key, const std::string& name) {
  FormInfo f;
  f.name = name;
  f.flags = static_cast<uint32_t>(dword(hive, key, "Flags"));
  f.width = dword(hive, key, "Width");
  f.height = dword(hive, key, "Height");
  f.left = dword(hive, key, "Left");
  f.top = dword(hive, key, "Top");
  f.right = dword(hive, key, "Right");
  f.bottom = dword(hive, key, "Bottom");
  return f;
}

void writeForm(registry::HiveData& hive, const std::string& key, const FormInfo& f) {
  hive.createKey(key);
  hive.setValue(key, "Flags", f.flags);
  hive.setValue(key, "Width", static_cast<uint32_t>(f.width));
  hive.setValue(key, "Height", static_cast<uint32_t>(f.height));
  hive.setValue(key, "Left", static_cast<uint32_t>(f.left));
  hive.setValue(key, "Top", static_cast<uint32_t>(f.top));
  hive.setValue(key, "Right", static_cast<uint32_t>(f.right));
  hive.setValue(key, "Bottom", static_cast<uint32_t>(f.bottom));
}

// A form name is one key name: it may not be empty or hold the separator.
Status checkFormName(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos)
    return Status::error("invalid form name \"" + name + "\"", WinError{ERROR_INVALID_FORM_NAME});
  return {};
}

}  // namespace

std::string FormStore::key() const {
  std::string printer = printer_;
  std::replace(printer.begin(), printer.end(), '\\', '/');
  return std::string(kPrintSettingsKey) + "\\Forms\\" + printer;
}

std::vector<FormInfo> FormStore::list() const {
  std::vector<FormInfo> forms;
  auto hive = registry::load(Hive::CurrentUser);
  if (!hive) return forms;
  for (const std::string& name : hive->subKeys(key())) forms.push_back(formAt(*hive, key() + "\\" + name, name));
  return forms;
}

Result<FormInfo> FormStore::get(const std::string& name) const {
  if (Status s = checkFormName(name); !s) return s;
  auto hive = registry::load(Hive::CurrentUser);
  if (!hive) return hive.status();
  std::string k = key() + "\\" + name;
  if (!hive->keyExists(k)) return Status::error("the form \"" + name + "\" does not exist", WinError{ERROR_INVALID_FORM_NAME});
  for (const std::string& n : hive->subKeys(key()))
    if (text::equalsIgnoreCase(n, name)) return formAt(*hive, k, n);
  return formAt(*hive, k, name);
}

Status FormStore::set(const FormInfo& form) {
  if (Status s = checkFormName(form.name); !s) return s;
  bool found = false;
  Status s = registry::update(Hive::CurrentUser, [&](registry::HiveData& hive) {
    std::string k = key() + "\\" + form.name;
    found = hive.keyExists(k);
    if (found) writeForm(hive, k, form);
  });
  if (!s) return Status::error(s.message(), WinError{ERROR_ACCESS_DENIED});
  if (!found) return Status::error("the form \"" + form.name + "\" does not exist", WinError{ERROR_INVALID_FORM_NAME});
  return {};
}

Status FormStore::add(const FormInfo& form) {
  if (Status s = checkFormName(form.name); !s) return s;
  bool exists = false;
  Status s = registry::update(Hive::CurrentUser, [&](registry::HiveData& hive) {
    std::string k = key() + "\\" + form.name;
    exists = hive.keyExists(k);
    if (!exists) writeForm(hive, k, form);
  });
  if (!s) return Status::error(s.message(), WinError{ERROR_ACCESS_DENIED});
  if (exists) return Status::error("the form \"" + form.name + "\" exists already", WinError{ERROR_FILE_EXISTS});
  return {};
}

}  // namespace tulka::print
