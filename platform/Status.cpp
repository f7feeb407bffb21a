#include "Status.h"

#include <cstring>

namespace tulka {

Status Status::fromErrno(int err, const std::string& what) {
  std::string text = std::strerror(err);
  return Status::error(what.empty() ? text : what + ": " + text, err);
}

}  // namespace tulka
