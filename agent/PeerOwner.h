// Who runs the program at the other end of a TCP connection on this machine:
// loopback is shared by every user, and what a request says about its sender
// is only what the sender says. The kernel names the owner of the peer's
// socket (netlink sock_diag, that one socket by the connection's addresses
// and ports), for IPv4, IPv6 and IPv4 on a dual-stack socket (::ffff:a.b.c.d).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace tulka::agent {

struct PeerOwner {
  bool known = false;
  uid_t uid = 0;
  std::string failure;  // why the owner is not known
};

// `local` and `peer` as this end sees the connection (getsockname, getpeername).
PeerOwner lookUpPeerOwner(const sockaddr* local, const sockaddr* peer);

}  // namespace tulka::agent
