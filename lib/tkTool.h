// Command-line tools a library offers through the container ("tulka eval ...").
// The container loads the libraries beside it and hands a command it does not
// know itself to the library that lists it, through the library's own runner.
// Nothing is thrown across: the runner catches inside the library, and a
// tool's failure is its exit code and what it printed.
#pragma once

struct TtkTool {
  const char* name;     // the command word, "eval"
  const char* summary;  // one line for the container's usage text
  int (*main)(int argc, char** argv);  // argv[0] is the command word
};

// The library's tools, ending with an entry whose name is null.
using TtkToolListFn = const TtkTool* (*)();
// Runs one of them inside the library.
using TtkToolRunFn = int (*)(const TtkTool* tool, int argc, char** argv);

// Runs a tool's main, turning anything it throws into a message on standard
// error and exit code 1.
int RunTool(int (*main)(int, char**), int argc, char** argv);

// Exports "TulkaTools" over a null-terminated array of TtkTool, and
// "TulkaRunTool", which runs one of them through RunTool in the library.
#define TULKA_TOOL_EXPORTS(table)                                                               \
  extern "C" __attribute__((visibility("default"))) const TtkTool* TulkaTools() { return table; } \
  extern "C" __attribute__((visibility("default"))) int TulkaRunTool(const TtkTool* tool, int argc, char** argv) { \
    return RunTool(tool->main, argc, argv);                                                     \
  }
