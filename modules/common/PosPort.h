// The links a module reaches its devices through, named by one setting:
//   serial:/dev/ttyUSB0?baud=9600&parity=none&flow=none   a serial port (termios)
//   file:/dev/usb/lp0                                      a device file (USB printer class)
//   tcp:127.0.0.1:9100                                     a network printer's raw port
//   cups:QUEUE                                             a CUPS queue, sent raw
// Every wait is bounded: a device that stops answering ends the call with an
// error that says how far the bytes got. The bound is on silence: a slow
// device (9600 baud, 960 bytes a second) takes a job for as long as it keeps
// taking bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/com/Exception.h"

namespace tulka::pos {

struct PortSettings {
  std::string kind;  // "serial", "file", "tcp", "cups"
  std::string target;  // device path, host:port or queue
  int baud = 9600;
  char parity = 'n';  // 'n', 'e', 'o'
  std::string flow = "none";  // "none", "rtscts", "xonxoff"
  int timeoutMs = 3000;  // longest silence of a write, longest wait for an answer
  std::string document = "application/vnd.cups-raw";  // what a CUPS job holds
};
PortSettings parsePort(const std::string& setting, int timeoutMs = 3000);

// A write the device stopped taking (no byte for the timeout): the first
// `taken` bytes reached it, the rest were dropped.
struct Stopped : tulka::com::Exception {
  Stopped(std::string message, size_t reached) : Exception(std::move(message)), taken(reached) {}
  size_t taken;
};

class Port {
 public:
  virtual ~Port() = default;
  // Sends every byte or raises, naming how many were sent: Stopped when the
  // device stopped taking them.
  virtual void write(const std::string& bytes) = 0;
  // Up to `count` answer bytes within the port's timeout; fewer (none) when
  // the device says nothing in time. A CUPS queue gives none: one-way.
  virtual std::string read(size_t count) = 0;
  // Drops what the device sent before it was asked (a late answer, an
  // automatic status), so that the next answer read is the one asked for.
  virtual void discardInput() {}
  // Finishes the job (a CUPS job is submitted here).
  virtual void close() {}
  const PortSettings& settings() const { return settings_; }

 protected:
  explicit Port(PortSettings s) : settings_(std::move(s)) {}
  PortSettings settings_;
};

std::unique_ptr<Port> openPort(const PortSettings& settings);

// Why a device cannot be opened, in words a shop's staff can act on: absent,
// busy, or not permitted (with the group that grants access and whether the
// user belongs to it).
std::string explainOpenFailure(const std::string& path, int err);
// The same from the facts alone (tests): the device's group name and whether
// the process is in it.
std::string explainOpenFailure(const std::string& path, int err, const std::string& group, bool member,
                               const std::string& user);

// How long asking the print server may wait for an answer.
inline constexpr int kCupsQueryMs = 3000;
// The state of a CUPS queue in words ("空闲", "已暂停：...", "正在打印").
std::string cupsQueueState(const std::string& queue);
// The print server's queues (none when it cannot be asked in time).
std::vector<std::string> cupsQueueNames();

}  // namespace tulka::pos
