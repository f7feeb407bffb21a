// Command-line tools a library offers through the container ("tulka eval ...").
// The container loads the libraries beside it and hands a command it does not
// know itself to the library that lists it. Nothing is thrown across: a tool's
// failure is its exit code and what it printed.
#pragma once

struct TtkTool {
  const char* name;     // the command word, "eval"
  const char* summary;  // one line for the container's usage text
  int (*main)(int argc, char** argv);  // argv[0] is the command word
};

// The library's tools, ending with an entry whose name is null.
using TtkToolListFn = const TtkTool* (*)();

// Exports "TulkaTools" over a null-terminated array of TtkTool.
#define TULKA_TOOL_EXPORTS(table) \
  extern "C" __attribute__((visibility("default"))) const TtkTool* TulkaTools() { return table; }

// Runs a tool's main, turning anything it throws into a message and exit code 1.
int RunTool(int (*main)(int, char**), int argc, char** argv);
