#include "modules/common/PosPort.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "modules/common/PosCommon.h"

namespace tulka::pos {
namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

speed_t speed(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
  }
  fail("不支持的波特率：%d", baud);
}

// A link over a file descriptor: serial port, device file, socket.
class FdPort : public Port {
 public:
  FdPort(PortSettings s, int fd) : Port(std::move(s)), fd_(fd) {}
  ~FdPort() override {
    dropQueued();
    ::close(fd_);
  }
  void write(const std::string& bytes) override {
    const auto silence = std::chrono::milliseconds(settings_.timeoutMs);
    auto deadline = Clock::now() + silence;
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        deadline = Clock::now() + silence;
        continue;
      }
      if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) failReset(sent, bytes.size());
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        fail("打印机<%s>写入失败（已发送%d/%d字节）：%s", settings_.target, int(sent), int(bytes.size()),
             strerror(errno));
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, msLeft(deadline)) <= 0 || (p.revents & (POLLERR | POLLHUP))) {
        if ((p.revents & (POLLERR | POLLHUP)) && wasReset()) failReset(sent, bytes.size());
        stop(fmt::sprintf("打印机<%s>没有响应（已发送%d/%d字节）", settings_.target, int(sent), int(bytes.size())), sent);
      }
    }
    // The bytes must have left: a serial port's output queue empty (tcdrain
    // has no timeout), a socket's bytes acknowledged by the printer. Else a
    // receipt could end half printed with no one told.
    int pending = 0, before = -1;
    while ((settings_.kind == "serial" || settings_.kind == "tcp") && ioctl(fd_, TIOCOUTQ, &pending) == 0 &&
           pending > 0) {
      if (before < 0 || pending < before) deadline = Clock::now() + silence;
      before = pending;
      if (msLeft(deadline) == 0)
        stop(fmt::sprintf("打印机<%s>没有接收完数据（还有%d字节未收到）", settings_.target, pending), sent);
      // A printer that reset the connection will take nothing more: say so now.
      if (wasReset()) failReset(bytes.size() - static_cast<size_t>(pending), bytes.size());
      usleep(2000);
    }
  }

  // Drops what a serial port still holds to send, and says how much: closing
  // waits for unsent bytes (up to 30 s by default), and a printer that
  // stopped taking them must not hold us there.
  size_t dropQueued() {
    int pending = 0;
    if (settings_.kind != "serial" || ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0) return 0;
    tcflush(fd_, TCOFLUSH);
    return static_cast<size_t>(pending);
  }
  // Gives up on a job: the device has what left before the drop.
  [[noreturn]] void stop(std::string message, size_t sent) {
    const size_t dropped = dropQueued();
    throw Stopped(std::move(message), sent - std::min(sent, dropped));
  }

  bool wasReset() const {
    int err = 0;
    socklen_t len = sizeof err;
    return settings_.kind == "tcp" && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
           (err == ECONNRESET || err == EPIPE);
  }
  [[noreturn]] void failReset(size_t sent, size_t total) const {
    fail("打印机<%s>重置了连接（已发送%d/%d字节）", settings_.target, int(sent), int(total));
  }

  std::string read(size_t count) override {
    std::string out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings_.timeoutMs);
    while (out.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, msLeft(deadline)) <= 0) break;
      char buf[64];
      ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0)
        out.append(buf, static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        break;
    }
    return out;
  }

  void discardInput() override {
    if (settings_.kind == "serial") tcflush(fd_, TCIFLUSH);
    // A device that keeps talking must not hold us here: a bounded amount.
    char buf[256];
    for (int i = 0; i < 64 && ::read(fd_, buf, sizeof buf) > 0; ++i) {
    }
  }

 private:
  int fd_;
};

int openDevice(const PortSettings& s) {
  int fd = ::open(s.target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS) && s.kind == "file")
    fd = ::open(s.target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Error(explainOpenFailure(s.target, errno));
  // A printer's link is a device: a setting that names an ordinary file
  // must not write receipts over it.
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    ::close(fd);
    fail("<%s>不是设备文件", s.target);
  }
  // A device another till program holds is busy: two writers would
  // interleave their bytes on the paper.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw Error(explainOpenFailure(s.target, EBUSY));
  }
  if (s.kind == "serial") {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
      int err = errno;
      ::close(fd);
      fail("<%s>不是串口：%s", s.target, strerror(err));
    }
    cfmakeraw(&t);
    cfsetispeed(&t, speed(s.baud));
    cfsetospeed(&t, speed(s.baud));
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(PARENB | PARODD | CRTSCTS);
    if (s.parity == 'e') t.c_cflag |= PARENB;
    if (s.parity == 'o') t.c_cflag |= PARENB | PARODD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (s.flow == "rtscts") t.c_cflag |= CRTSCTS;
    if (s.flow == "xonxoff") t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
      int err = errno;
      ::close(fd);
      fail("串口<%s>设置失败：%s", s.target, strerror(err));
    }
  }
  return fd;
}

