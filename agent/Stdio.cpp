#include "Stdio.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "agent/Bridge.h"
#include "agent/WorkQueue.h"

namespace tulka::agent {

namespace {

constexpr size_t kKeptPrefix = 4096;  // of a line over the limit, read for its id
constexpr size_t kFlushAt = 64 * 1024;  // bytes of replies held before they are written anyway
// Bytes of requests read ahead: past them the input waits until they are served.
constexpr size_t kReadAhead = 1 << 20;

struct StdioSession {
  struct Request {
    std::string text;
    size_t size;  // bytes of the line, also those not kept
  };

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // A request into the peer is written at once: the peer answers it.
  Bridge bridge{[this](std::string message) {
    send(message);
    flush();
  }};
  std::string line;
  size_t lineSize = 0;
  std::deque<Request> backlog;  // read, not yet started
  size_t backlogBytes = 0;
  guint reader = 0;             // the input's source; 0 while it waits
  std::string out;              // replies not yet written
  bool scheduled = false;       // a turn is queued
  bool eof = false;
  bool disconnected = false;
  GSource* flusher = nullptr;

  StdioSession() {
    // Every iteration of the main loop, nested ones in a member's wait too,
    // writes what is held: a member that waits never holds earlier replies back.
    static GSourceFuncs funcs = {
        [](GSource* s, gint* timeout) -> gboolean {
          *timeout = -1;
          reinterpret_cast<Flusher*>(s)->session->flush();
          return FALSE;
        },
        nullptr, nullptr, nullptr, nullptr, nullptr};
    flusher = g_source_new(&funcs, sizeof(Flusher));
    reinterpret_cast<Flusher*>(flusher)->session = this;
    g_source_attach(flusher, nullptr);
  }
  ~StdioSession() {
    flush();
    g_source_destroy(flusher);
    g_source_unref(flusher);
    g_main_loop_unref(loop);
  }

  struct Flusher {
    GSource source;
    StdioSession* session;
  };

  void send(const std::string& message) {
    // Room for the line break too: a long answer would otherwise be copied
    // once more, into twice its size.
    out.reserve(out.size() + message.size() + 1);
    out.append(message).push_back('\n');
    if (out.size() >= kFlushAt) flush();
  }

  void flush() {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // A non-blocking output (a Node parent's pipe) whose reader is
        // behind: wait for it, as a blocking one would.
        pollfd ready{STDOUT_FILENO, POLLOUT, 0};
        poll(&ready, 1, -1);
        continue;
      }
      if (n <= 0) break;  // the reader is gone: what it did not take is dropped
      done += size_t(n);
    }
    out.clear();
  }

  // Queues a turn when a request may start.
  void schedule() {
    if (scheduled || backlog.empty() || !bridge.readyForNext()) return;
    scheduled = true;
    postWork([this] {
      scheduled = false;
      serve();
    });
  }

  // The requests read when the turn starts, in order, as long as none of
  // them waits (what comes meanwhile waits for the next turn, so that the
  // loop's other sources get theirs). Replies are written together at the end,
  // or, of a request that waited for the peer, when it is done.
  void serve() {
    for (size_t n = backlog.size(); n > 0 && !backlog.empty() && bridge.readyForNext(); --n) {
      Request r = std::move(backlog.front());
      backlog.pop_front();
      backlogBytes -= r.text.size();
      if (r.size > bridge.limits().maxMessage) {
        send(bridge.tooLarge(r.text, r.size));
        continue;
      }
      bridge.serve(std::move(r.text), [this](std::string reply) {
        if (!reply.empty()) send(reply);
        schedule();
        settle();
      });
    }
    flush();
    listen();
    schedule();
    settle();
  }

  // Reads the input while what is read ahead is small.
  void listen() {
    if (reader != 0 || eof || backlogBytes >= kReadAhead) return;
    // May recurse (its reading never runs the loop): GLib takes a source
    // that may not out of the poll and puts it back around each dispatch,
    // waking the loop each time, two system calls a read.
    GSource* source = g_unix_fd_source_new(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(&StdioSession::readable), this, nullptr);
    g_source_set_can_recurse(source, TRUE);
    reader = g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  // Once the input has ended and every line of it has been served, the peer
  // is gone: nobody is left to answer a call into a callback.
  void settle() {
    if (!eof || !backlog.empty()) return;
    if (!disconnected) {
      disconnected = true;
      bridge.disconnect();
    }
    if (!scheduled && bridge.readyForNext() && pendingWork() == 0) g_main_loop_quit(loop);
  }

  void endLine() {
    if (!line.empty() && line.back() == '\r' && lineSize == line.size()) line.pop_back(), --lineSize;
    if (lineSize > 0) {
      backlogBytes += line.size();
      backlog.push_back({std::move(line), lineSize});
    }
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
      s->schedule();
      if (s->backlogBytes < kReadAhead) return G_SOURCE_CONTINUE;
      s->reader = 0;  // until the backlog is served
      return G_SOURCE_REMOVE;
    }
    s->endLine();
    s->eof = true;
    s->reader = 0;
    s->schedule();
    s->settle();
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

int runStdio() {
  signal(SIGPIPE, SIG_IGN);
  StdioSession session;
  session.listen();
  g_main_loop_run(session.loop);
  return 0;
}

}  // namespace tulka::agent
