#include "PrintTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/tkUtils.h"
#include "platform/com/Server.h"
#include "platform/print/PdfSpooler.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/HeadlessDesktop.h"
#include "platform/ui/MainLoop.h"

using tulka::com::ComPtr;
using tulka::com::IDispatch;
using tulka::com::InvokeKind;
using tulka::com::Variant;

namespace {

int Usage() {
  std::cerr << "usage: tulka print DOCUMENT.json [--printer NAME|INDEX] [--out FILE.pdf] [--preview] [--copies N]\n"
               "Loads a report data document into the report host and prints it without a dialog (or\n"
               "shows the preview). On the PDF printer it prints the path of each PDF it wrote; --out\n"
               "puts the PDF there (further copies get \"-2\", \"-3\", ... before \".pdf\").\n";
  return 2;
}

struct TPrintOptions {
  std::string Document, Printer, Out;
  bool Preview = false;
  int Copies = 1;
};

// Scans from argv[1] and accepts exactly one argument that is not an option; a second one, or an
// unknown word starting with "--", makes it fail. Fields of o may already be changed when it
// returns false.
bool ParseOptions(int argc, char** argv, TPrintOptions& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as it is, even if it starts with "--", and moves i on so the loop
    // does not read it again.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--printer") {
      if (!value(o.Printer)) return false;
    } else if (arg == "--out") {
      if (!value(o.Out) || o.Out.empty()) return false;
    } else if (arg == "--preview") {
      o.Preview = true;
    } else if (arg == "--copies") {
      std::string n;
      if (!value(n)) return false;
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.Copies);
      // from_chars may stop early, so the end check is what refuses "3x"; an overflowing number is
      // refused through ec.
      if (ec != std::errc() || end != n.data() + n.size() || o.Copies < 1 || o.Copies > 999) return false;
    } else if (arg.rfind("--", 0) == 0 || !o.Document.empty()) {
      return false;
    } else {
      o.Document = arg;
    }
  }
  return !o.Document.empty();
}

// The name of copy `n` (1-based) of the output: FILE.pdf, FILE-2.pdf, ...
std::string CopyName(const std::string& out, size_t n) {
  if (n == 1) return out;
  size_t dot = out.rfind('.');
  size_t slash = out.rfind('/');
  // A dot inside a folder name is no extension: for "a.b/out" and copy 2 the dot at 1 lies before
  // the slash at 3, so the suffix goes at the end, giving "a.b/out-2".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = out.size();
  return out.substr(0, dot) + "-" + std::to_string(n) + out.substr(dot);
}

// Moves a file, also across file systems.
bool MoveFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // The source is removed only after the copy has been flushed without error, so a failed copy
  // leaves it in place.
  if (!in || !out.flush()) return false;
  return ::unlink(from.c_str()) == 0;
}

// The printer index a --printer value names: a number, or a name in the
// printing service's list.
int PrinterIndex(IDispatch* service, const std::string& printer) {
  int index = -1;
  auto [end, ec] = std::from_chars(printer.data(), printer.data() + printer.size(), index);
  // The whole text must be a number: "2" is index 2, while "2nd floor" parses a 2, stops short and
  // is looked up as a name.
  if (ec == std::errc() && end == printer.data() + printer.size()) return index;
  std::string list =
      tulka::com::invokeByName(service, "GetPrinters", InvokeKind::Method, {}).toText();
  std::vector<std::string> names = ListTextItems(list);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == printer) return static_cast<int>(i);
  return -1;
}

}  // namespace

