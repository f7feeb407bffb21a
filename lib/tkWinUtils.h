// Desktop and shell operations: the debug channel, opening files with their
// applications, special folders, file copies and the browser frame window.
#pragma once

#include <string>

#include <fmt/printf.h>

#include "lib/tkUtils.h"
#include "platform/ui/Desktop.h"

// The debug channel: a datagram to the debug viewer's socket
// ($XDG_RUNTIME_DIR/tulka-debug.sock) holding the text and its terminating
// zero. Returns whether a viewer received it; no viewer is no error.
bool DebugOut(const std::string& text);
std::string DebugSocketPath();
template <class... Args>
bool DebugOutFmt(const char* format, const Args&... args) {
  return DebugOut(NowText() + " - " + fmt::sprintf(format, args...));
}

// Opens a file or folder with its default application; the result is not checked.
void ShellOpen(const std::string& path, int showCommand = 1);

// Shell special folders by their CSIDL numbers.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_RECENT = 0x0008;
inline constexpr int CSIDL_APPDATA = 0x001A;
std::string SpecialFolderPath(int folderId);
// Removes a file from the user's recent-documents list (what the shell added
// when it opened the file).
bool ForgetRecentDocument(const std::string& file);

// Copies Source over Dest (replacing it, never leaving half a file).
bool CopyFileTo(const std::string& source, const std::string& dest);

// Opens a spreadsheet with the registered spreadsheet program or its
// associated application; failures end in an error box.
void OpenExcelFile(const std::string& fileName);

// The container's top-level window that plays the browser frame, or 0.
tulka::ui::WindowHandle FindBrowserFrame();
