#include "Status.h"

#include <cstring>
#include <stdexcept>

namespace tulka {

Status Status::fromErrno(int err, const std::string& what) {
  std::string text = std::strerror(err);
  return Status::error(what.empty() ? text : what + ": " + text, Errno{err});
}

void readOfFailedResult(const Status& status) {
  throw std::logic_error("the value of a failed result was read: " + status.message());
}

void resultOfOkStatus() { throw std::logic_error("a result was made of a status that did not fail"); }

}  // namespace tulka
