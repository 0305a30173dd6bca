// Traps to the two targets in a network namespace of the test's own: a
// trap the system refuses to send (its target not reachable yet, as while
// the link comes up at start) goes out once it can, and only once, while
// the other target's trap goes at once and once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/ipv6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/params.h"
#include "net/own_netns.h"
#include "net/socket.h"
#include "net/utils.h"
#include "snmp/device_root_fixture.h"
#include "snmp/trap.h"

namespace {

constexpr int kWaitMs = 100;
constexpr int kTriesMax = 300;  // 30 s of waits, for a loaded machine

// A trap receiver on port 162 of every address of the family.
class Receiver {
public:
  explicit Receiver(int family) : fd_(socket(family, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in a4 = {};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(kTrapPort);
    sockaddr_in6 a6 = {};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(kTrapPort);
    int on = 1;
    if (family == AF_INET6) setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    bound_ = fd_ >= 0 && (family == AF_INET6 ? bind(fd_, reinterpret_cast<sockaddr*>(&a6), sizeof a6)
                                             : bind(fd_, reinterpret_cast<sockaddr*>(&a4), sizeof a4)) == 0;
  }
  ~Receiver() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // The next datagram's bytes as text, or "" when none came in wait_ms.
  std::string next(int wait_ms) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return "";
    char b[kSnmpMessageSize];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    return n > 0 ? std::string(b, static_cast<size_t>(n)) : "";
  }

private:
  int fd_;
  bool bound_ = false;
};

bool add_loopback_ipv6(const char* text) {
  in6_ifreq req = {};
  inet_pton(AF_INET6, text, &req.ifr6_addr);
  req.ifr6_prefixlen = 128;
  req.ifr6_ifindex = if_get_index("lo");
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  bool ok = fd >= 0 && ioctl(fd, SIOCSIFADDR, &req) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

class Trap : public SnmpDeviceRootTest {
protected:
  void SetUp() override {
    if (!enter_own_netns()) GTEST_SKIP() << "no network namespace (needs root)";
  }
};

TEST_F(Trap, RefusedSendGoesOutOnceTheTargetIsReachable) {
  Receiver v4(AF_INET), v6(AF_INET6);
  ASSERT_TRUE(v4.bound() && v6.bound());
  ASSERT_EQ(params_set("nf_trap_ip1", "127.0.0.1", 1), 0);
  ASSERT_EQ(params_set("nf_trap_ip2", "fd00:5::1", 1), 0);
  ASSERT_EQ(params_set("nf_trap_com2", "v6traps", 1), 0);
  static SnmpMessage m;
  Socket agent;
  m.socket = &agent;
  // No route to fd00:5::1 yet: the system refuses that send.
  snmp_send_trap(&m, kTrapColdStart);
  std::string first = v4.next(kWaitMs * kTriesMax);
  EXPECT_NE(first.find("public"), std::string::npos) << "the IPv4 target's cold start did not go at once";
  EXPECT_NE(snmp_owed_trap_wait(), 0) << "the refused trap is not owed";

  ASSERT_TRUE(add_loopback_ipv6("fd00:5::1"));
  std::string owed;
  for (int i = 0; i < kTriesMax && owed.empty(); ++i) {
    snmp_send_owed_traps();
    owed = v6.next(kWaitMs);
  }
  EXPECT_NE(owed.find("v6traps"), std::string::npos) << "the refused trap never went out";
  EXPECT_EQ(snmp_owed_trap_wait(), 0) << "a trap that went out is still owed";
  snmp_send_owed_traps();
  EXPECT_EQ(v6.next(kWaitMs), "") << "the trap went out twice";
  EXPECT_EQ(v4.next(kWaitMs), "") << "the IPv4 target's trap went out twice";
}

}  // namespace
