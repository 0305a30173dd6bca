// Interface and address utilities.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>  // the system header; "net/if.h" is ours
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "net/socket.h"
#include "net/utils.h"
#include "platform/paths.h"

namespace {

// The result of inet_pton is not checked, so the text has to be valid IPv6; an IPv4 address goes
// in as "::ffff:a.b.c.d". The port comes in host order and is stored in network order.
sockaddr_in6 inet6(const char* text, int port) {
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

struct NtopCase {
  const char* address;
  int port;
  int with_port;
  const char* text;
};

TEST(Utils, SockNtop) {
  const NtopCase cases[] = {
      {"::ffff:192.168.1.5", 515, 1, "192.168.1.5:515"},
      {"::ffff:192.168.1.5", 515, 0, "192.168.1.5"},
      {"fe80::1", 80, 1, "fe80::1.80"},
      {"::10.0.0.1", 9100, 1, "10.0.0.1:9100"},  // IPv4-compatible
      {"::1", 631, 1, "::1.631"},
      {"::", 0, 0, "::"},
  };
  for (const NtopCase& c : cases) {
    sockaddr_in6 a = inet6(c.address, c.port);
    EXPECT_STREQ(sock_ntop(reinterpret_cast<sockaddr*>(&a), c.with_port), c.text) << c.address;
  }
  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(21);
  inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
  EXPECT_STREQ(sock_ntop(reinterpret_cast<sockaddr*>(&v4), 1), "10.1.2.3:21");
  EXPECT_STREQ(sock_ntop(reinterpret_cast<sockaddr*>(&v4), 0), "10.1.2.3");

  // For an unknown family the result is an empty string, not null; EXPECT_STREQ tells the two
  // apart. In the message, 1 is AF_UNIX, 2 AF_INET and 10 AF_INET6, the Linux values.
  sockaddr unix_family = {};
  unix_family.sa_family = AF_UNIX;
  testing::internal::CaptureStderr();
  EXPECT_STREQ(sock_ntop(&unix_family, 1), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sock_ntop error: no family:1 (known:2,10)\n");
}

TEST(Utils, SockAddrCopyAndPort) {
  sockaddr_in6 a = inet6("fe80::2", 443);
  sockaddr_storage copy = {};
  sock_addr_copy(reinterpret_cast<sockaddr*>(&copy), reinterpret_cast<sockaddr*>(&a));
  // The whole sockaddr_in6 is compared: its address lies at bytes 8 to 23, so a copy of just
  // sizeof(sockaddr), 16 bytes, would lose the final 2 of fe80::2.
  EXPECT_EQ(memcmp(&copy, &a, sizeof a), 0);
  // The port is returned in network order, as stored. An unknown family gives -1, which no 16-bit
  // port can equal.
  EXPECT_EQ(sock_addr_port(reinterpret_cast<sockaddr*>(&copy)), htons(443));
  sockaddr other = {};
  other.sa_family = AF_UNIX;
  EXPECT_EQ(sock_addr_port(&other), -1);
}

TEST(Utils, Ipv4TextUsesFourBuffersInTurn) {
  const uint8_t a[] = {10, 0, 0, 1};
  // The second argument pads each number to three digits. The result points into a shared buffer
  // that a later call overwrites, so it has to be used or copied before four more calls are made.
  const char* first = ipv4_text(a, 1);
  EXPECT_STREQ(first, "010.000.000.001");
  const char* second = ipv4_text(a, 0);
  EXPECT_STREQ(second, "10.0.0.1");
  ipv4_text(a, 0);
  ipv4_text(a, 0);
  EXPECT_STREQ(first, "010.000.000.001");  // still intact after four calls
  // EXPECT_EQ on two char pointers compares the addresses, not the texts.
  EXPECT_EQ(ipv4_text(a, 0), first);        // the fifth reuses the first buffer
  const uint8_t b[] = {255, 255, 255, 255};
  EXPECT_STREQ(ipv4_text(b, 1), "255.255.255.255");
}

TEST(Utils, LinkLocalCandidates) {
  const uint8_t mac[] = {0x02, 0x51, 0x56, 0x80, 0xFF, 0x01};
  std::set<uint32_t> seen;
  // Zero is no link-local address, so the first round's comparison with it passes.
  uint32_t previous = 0;
  for (int i = 0; i < 50; ++i) {
    uint32_t candidate;
    linklocal_from_mac(mac, &candidate);
    EXPECT_TRUE(is_linklocal(candidate));
    // Candidates come in network order; the octets are picked out after the conversion. Keeping
    // the third within 1 to 253 avoids 169.254.0.x and 169.254.255.x, which are reserved.
    uint32_t host = ntohl(candidate);
    EXPECT_GE((host >> 8) & 0xFF, 1u);
    EXPECT_LE((host >> 8) & 0xFF, 253u);
    EXPECT_GE(host & 0xFF, 1u);
    EXPECT_LE(host & 0xFF, 253u);
    EXPECT_NE(candidate, previous);
    previous = candidate;
    seen.insert(candidate);
  }
  // Neighbouring candidates must differ, but a later repeat is tolerated: 41 distinct values out
  // of 50 are enough.
  EXPECT_GT(seen.size(), 40u);
  EXPECT_FALSE(is_linklocal(htonl(0x0A010101)));
  EXPECT_TRUE(is_linklocal(htonl(0xA9FE0102)));
}

TEST(Utils, InterfaceRequests) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  short flags = 0;
  ASSERT_EQ(if_get_flags(fd, "lo", &flags), 0);
  EXPECT_TRUE(flags & IFF_LOOPBACK);

  testing::internal::CaptureStderr();
  EXPECT_EQ(if_get_flags(fd, "nosuchif0", &flags), -1);
  std::string err = testing::internal::GetCapturedStderr();
  // Just the start of the message is compared, as the system's error text follows it.
  EXPECT_EQ(err.rfind("        if(  82) ioctl(" + std::to_string(fd) + "SIOCGIFFLAGS): ", 0), 0u) << err;

  // The loopback address is no link-local address: no route, result 1.
  testing::internal::CaptureStderr();
  EXPECT_EQ(SetLinkLocal(fd, "lo"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "        if( 614) SetLinkLocal stopped with non valid link local address/family:7f000001/2.\n");
  close(fd);
}

TEST(Utils, HostIsSet) {
  HostParam host;
  EXPECT_EQ(host_is_set(&host), 0);
  host.name = "";
  EXPECT_EQ(host_is_set(&host), 0);
  host.name = "10.0.0.25";
  EXPECT_EQ(host_is_set(&host), 1);
  host.name = "fe80::5";
  EXPECT_EQ(host_is_set(&host), 1);
  // The check also fills in the host: an IPv6 literal sets the ipv6 flag.
  EXPECT_EQ(host.ipv6, 1);
  HostParam named;
  named.name = "mail.example.org";
  EXPECT_EQ(host_is_set(&named), 0);  // no resolver for names yet
  host_set_resolver([](const char*, uint8_t* address) {
    memcpy(address, "\x0a\x00\x00\x09", 4);
    return 1;
  });
  EXPECT_EQ(host_is_set(&named), 1);
  // The resolver is global; clearing it keeps it out of other tests.
  host_set_resolver(nullptr);
}

TEST(Utils, WriteTextFile) {
  char templ[] = "/tmp/utils.XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  setenv("PLATFORM_ROOT", templ, 1);
  // The new root takes effect with the reload, so this follows setenv; the end of the test undoes
  // both in the same order.
  platform_root_reload();
  std::filesystem::create_directories(std::string(templ) + "/etc");
  EXPECT_EQ(write_text_file("/etc/psk.txt", "peer key\n", 0600), 1);
  std::string file = std::string(templ) + "/etc/psk.txt";
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "peer key\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  testing::internal::CaptureStderr();
  // Missing parent directories are not created: the call returns 0 and names the path on stderr.
  EXPECT_EQ(write_text_file("/missing/dir/file", "x", 0644), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("/missing/dir/file"), std::string::npos);
  std::filesystem::remove_all(templ);
  unsetenv("PLATFORM_ROOT");
  platform_root_reload();
}

}  // namespace

TEST(Utils, PeerIpv4OfEachFamily) {
  struct Case {
    const char* address;
    bool has_ipv4;
    const char* ipv4;
  } cases[] = {
      {"192.0.2.7", true, "192.0.2.7"},
      {"::ffff:192.0.2.7", true, "192.0.2.7"},
      {"2001:db8::7", false, nullptr},
      {"::1", false, nullptr},
  };
  for (const Case& c : cases) {
    sockaddr_storage peer = {};
    socklen_t size = sizeof(sockaddr_in);
    if (strchr(c.address, ':')) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&peer);
      sin6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, c.address, &sin6->sin6_addr);
      size = sizeof *sin6;
    } else {
      auto* sin = reinterpret_cast<sockaddr_in*>(&peer);
      sin->sin_family = AF_INET;
      inet_pton(AF_INET, c.address, &sin->sin_addr);
    }
    Socket s;
    s.set_peer_addr(reinterpret_cast<sockaddr*>(&peer), size);
    uint32_t v4 = 0;
    EXPECT_EQ(s.peer_ipv4(&v4), c.has_ipv4) << c.address;
    // Cases without IPv4 hold a null text, which inet_addr must not get.
    if (c.has_ipv4) {
      EXPECT_EQ(v4, inet_addr(c.ipv4)) << c.address;
    }
  }
}