int PrintMain(int argc, char** argv) {
  TPrintOptions options;
  if (!ParseOptions(argc, argv, options)) return Usage();
  // A preview is a window: without a display nobody would see it.
  if (options.Preview && dynamic_cast<tulka::ui::HeadlessDesktop*>(&tulka::ui::desktop())) {
    std::cerr << "预览需要图形显示：没有可用的显示（DISPLAY 未设置或无法打开）；不预览可以直接打印\n";
    return 1;
  }
  // The PDF goes to --out only after printing: a folder that is not there
  // would leave it in the PDF printer's folder.
  if (!options.Out.empty()) {
    size_t slash = options.Out.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : options.Out.substr(0, slash);
    struct stat st {};
    int error = ::stat(folder.c_str(), &st) != 0 ? errno : !S_ISDIR(st.st_mode) ? ENOTDIR
                : ::access(folder.c_str(), W_OK) != 0 ? errno : 0;
    if (error) {
      std::cerr << "无法写入 --out 的文件夹“" << folder << "”：" << std::strerror(error) << "\n";
      return 1;
    }
  }
  std::ifstream in(options.Document, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    std::cerr << "无法读取文件“" << options.Document << "”：" << std::strerror(errno) << "\n";
    return 1;
  }

  // What the boxes said and what went wrong inside an action: the tool has
  // no window to show them in, so it repeats them on standard error.
  std::vector<std::string> said;
  bool failed = false;
  tulka::ui::setBoxObserver([&](const std::string&, const std::string& box, unsigned) { said.push_back(box); });
  // What this run's jobs wrote, told by the PDF printer: other runs print
  // into the same folder meanwhile.
  std::vector<std::string> made;
  tulka::print::onPdfWritten([&](const std::string& file) { made.push_back(file); });
  struct TCleanup {
    int Hook = 0;
    ~TCleanup() {
      tulka::ui::removeCrashHook(Hook);
      tulka::ui::setBoxObserver(nullptr);
      tulka::print::onPdfWritten(nullptr);
    }
  } cleanup;
  auto report = [&] {
    for (std::string s : said) {
      // A box breaks its lines at a carriage return; on a terminal that would
      // write the next line over the first ("数据加载失败，…！\r…").
      for (size_t at = 0; (at = s.find('\r', at)) != std::string::npos;)
        s.replace(at, at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1, "\n");
      std::cerr << s << "\n";
    }
    said.clear();
  };

  // The current printer is one for the whole process: choosing it here
  // chooses it for the engine's printing service too.
  ComPtr<IDispatch> service;
  if (!options.Printer.empty()) {
    service = tulka::com::CreateOleObject("TulkaBase.ReportService");
    int index = PrinterIndex(service.get(), options.Printer);
    if (index >= 0) tulka::com::invokeByName(service.get(), "GetPrinterDpiX", InvokeKind::Method, {Variant(index)});
    if (index < 0 || tulka::com::invokeByName(service.get(), "GetPrinterIndex", InvokeKind::Method, {}).toInt() != index) {
      std::cerr << "没有打印机“" << options.Printer << "”：tulka printers 列出本机的打印机\n";
      return 1;
    }
  }

  ComPtr<IDispatch> host = tulka::com::CreateOleObject("TulkaHost.ReportHost");
  int32_t loaded = tulka::com::invokeByName(host.get(), "LoadDataFromTulka3", InvokeKind::Method,
                                            {Variant(std::move(text)), Variant(int32_t{0})})
                       .toInt();
  if (loaded != 0) {
    report();
    return 1;
  }
  // The hook installed last is in force: the libraries loaded by now have
  // installed theirs.
  cleanup.Hook = tulka::ui::installCrashHook([&](const tulka::ui::CrashRecord& r, tulka::ui::CrashAction, bool& execute) {
    said.push_back(r.object ? r.object->what() : "未知的错误");
    failed = true;
    execute = false;
  });
  for (int copy = 0; copy < (options.Preview ? 1 : options.Copies) && !failed; ++copy)
    tulka::com::invokeByName(host.get(), options.Preview ? "Preview" : "PrintWithoutDialog", InvokeKind::Method, {});
  host.reset();  // the report window goes, and the engine with it
  report();
  if (failed) return 1;

  if (!options.Out.empty()) {
    if (made.empty()) {
      std::cerr << "没有生成 PDF 文件：--out 只能用于 PDF 打印机\n";
      return 1;
    }
    for (size_t i = 0; i < made.size(); ++i) {
      std::string to = CopyName(options.Out, i + 1);
      if (!MoveFile(made[i], to)) {
        std::cerr << "无法把“" << made[i] << "”移到“" << to << "”：" << std::strerror(errno) << "\n";
        return 1;
      }
      made[i] = to;
    }
  }
  for (const std::string& f : made) std::cout << f << "\n";
  return 0;
}