int connectTcp(const PortSettings& s) {
  const size_t colon = s.target.rfind(':');
  std::string host = s.target.substr(0, colon);
  std::string service = colon == std::string::npos ? "9100" : s.target.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int e = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); e != 0)
    fail("打印机地址<%s>无效：%s", s.target, gai_strerror(e));
  int fd = -1;
  std::string why = "无法连接";
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = strerror(errno);
      ::close(fd), fd = -1;
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, s.timeoutMs) <= 0) {
      why = "连接超时";
      ::close(fd), fd = -1;
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      why = strerror(err);
      ::close(fd), fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) fail("无法连接打印机<%s>：%s", s.target, why);
  return fd;
}

// A raw CUPS job: the bytes are collected and submitted whole at close(), so a
// receipt never reaches the queue half written.
// A connection to the print server whose waits end after `timeoutMs` without
// an answer (libcups's own connection waits for ever); null when none is made.
std::unique_ptr<http_t, void (*)(http_t*)> connectCups(int timeoutMs) {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs, nullptr);
  if (http) httpSetTimeout(http, timeoutMs / 1000.0, nullptr, nullptr);
  return {http, httpClose};
}

// The server's destinations over a bounded connection (none when it cannot be asked).
struct CupsDests {
  cups_dest_t* dests = nullptr;
  int count = 0;
  bool answered = false;  // the server gave its list (which may be empty)
  CupsDests() {
    if (auto http = connectCups(kCupsQueryMs)) {
      count = cupsGetDests2(http.get(), &dests);
      answered = count > 0 || cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    }
  }
  ~CupsDests() { cupsFreeDests(count, dests); }
  CupsDests(const CupsDests&) = delete;
  CupsDests& operator=(const CupsDests&) = delete;
};

class CupsPort : public Port {
 public:
  explicit CupsPort(PortSettings s) : Port(std::move(s)) {}
  void write(const std::string& bytes) override { job_ += bytes; }
  std::string read(size_t) override { return {}; }
  void close() override {
    auto connection = connectCups(settings_.timeoutMs);
    http_t* http = connection.get();
    if (!http) fail("无法连接打印服务：%s", cupsLastErrorString());
    int job = cupsCreateJob(http, settings_.target.c_str(), "Tulka POS", 0, nullptr);
    bool ok = job > 0;
    if (ok) ok = cupsStartDocument(http, settings_.target.c_str(), job, "document", settings_.document.c_str(), 1) ==
                 HTTP_STATUS_CONTINUE;
    if (ok) ok = cupsWriteRequestData(http, job_.data(), job_.size()) == HTTP_STATUS_CONTINUE;
    if (ok) ok = cupsFinishDocument(http, settings_.target.c_str()) == IPP_STATUS_OK;
    std::string error = cupsLastErrorString();
    connection.reset();
    if (!ok) fail("打印队列<%s>不接受作业：%s", settings_.target, error);
    job_.clear();
  }

 private:
  std::string job_;
};

}  // namespace

