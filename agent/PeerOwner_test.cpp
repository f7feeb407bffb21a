#include "agent/PeerOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

using namespace tulka::agent;

namespace {

// A loopback connection made here: the listener's family and address, the
// client's family and the address it connects to.
struct Connection {
  int server = -1, client = -1;
  sockaddr_storage local{}, peer{};  // as the server's end sees them
  Connection(int listenFamily, const char* listenAt, int clientFamily, const char* connectTo) {
    int listener = socket(listenFamily, SOCK_STREAM, 0);
    sockaddr_storage at{};
    socklen_t size = fill(at, listenFamily, listenAt, 0);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), size), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    size = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
    uint16_t port = listenFamily == AF_INET ? reinterpret_cast<sockaddr_in&>(at).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(at).sin6_port;
    client = socket(clientFamily, SOCK_STREAM, 0);
    sockaddr_storage to{};
    size = fill(to, clientFamily, connectTo, port);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), size), 0) << connectTo;
    server = accept(listener, nullptr, nullptr);
    close(listener);
    size = sizeof local;
    getsockname(server, reinterpret_cast<sockaddr*>(&local), &size);
    size = sizeof peer;
    getpeername(server, reinterpret_cast<sockaddr*>(&peer), &size);
  }
  ~Connection() {
    close(server);
    if (client >= 0) close(client);
  }
  static socklen_t fill(sockaddr_storage& s, int family, const char* address, uint16_t port) {
    if (family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(s);
      a.sin_family = AF_INET;
      a.sin_port = port;
      inet_pton(AF_INET, address, &a.sin_addr);
      return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_port = port;
    inet_pton(AF_INET6, address, &a.sin6_addr);
    return sizeof a;
  }
  PeerOwner owner() const {
    return lookUpPeerOwner(reinterpret_cast<const sockaddr*>(&local), reinterpret_cast<const sockaddr*>(&peer));
  }
};

TEST(PeerOwner, ByTheSocketAtTheOtherEnd) {
  struct Case {
    int listenFamily;
    const char* listenAt;
    int clientFamily;
    const char* connectTo;
  } cases[] = {
      {AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
      {AF_INET6, "::1", AF_INET6, "::1"},
      {AF_INET, "127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},  // a dual-stack client
      {AF_INET6, "::", AF_INET, "127.0.0.1"},                // a dual-stack server
  };
  for (const Case& c : cases) {
    Connection connection(c.listenFamily, c.listenAt, c.clientFamily, c.connectTo);
    PeerOwner owner = connection.owner();
    EXPECT_TRUE(owner.known) << c.connectTo << ": " << owner.failure;
    EXPECT_EQ(owner.uid, getuid()) << c.connectTo;
  }
}

TEST(PeerOwner, SaysWhyItIsNotKnown) {
  Connection connection(AF_INET, "127.0.0.1", AF_INET, "127.0.0.1");
  linger abort{1, 0};  // gone at once, not in TIME-WAIT
  setsockopt(connection.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(connection.client);
  connection.client = -1;
  PeerOwner owner = connection.owner();
  EXPECT_FALSE(owner.known);
  EXPECT_NE(owner.failure.find("no socket at the other end"), std::string::npos) << owner.failure;
  sockaddr local{};
  local.sa_family = AF_UNIX;
  EXPECT_EQ(lookUpPeerOwner(&local, &local).failure, "not a TCP/IP connection");
}

}  // namespace
