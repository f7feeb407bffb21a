#include "Stdio.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "agent/Bridge.h"
#include "agent/WorkQueue.h"

namespace {

constexpr size_t kKeptPrefix = 4096;  // of a line over the limit, read for its id

struct StdioSession {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  TBridge bridge{[](std::string message) { write(message); }};
  std::string line;
  size_t lineSize = 0;  // bytes of the line so far, also those not kept
  bool eof = false;
  int running = 0;

  static void write(const std::string& message) { std::cout << message << '\n' << std::flush; }

  void finishIfDone() {
    if (eof && running == 0 && PendingWork() == 0) g_main_loop_quit(loop);
  }

  void post(std::string message, size_t size) {
    PostWork([this, message = std::move(message), size] {
      ++running;
      std::string reply =
          size > bridge.limits().maxMessage ? bridge.TooLarge(message, size) : bridge.Handle(message);
      if (!reply.empty()) write(reply);
      --running;
      finishIfDone();
    });
  }

  void endLine() {
    if (!line.empty() && line.back() == '\r' && lineSize == line.size()) line.pop_back(), --lineSize;
    if (lineSize > 0) post(std::move(line), lineSize);
    line.clear();
    lineSize = 0;
  }

  void take(const char* data, size_t n) {
    while (n > 0) {
      const char* nl = static_cast<const char*>(std::memchr(data, '\n', n));
      size_t piece = nl ? size_t(nl - data) : n;
      // Past the limit only the line's start is kept, to read its id from.
      if (lineSize + piece <= bridge.limits().maxMessage) {
        line.append(data, piece);
      } else {
        if (line.size() > kKeptPrefix) line.resize(kKeptPrefix);
        line.append(data, std::min(piece, kKeptPrefix - line.size()));
      }
      lineSize += piece;
      if (!nl) return;
      endLine();
      data = nl + 1;
      n -= piece + 1;
    }
  }

  static gboolean readable(gint fd, GIOCondition, gpointer self) {
    auto* s = static_cast<StdioSession*>(self);
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      s->take(buffer, size_t(n));
      return G_SOURCE_CONTINUE;
    }
    s->endLine();
    s->eof = true;
    // Nobody is left to answer a call into a callback.
    PostWork([s] {
      s->bridge.Disconnect();
      s->finishIfDone();
    });
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

int RunStdio() {
  // Nothing here reads or writes through C's stdio: the streams keep buffers
  // of their own instead of going to it a character at a time.
  std::ios::sync_with_stdio(false);
  signal(SIGPIPE, SIG_IGN);
  StdioSession session;
  g_unix_fd_add(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &StdioSession::readable, &session);
  g_main_loop_run(session.loop);
  g_main_loop_unref(session.loop);
  return 0;
}