PortSettings parsePort(const std::string& setting, int timeoutMs) {
  PortSettings s;
  s.timeoutMs = timeoutMs;
  const size_t colon = setting.find(':');
  if (colon == std::string::npos) fail("打印机设置<%s>无效：应为serial:、file:、tcp:或cups:开头", setting);
  s.kind = setting.substr(0, colon);
  std::string rest = setting.substr(colon + 1);
  const size_t q = rest.find('?');
  s.target = rest.substr(0, q);
  if (q != std::string::npos) {
    std::string opts = rest.substr(q + 1);
    size_t pos = 0;
    while (pos <= opts.size()) {
      size_t amp = opts.find('&', pos);
      std::string kv = opts.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      const size_t eq = kv.find('=');
      std::string k = kv.substr(0, eq), v = eq == std::string::npos ? "" : kv.substr(eq + 1);
      if (k == "baud") s.baud = atoi(v.c_str());
      else if (k == "parity") s.parity = v.empty() ? 'n' : v[0];
      else if (k == "flow") s.flow = v;
      else if (k == "timeout") s.timeoutMs = atoi(v.c_str());
      else if (!k.empty()) fail("打印机设置<%s>中的选项<%s>未知", setting, k);
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
  }
  if (s.kind != "serial" && s.kind != "file" && s.kind != "tcp" && s.kind != "cups")
    fail("打印机设置<%s>无效：应为serial:、file:、tcp:或cups:开头", setting);
  if (s.target.empty()) fail("打印机设置<%s>没有指明设备", setting);
  if (s.parity != 'n' && s.parity != 'e' && s.parity != 'o') fail("校验方式<%c>未知：应为none、even或odd", s.parity);
  if (s.flow != "none" && s.flow != "rtscts" && s.flow != "xonxoff") fail("流控方式<%s>未知", s.flow);
  if (s.timeoutMs <= 0 || s.timeoutMs > 60000) s.timeoutMs = 3000;
  speed(s.baud);  // refuses a rate the port cannot be set to
  return s;
}

std::unique_ptr<Port> openPort(const PortSettings& s) {
  if (s.kind == "cups") return std::make_unique<CupsPort>(s);
  if (s.kind == "tcp") return std::make_unique<FdPort>(s, connectTcp(s));
  return std::make_unique<FdPort>(s, openDevice(s));
}

std::string explainOpenFailure(const std::string& path, int err, const std::string& group, bool member,
                               const std::string& user) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return fmt::sprintf("设备<%s>不存在：请检查设备是否已连接、电源是否打开", path);
    case EBUSY: return fmt::sprintf("设备<%s>正被其他程序使用", path);
    case EACCES:
    case EPERM:
      if (group.empty()) return fmt::sprintf("没有权限打开设备<%s>", path);
      if (member)
        return fmt::sprintf("没有权限打开设备<%s>：用户%s已在组%s中，但需要重新登录才生效", path, user, group);
      return fmt::sprintf("没有权限打开设备<%s>：设备属于组%s，用户%s不在该组中（sudo usermod -aG %s %s，然后重新登录）",
                          path, group, user, group, user);
  }
  return fmt::sprintf("无法打开设备<%s>：%s", path, strerror(err));
}

std::string explainOpenFailure(const std::string& path, int err) {
  std::string group, user = std::to_string(getuid());
  bool member = false;
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    if (struct group* g = getgrgid(st.st_gid)) group = g->gr_name;
    member = getegid() == st.st_gid;
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i) member = member || groups[i] == st.st_gid;
    // A user added to the group since login is in it on file but not in this process.
    if (!member && !group.empty())
      if (passwd* pw = getpwuid(getuid())) {
        int count = 256;
        gid_t listed[256];
        if (getgrouplist(pw->pw_name, pw->pw_gid, listed, &count) >= 0)
          for (int i = 0; i < count; ++i) member = member || listed[i] == st.st_gid;
      }
  }
  if (passwd* pw = getpwuid(getuid())) user = pw->pw_name;
  return explainOpenFailure(path, err, group, member, user);
}

std::string cupsQueueState(const std::string& queue) {
  // From the list, not cupsGetNamedDest: that one looks further on the
  // default connection, which has no time-out.
  CupsDests all;
  cups_dest_t* dest = cupsGetDest(queue.c_str(), nullptr, all.count, all.dests);
  if (!dest && !all.answered) return fmt::sprintf("打印服务没有回答：%s", cupsLastErrorString());
  if (!dest) return fmt::sprintf("打印队列<%s>不存在", queue);
  const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
  const char* reasons = cupsGetOption("printer-state-reasons", dest->num_options, dest->options);
  std::string text = !state ? "状态未知" : std::string(state) == "5" ? "已暂停" : std::string(state) == "4" ? "正在打印" : "空闲";
  if (reasons && std::string(reasons) != "none") text += fmt::sprintf("（%s）", reasons);
  return text;
}

std::vector<std::string> cupsQueueNames() {
  CupsDests all;
  std::vector<std::string> names;
  for (int i = 0; i < all.count; ++i) names.emplace_back(all.dests[i].name);
  return names;
}

}  // namespace tulka::pos
