// The command-line tools of TulkaBase, run by the container ("tulka printers").
#include <cstdio>
#include <string>

#include "base/trPrinters.h"
#include "lib/tkTool.h"
#include "platform/print/Spooler.h"

namespace {

// The printer list as the printing service sees it: every entry, and for each
// printer its papers (position, code, width and height in tenths of a
// millimetre, name) and bins (position, code, name), tab-separated.
int PrintersTool(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: tulka %s\n", argv[0]);
    return 2;
  }
  TtrPrinterList& list = PrinterList();
  if (list.Count() == 0) {
    auto why = tulka::print::spooler().enumPrinters();
    std::fprintf(stderr, "no printer list: %s\n", why ? "the spooler lists nothing" : why.status().message().c_str());
    return 1;
  }
  std::vector<std::string> names = list.Names();
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i == 0) {
      std::printf("0\t%s\t= %s\n", names[0].c_str(), list.GetInfo(0).Device.c_str());
      continue;
    }
    TtrPrinterInfo& info = list.GetInfo(i);
    std::printf("%d\t%s\n", i, names[static_cast<size_t>(i)].c_str());
    std::lock_guard<std::recursive_mutex> lock(info.Lock);
    for (size_t p = 0; p < info.PaperCodes.size(); ++p)
      std::printf("\tpaper\t%zu\t%d\t%d\t%d\t%s\n", p, info.PaperCodes[p], info.PaperWidths[p], info.PaperHeights[p],
                  info.PaperNames[p].c_str());
    for (size_t b = 0; b < info.BinCodes.size(); ++b)
      std::printf("\tbin\t%zu\t%d\t%s\n", b, info.BinCodes[b], info.BinNames[b].c_str());
  }
  return 0;
}

const TtkTool kTools[] = {
    {"printers", "the printer list with each printer's papers and bins", PrintersTool},
    {nullptr, nullptr, nullptr},
};

}  // namespace

TULKA_TOOL_EXPORTS(kTools)
