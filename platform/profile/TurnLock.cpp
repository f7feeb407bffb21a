#include "TurnLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <utility>

namespace tulka::profile {
namespace {

constexpr off_t kCounterByte = 0;
constexpr off_t kMainByte = 1;
constexpr off_t kFirstTicketByte = 16;
constexpr auto kPoll = std::chrono::milliseconds(1);

using Clock = std::chrono::steady_clock;

struct flock range(short type, off_t start, off_t length) {
  struct flock l{};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = length;
  return l;  // l_pid stays 0, as open file description locks require
}

bool tryLock(int fd, off_t start, off_t length = 1) {
  struct flock l = range(F_WRLCK, start, length);
  return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

void unlock(int fd, off_t start) {
  struct flock l = range(F_UNLCK, start, 1);
  (void)fcntl(fd, F_OFD_SETLK, &l);
}

// Whether another writer holds any byte of [start, start + length).
bool heldByOthers(int fd, off_t start, off_t length) {
  if (length <= 0) return false;
  struct flock l = range(F_WRLCK, start, length);
  return fcntl(fd, F_OFD_GETLK, &l) != 0 || l.l_type != F_UNLCK;
}

Status busy(const std::string& path) { return Status::error(path + ": other writers kept their turns too long", Errno{EBUSY}); }

// Polls `done` until it holds or the deadline passes. Polling, not blocking:
// a blocked fcntl has no time-out of its own.
template <typename Done>
bool pollUntil(Clock::time_point deadline, Done done) {
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Draws the next ticket under the counter lock and holds its byte.
Result<uint64_t> drawTicket(int fd, const std::string& path, Clock::time_point deadline) {
  if (!pollUntil(deadline, [&] { return tryLock(fd, kCounterByte); })) return busy(path);
  for (;;) {
    uint64_t next = 0;
    unsigned char bytes[8] = {};
    ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    if (n == static_cast<ssize_t>(sizeof bytes))
      for (int i = 7; i >= 0; --i) next = next << 8 | bytes[i];
    uint64_t after = next + 1;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(after);
      after >>= 8;
    }
    if (pwrite(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      Status s = Status::fromErrno(errno, path);
      unlock(fd, kCounterByte);
      return s;
    }
    // Held already only when the counter was reset under a live writer; the
    // next number is then free.
    if (tryLock(fd, kFirstTicketByte + static_cast<off_t>(next))) {
      unlock(fd, kCounterByte);
      return next;
    }
  }
}

bool sameFile(int fd, int folder, const std::string& name) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Result<TurnLock> TurnLock::take(int folder, const std::string& lockFile, std::chrono::milliseconds wait,
                                const std::function<void()>& queued) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    int fd = openat(folder, lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Status::fromErrno(errno, lockFile);
    TurnLock lock(fd);
    auto ticket = drawTicket(fd, lockFile, deadline);
    if (!ticket) return ticket.status();
    if (queued) queued();
    const off_t mine = kFirstTicketByte + static_cast<off_t>(*ticket);
    // The main lock is the one that excludes; the tickets only give the order.
    if (!pollUntil(deadline, [&] { return !heldByOthers(fd, kFirstTicketByte, mine - kFirstTicketByte); }) ||
        !pollUntil(deadline, [&] { return tryLock(fd, kMainByte); }))
      return busy(lockFile);
    // A lock file removed and made anew meanwhile is not the one others lock.
    if (sameFile(fd, folder, lockFile)) return lock;
  }
}

TurnLock::TurnLock(TurnLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TurnLock::~TurnLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tulka::profile
