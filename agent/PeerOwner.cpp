#include "PeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace tulka::agent {

namespace {

struct Endpoint {
  in6_addr address{};  // IPv4 as ::ffff:a.b.c.d
  uint16_t port = 0;   // network order
};

std::optional<Endpoint> endpoint(const sockaddr* a) {
  Endpoint e;
  if (a->sa_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
    e.address.s6_addr[10] = e.address.s6_addr[11] = 0xff;
    std::memcpy(&e.address.s6_addr[12], &v4->sin_addr, 4);
    e.port = v4->sin_port;
  } else if (a->sa_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    e.address = v6->sin6_addr;
    e.port = v6->sin6_port;
  } else {
    return std::nullopt;
  }
  return e;
}

bool mapped(const in6_addr& a) { return IN6_IS_ADDR_V4MAPPED(&a); }

// The owner of the socket whose own end is `self` and whose other end is
// `other`, asked of the sockets of `family`: 0 found, else an errno.
int ask(int family, const Endpoint& self, const Endpoint& other, uid_t& uid) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return errno;
  timeval wait{1, 0};  // the kernel answers at once; never hang a handshake on it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  inet_diag_req_v2& r = message.request;
  r.sdiag_family = uint8_t(family);
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  r.id.idiag_sport = self.port;
  r.id.idiag_dport = other.port;
  r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (family == AF_INET) {
    std::memcpy(&r.id.idiag_src[0], &self.address.s6_addr[12], 4);
    std::memcpy(&r.id.idiag_dst[0], &other.address.s6_addr[12], 4);
  } else {
    std::memcpy(r.id.idiag_src, &self.address, 16);
    std::memcpy(r.id.idiag_dst, &other.address, 16);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int result = ENOENT;
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    result = errno;
  } else {
    // The answer to a request for one socket is one message.
    alignas(nlmsghdr) char buffer[1024];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    auto* h = reinterpret_cast<nlmsghdr*>(buffer);
    if (n < 0) {
      result = errno;
    } else if (n < ssize_t(sizeof(nlmsghdr)) || h->nlmsg_len > size_t(n)) {
      result = EBADMSG;
    } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
      int e = static_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
      result = e ? -e : ENOENT;
    } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      uid = static_cast<inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
      result = 0;
    } else {
      result = EBADMSG;
    }
  }
  close(fd);
  return result;
}

}  // namespace

PeerOwner lookUpPeerOwner(const sockaddr* local, const sockaddr* peer) {
  PeerOwner owner;
  auto here = endpoint(local), there = endpoint(peer);
  if (!here || !there) {
    owner.failure = "not a TCP/IP connection";
    return owner;
  }
  // The peer's socket has the peer's end as its own. An IPv4 peer may hold
  // an IPv6 socket with the mapped address: the kernel finds that one by
  // the IPv4 addresses too, and asked as IPv6 otherwise.
  int error;
  if (mapped(there->address) && mapped(here->address)) {
    error = ask(AF_INET, *there, *here, owner.uid);
    if (error == ENOENT) error = ask(AF_INET6, *there, *here, owner.uid);
  } else {
    error = ask(AF_INET6, *there, *here, owner.uid);
  }
  owner.known = error == 0;
  if (error == ENOENT)
    owner.failure = "the kernel knows no socket at the other end: it closed, or is in another network namespace";
  else if (error)
    owner.failure = std::string("socket diagnostics failed: ") + std::strerror(error);
  return owner;
}

}  // namespace tulka::agent
