// Socket-address text.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "net/socket.h"
#include "net/utils.h"

namespace {

sockaddr_storage address(const char* text, int port) {
  sockaddr_storage s = {};
  if (strchr(text, ':')) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, text, &a->sin6_addr);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, text, &a->sin_addr);
  }
  return s;
}

}  // namespace

TEST(SockNtop, IPv4MappedAndTrueIPv6Addresses) {
  struct Case {
    const char* address;
    int port;
    int with_port;
    const char* text;
  } cases[] = {
      {"::ffff:192.168.1.5", 515, 1, "192.168.1.5:515"},
      {"fe80::1", 80, 1, "fe80::1.80"},
      {"10.0.0.1", 9100, 1, "10.0.0.1:9100"},
      {"10.0.0.1", 9100, 0, "10.0.0.1"},
      {"::1", 631, 1, "::1.631"},
      {"::10.1.2.3", 21, 0, "10.1.2.3"},
  };
  for (const Case& c : cases) {
    sockaddr_storage s = address(c.address, c.port);
    EXPECT_STREQ(sock_ntop(reinterpret_cast<sockaddr*>(&s), c.with_port), c.text) << c.address;
  }
}

TEST(SockNtop, PeerIpv4OfAMappedPeer) {
  Socket s;
  sockaddr_storage peer = address("::ffff:192.0.2.7", 1234);
  s.set_peer_addr(reinterpret_cast<sockaddr*>(&peer), sizeof(sockaddr_in6));
  uint32_t v4 = 0;
  EXPECT_EQ(s.peer_ipv4(&v4), 1);
  EXPECT_EQ(v4, inet_addr("192.0.2.7"));
}
