// DHCP replies as the client reads them, the datagram it sends before it
// has an address, and when the client sends its DISCOVERs and its renewal
// REQUESTs while no server answers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/params.h"
#include "core/start_options.h"
#include "net/address.h"
#include "net/arp.h"
#include "net/if.h"
#include "net/ipv4.h"
#include "net/own_netns.h"
#include "net/socket.h"
#include "print/print_fixture.h"
#include "services/address/dhcp.h"
#include "services/address/dhcp_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t kMac[6] = {0x02, 0x51, 0x56, 0, 0, 1};
constexpr uint32_t kXid = 0x01020304;

// A reply to our xid with the given option bytes (no end option added).
Bytes reply(const Bytes& options) {
  Bytes m(kBootpMessageSize);
  dhcp_message_init(m.data(), kXid, kMac);
  m.resize(kBootpOptionsOffset);
  m[0] = 2;
  const uint8_t yiaddr[4] = {192, 0, 2, 50};
  memcpy(m.data() + kBootpYiaddr, yiaddr, 4);
  m.insert(m.end(), options.begin(), options.end());
  return m;
}
Bytes option32(uint8_t code, uint32_t v) {
  return {code, 4, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
DhcpLease read(const Bytes& m) {
  DhcpLease l;
  dhcp_read_lease(m.data(), static_cast<int>(m.size()), &l);
  return l;
}
std::string text(uint32_t a) { return inet_ntoa(in_addr{a}); }

TEST(DhcpReply, OnlyRepliesToOurExchangeMatch) {
  Bytes good = reply({255});
  EXPECT_TRUE(dhcp_reply_matches(good.data(), static_cast<int>(good.size()), kXid, kMac));
  struct {
    const char* what;
    int at;
    int length;
  } cases[] = {{"request, not reply", 0, 0}, {"another xid", kBootpXid + 3, 0}, {"another MAC", kBootpChaddr + 5, 0},
               {"no cookie", kBootpCookie, 0}, {"cut before the cookie ends", -1, kBootpCookie + 3}};
  for (const auto& c : cases) {
    Bytes m = good;
    if (c.at >= 0) m[c.at] ^= 0x7;
    int length = c.length ? c.length : static_cast<int>(m.size());
    EXPECT_FALSE(dhcp_reply_matches(m.data(), length, kXid, kMac)) << c.what;
  }
}

TEST(DhcpReply, OptionsFeedTheLease) {
  Bytes name = {12, 100};
  name.insert(name.end(), 100, 'n');
  Bytes m = reply(join({{53, 1, 5}, option32(54, 0xC0000201), option32(1, 0xFFFFFF00), {3, 8, 192, 0, 2, 1, 192, 0, 2, 2},
                        {6, 8, 192, 0, 2, 3, 192, 0, 2, 4}, name, {15, 4, 't', 'e', 's', 't'}, option32(42, 0xC0000205),
                        option32(69, 0xC0000206), option32(2, static_cast<uint32_t>(-5 * 3600 - 1800)),
                        option32(51, 3600), {0, 0}, {255}, {1, 4, 1, 1, 1, 1}}));
  DhcpLease l = read(m);
  EXPECT_EQ(l.message_type, kDhcpAck);
  EXPECT_EQ(text(l.offered), "192.0.2.50");
  EXPECT_EQ(text(l.server), "192.0.2.1");
  EXPECT_EQ(text(l.mask), "255.255.255.0");  // options after the end are not read
  EXPECT_EQ(text(l.router), "192.0.2.1");
  EXPECT_EQ(l.dns_count, 2);
  EXPECT_EQ(text(l.dns[1]), "192.0.2.4");
  EXPECT_EQ(std::string(l.host_name), std::string(63, 'n'));
  EXPECT_STREQ(l.domain, "test");
  EXPECT_EQ(text(l.ntp), "192.0.2.5");
  EXPECT_EQ(text(l.smtp), "192.0.2.6");
  EXPECT_EQ(l.time_offset, -5 * 3600 - 1800);
  EXPECT_EQ(l.lease, 3600u);
  EXPECT_EQ(l.t1, 1800u);
  EXPECT_EQ(l.t2, 3150u);
  EXPECT_EQ(dhcp_message_type(m.data(), static_cast<int>(m.size())), kDhcpAck);
}

// A server short of room puts options into the file and sname fields and
// says so with option 52; without it those fields are names, not options.
TEST(DhcpReply, OverloadedFileAndSnameFieldsAreRead) {
  struct {
    const char* what;
    uint8_t overload;
    bool file, sname;
  } cases[] = {{"file", 1, true, false}, {"sname", 2, false, true}, {"both", 3, true, true}, {"none", 0, false, false}};
  for (const auto& c : cases) {
    Bytes m = reply(c.overload ? Bytes{53, 1, 5, 52, 1, c.overload, 255} : Bytes{53, 1, 5, 255});
    Bytes file = join({{3, 4, 192, 0, 2, 1}, option32(51, 600), {255}});
    Bytes sname = {6, 4, 192, 0, 2, 3, 15, 4, 't', 'e', 's', 't', 255};
    std::copy(file.begin(), file.end(), m.begin() + kBootpFile);
    std::copy(sname.begin(), sname.end(), m.begin() + kBootpSname);
    DhcpLease l = read(m);
    EXPECT_EQ(l.message_type, kDhcpAck) << c.what;
    EXPECT_EQ(l.router != 0, c.file) << c.what;
    EXPECT_EQ(l.lease, c.file ? 600u : 0u) << c.what;
    EXPECT_EQ(l.dns_count, c.sname ? 1 : 0) << c.what;
    EXPECT_STREQ(l.domain, c.sname ? "test" : "") << c.what;
  }
}

TEST(DhcpReply, MalformedOptionsAreBoundedAndIgnored) {
  struct {
    const char* what;
    Bytes options;
  } cases[] = {
      {"mask of 3 bytes", {1, 3, 255, 255, 255, 3, 4, 192, 0, 2, 1}},
      {"mask of 5 bytes", {1, 5, 255, 255, 255, 0, 0, 3, 4, 192, 0, 2, 1}},
      {"router list of 6 bytes", {3, 6, 1, 2, 3, 4, 5, 6}},
      {"length past the end", {1, 200, 255, 255}},
      {"code without a length", {1}},
  };
  for (const auto& c : cases) {
    DhcpLease l = read(reply(c.options));
    EXPECT_EQ(l.mask, 0u) << c.what;
    EXPECT_EQ(l.router == 0 || text(l.router) == "192.0.2.1", true) << c.what;
    EXPECT_EQ(text(l.offered), "192.0.2.50") << c.what;
  }
  EXPECT_EQ(read(reply({})).message_type, 0);  // a BOOTP reply
  Bytes cut = reply({53, 1, 2});
  EXPECT_EQ(dhcp_message_type(cut.data(), kBootpOptionsOffset + 2), 0);
}

TEST(DhcpReply, RenewalTimesStayWithinTheLease) {
  struct {
    const char* what;
    Bytes options;
    uint32_t lease, t1, t2;
  } cases[] = {
      {"infinite: no renewal", option32(51, 0xFFFFFFFF), 0, 0, 0},
      {"0 s: a minute, not infinite", option32(51, 0), 60, 30, 52},
      {"2^32 - 2 is cut", option32(51, 0xFFFFFFFE), 0x2000000, 0x1000000, 0x1C00000},
      {"T1 and T2 before the lease win", join({option32(58, 100), option32(59, 200), option32(51, 1000)}), 1000, 100, 200},
      {"T2 beyond the lease", join({option32(51, 1000), option32(59, 5000)}), 1000, 500, 875},
      {"T1 beyond T2", join({option32(51, 1000), option32(58, 900), option32(59, 800)}), 1000, 500, 800},
      {"T1 and T2 without a lease", join({option32(58, 10), option32(59, 20)}), 0, 0, 0},
  };
  for (const auto& c : cases) {
    DhcpLease l = read(reply(c.options));
    EXPECT_EQ(l.lease, c.lease) << c.what;
    EXPECT_EQ(l.t1, c.t1) << c.what;
    EXPECT_EQ(l.t2, c.t2) << c.what;
  }
}

TEST(DhcpRequest, TheDatagramCarriesValidChecksumsAndFitsItsOptions) {
  uint8_t msg[kBootpMessageSize];
  dhcp_message_init(msg, kXid, kMac);
  DhcpOptionWriter w(msg);
  w.add_byte(53, kDhcpDiscover);
  Bytes big(255, 'x');
  for (int i = 0; i < 3; ++i) w.add(12, big.data(), 255);  // only one fits
  w.finish();
  EXPECT_EQ(msg[kBootpOptionsOffset + 3 + 2 + 255], 255);
  uint8_t d[kDhcpDatagramSize];
  dhcp_build_datagram(d, msg);
  EXPECT_EQ(ipv4_sum(d, kDhcpIpHeaderSize, 0), 0xffff);
  uint32_t pseudo = 0xffff + 0xffff + 17 + kDhcpUdpHeaderSize + kBootpMessageSize;
  EXPECT_EQ(ipv4_sum(d + kDhcpIpHeaderSize, kDhcpUdpHeaderSize + kBootpMessageSize, pseudo), 0xffff);
  EXPECT_EQ(memcmp(d + kDhcpIpHeaderSize + kDhcpUdpHeaderSize, msg, kBootpMessageSize), 0);
  const uint8_t odd[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(ipv4_sum(odd, 3, 0), 0x1234 + 0x5600);
}

// The client task on a fake clock, alone on the loopback interface of a
// network namespace of its own, where no server answers unless the test
// does; what it sends is caught as it leaves.
class DhcpClientTest : public PrintTest {
protected:
  // One message the client sent, as it went out.
  struct Sent {
    Ticks at;
    uint32_t to;  // IPv4 destination
    Bytes message;
    int type() const { return dhcp_message_type(message.data(), kBootpMessageSize); }
    bool broadcast_flag() const { return message[kBootpFlags] & 0x80; }
    int secs() const { return message[kBootpSecs] << 8 | message[kBootpSecs + 1]; }
    uint32_t xid() const {
      uint32_t x;
      memcpy(&x, message.data() + kBootpXid, 4);
      return x;
    }
    uint32_t ciaddr() const {
      uint32_t a;
      memcpy(&a, message.data() + kBootpCiaddr, 4);
      return a;
    }
  };

  void SetUp() override {
    PrintTest::SetUp();
    if (!enter_own_netns()) GTEST_SKIP() << "no network namespace (needs root)";
    step_hook = [] { socket_manager.poll(); };  // replies reach the client's UDP socket
    saved_if_ = start_options.wired_interface;
    start_options.wired_interface = "lo";
    param_values.ip_dhcp = 1;
    param_values.ip_bootp = 0;
    memset(param_values.ip_addr.b, 0, 4);
    memset(param_values.ip_bootp_addr.b, 0, 4);
    capture_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, htons(ETH_P_IP));
    ASSERT_GE(capture_, 0);
    sockaddr_ll at = {};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = if_get_index("lo");
    ASSERT_EQ(bind(capture_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  }
  void TearDown() override {
    if (capture_ >= 0) {
      // The task ends at the end of its wait; a bound client waits for T1
      // or a link change.
      param_values.ip_dhcp = 0;
      task_broadcast(EV_LINK_CHANGE);
      advance(kDhcpLastRetransmit + kDhcpRetransmitJitter + 1);
      close(capture_);
      if (server_ >= 0) close(server_);
      start_options.wired_interface = saved_if_;
    }
    step_hook = nullptr;
    PrintTest::TearDown();
  }
  // What the client sent to servers since the last look.
  std::vector<Sent> sent() {
    std::vector<Sent> all;
    uint8_t d[kDhcpDatagramSize];
    ssize_t n;
    while ((n = recv(capture_, d, sizeof d, 0)) > 0) {
      bool to_server = n == kDhcpDatagramSize && d[9] == 17 && d[kDhcpIpHeaderSize + 2] == 0 &&
                       d[kDhcpIpHeaderSize + 3] == kDhcpServerPort;
      const uint8_t* m = d + kDhcpIpHeaderSize + kDhcpUdpHeaderSize;
      // One message is seen twice on loopback, as it leaves and as it
      // comes back in; the next one differs (type, xid or secs).
      if (to_server && memcmp(m, last_, kBootpMessageSize) != 0) {
        uint32_t to;
        memcpy(&to, d + 16, 4);
        all.push_back({ticks_now(), to, Bytes(m, m + kBootpMessageSize)});
        memcpy(last_, m, kBootpMessageSize);
      }
    }
    return all;
  }
  // The first `count` messages the client sends within so many ticks.
  std::vector<Sent> sent_within(size_t count, Ticks within) {
    std::vector<Sent> all;
    for (Ticks t = 0; t < within && all.size() < count; ++t) {
      for (Sent& s : sent()) all.push_back(std::move(s));
      advance(1);
    }
    return all;
  }
  // The ticks at which the client sent its first `count` DISCOVERs.
  std::vector<Ticks> discover_times(size_t count, Ticks within) {
    std::vector<Ticks> at;
    for (const Sent& s : sent_within(count, within)) {
      EXPECT_EQ(s.type(), kDhcpDiscover);
      at.push_back(s.at);
    }
    return at;
  }
  // A restart that asks for the last lease (address) and is granted it with
  // these options: false when the client did not send its one REQUEST.
  bool bound_at_restart(uint32_t address, const Bytes& options) {
    memcpy(param_values.ip_bootp_addr.b, &address, 4);
    dhcp_start();
    run();
    std::vector<Sent> reboot = sent();
    if (reboot.size() != 1u) return false;
    granted(reboot[0], address, options);
    return true;
  }
  // The ACK of a REQUEST for address, taken once the address check found
  // no other host on it (none answers here).
  void granted(const Sent& request, uint32_t address, const Bytes& options) {
    deliver_frame(ack(request, address, options));
    for (Ticks t = 0; t <= kDhcpAddressCheck && device_address() != text(address); ++t) advance(1);
  }
  // The server's ACK of a request: the lease in options, for its xid and
  // hardware address.
  static Bytes ack(const Sent& request, uint32_t address, const Bytes& options) {
    Bytes m = request.message;
    m[kBootpOp] = 2;
    memcpy(m.data() + kBootpYiaddr, &address, 4);
    std::fill(m.begin() + kBootpOptionsOffset, m.end(), 0);
    std::copy(options.begin(), options.end(), m.begin() + kBootpOptionsOffset);
    return m;
  }
  // A reply as the frame layer hands it over before the client has an
  // address: the client's own datagram turned around (the ports swapped
  // leave both checksums as they are).
  static void deliver_frame(const Bytes& reply) {
    uint8_t d[kDhcpDatagramSize];
    dhcp_build_datagram(d, reply.data());
    std::swap_ranges(d + kDhcpIpHeaderSize, d + kDhcpIpHeaderSize + 2, d + kDhcpIpHeaderSize + 2);
    ip_input(nullptr, d, sizeof d);
    run();
  }
  // A reply from the server's address and port to the client's.
  void deliver_udp(const Bytes& reply, uint32_t server, uint32_t client) {
    if (server_ < 0) {
      server_ = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in at = {AF_INET, htons(kDhcpServerPort), {server}, {}};
      ASSERT_EQ(bind(server_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    }
    sockaddr_in to = {AF_INET, htons(kDhcpClientPort), {client}, {}};
    ASSERT_EQ(sendto(server_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(reply.size()));
    // Loopback may hand the datagram over a moment later: the client reads
    // it at this tick once it is queued.
    pollfd queued = {client_socket(), POLLIN, 0};
    ASSERT_EQ(poll(&queued, 1, 5000), 1);
    run();
  }
  // The client's UDP socket, the one on port 68.
  static int client_socket() {
    for (int fd = 0; fd < 1024; ++fd) {
      sockaddr_in at = {};
      socklen_t length = sizeof at;
      int type = 0;
      socklen_t type_length = sizeof type;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0 && at.sin_family == AF_INET &&
          at.sin_port == htons(kDhcpClientPort) && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 &&
          type == SOCK_DGRAM) {
        return fd;
      }
    }
    return -1;
  }
  // Option 50 of a message the client sent; 0 when absent.
  static uint32_t requested_address(const Sent& s) {
    for (size_t i = kBootpOptionsOffset; i + 1 < s.message.size() && s.message[i] != 255;) {
      if (s.message[i] == 0) {
        ++i;
        continue;
      }
      uint32_t a = 0;
      if (s.message[i] == 50 && s.message[i + 1] == 4 && i + 6 <= s.message.size()) memcpy(&a, &s.message[i + 2], 4);
      if (a) return a;
      i += 2 + s.message[i + 1];
    }
    return 0;
  }
  static std::string device_address() {
    uint32_t a;
    memcpy(&a, param_values.ip_addr.b, 4);
    return text(a);
  }
  int capture_ = -1;
  int server_ = -1;
  uint8_t last_[kBootpMessageSize] = {};
  const char* saved_if_ = nullptr;
};

TEST_F(DhcpClientTest, UnansweredDiscoversBackOffExponentiallyWithJitter) {
  dhcp_start();
  run();
  Ticks started = ticks_now();
  // RFC 2131 4.1: 4, 8, 16, 32, 64 seconds, then 64 on, each within a second.
  const Ticks gaps[] = {4, 8, 16, 32, 64, 64};
  constexpr size_t kCount = std::size(gaps) + 1;
  std::vector<Ticks> at = discover_times(kCount, 250 * kTicksPerSecond);
  ASSERT_EQ(at.size(), kCount);
  EXPECT_EQ(at[0], started) << "the first DISCOVER goes at once";
  bool all_alike = true;
  for (size_t i = 1; i < kCount; ++i) {
    Ticks gap = at[i] - at[i - 1];
    EXPECT_GE(gap, (gaps[i - 1] - 1) * kTicksPerSecond) << "DISCOVER " << i + 1;
    EXPECT_LE(gap, (gaps[i - 1] + 1) * kTicksPerSecond) << "DISCOVER " << i + 1;
    all_alike = all_alike && gap == gaps[i - 1] * kTicksPerSecond;
  }
  EXPECT_FALSE(all_alike) << "the pauses are not randomized";
}

// The carrier goes down and comes back while the client waits for offers
// behind a long pause: each change starts discovery over at once, with the
// pauses from their first again, rather than wait out the pause. Before an
// address the client waits on its packet input, after a lease (the link
// change ended it) on its UDP socket.
class DhcpLinkChangeTest : public DhcpClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DhcpLinkChangeTest, WhileSelectingStartsDiscoveryOver) {
  if (GetParam()) {
    const uint32_t address = inet_addr("192.0.2.50");
    ASSERT_TRUE(bound_at_restart(address, join({{53, 1, kDhcpAck}, option32(51, 600), {255}})));
    ASSERT_EQ(device_address(), "192.0.2.50");
    task_broadcast(EV_LINK_CHANGE);  // a bound client asks anew
  } else {
    dhcp_start();
  }
  run();
  ASSERT_EQ(discover_times(5, 70 * kTicksPerSecond).size(), 5u);  // the next pause is 64 s
  advance(kTicksPerSecond);
  ASSERT_TRUE(sent().empty());
  Ticks down = ticks_now();
  task_broadcast(EV_LINK_CHANGE);
  std::vector<Ticks> at = discover_times(1, kTicksPerSecond / 2);
  ASSERT_EQ(at.size(), 1u) << "discovery waited out its pause";
  EXPECT_LE(at[0] - down, 1);
  Ticks up = ticks_now();
  task_broadcast(EV_LINK_CHANGE);
  at = discover_times(2, 10 * kTicksPerSecond);
  ASSERT_EQ(at.size(), 2u) << "discovery waited out its pause";
  EXPECT_LE(at[0] - up, 1);
  EXPECT_GE(at[1] - at[0], 3 * kTicksPerSecond) << "the first pause of an attempt is 4 s";
  EXPECT_LE(at[1] - at[0], 5 * kTicksPerSecond) << "the first pause of an attempt is 4 s";
}

INSTANTIATE_TEST_SUITE_P(AfterALease, DhcpLinkChangeTest, ::testing::Bool());

// The carrier goes down and comes back while the client waits for the
// answer to its REQUEST: the answer of the old link is not waited for. A
// client that asked for an offered address starts discovery over at once;
// one that asked to keep its last lease asks for it again at once.
struct LinkChangeRow {
  const char* name;
  bool last_lease;   // the REQUEST asks to keep the last lease (INIT-REBOOT)
  int asks_anew;     // what the client sends at the link change
};
void PrintTo(const LinkChangeRow& row, std::ostream* out) { *out << row.name; }
class DhcpRequestLinkChangeTest : public DhcpClientTest, public ::testing::WithParamInterface<LinkChangeRow> {};

TEST_P(DhcpRequestLinkChangeTest, WhileWaitingForTheAnswerAsksAnew) {
  const LinkChangeRow& row = GetParam();
  const uint32_t address = inet_addr("192.0.2.50");
  if (row.last_lease) memcpy(param_values.ip_bootp_addr.b, &address, 4);
  dhcp_start();
  run();
  if (!row.last_lease) {
    std::vector<Sent> discover = sent_within(1, kTicksPerSecond);
    ASSERT_EQ(discover.size(), 1u);
    ASSERT_EQ(discover[0].type(), kDhcpDiscover);
    deliver_frame(ack(discover[0], address, join({{53, 1, kDhcpOffer}, option32(54, 0xC0000201), {255}})));
  }
  std::vector<Sent> request = sent_within(1, kTicksPerSecond);
  ASSERT_EQ(request.size(), 1u);
  ASSERT_EQ(request[0].type(), kDhcpRequest);
  advance(kTicksPerSecond);
  ASSERT_TRUE(sent().empty());
  Ticks changed = ticks_now();
  task_broadcast(EV_LINK_CHANGE);
  std::vector<Sent> anew = sent_within(1, kTicksPerSecond / 2);
  ASSERT_EQ(anew.size(), 1u) << "the client waited out the answer of the old link";
  EXPECT_EQ(anew[0].type(), row.asks_anew);
  EXPECT_LE(anew[0].at - changed, 1);
}

INSTANTIATE_TEST_SUITE_P(States, DhcpRequestLinkChangeTest,
                         ::testing::Values(LinkChangeRow{"Requesting", false, kDhcpDiscover},
                                           LinkChangeRow{"Rebooting", true, kDhcpRequest}),
                         [](const ::testing::TestParamInfo<LinkChangeRow>& info) { return info.param.name; });

// A link change while a renewal waits for its answer (renewing, unicast
// to the server; rebinding, broadcast, from the fourth REQUEST on) starts
// discovery at once, as one while bound does: the server may be on
// another network now.
class DhcpRenewLinkChangeTest : public DhcpClientTest, public ::testing::WithParamInterface<int> {};

TEST_P(DhcpRenewLinkChangeTest, ALinkChangeWhileRenewingDiscoversAnew) {
  const uint32_t server = inet_addr("192.0.2.1"), address = inet_addr("192.0.2.50");
  const Bytes lease = join({{53, 1, kDhcpAck}, option32(54, ntohl(server)), option32(1, 0xFFFFFF00),
                            option32(51, 600), option32(58, 100), option32(59, 300), {255}});
  ASSERT_TRUE(bound_at_restart(address, lease));
  ASSERT_EQ(device_address(), "192.0.2.50");
  const size_t renewals = static_cast<size_t>(GetParam());
  std::vector<Sent> requests = sent_within(renewals, 400 * kTicksPerSecond);
  ASSERT_EQ(requests.size(), renewals);
  ASSERT_EQ(requests.back().type(), kDhcpRequest);
  advance(kTicksPerSecond);
  ASSERT_TRUE(sent().empty());
  Ticks changed = ticks_now();
  task_broadcast(EV_LINK_CHANGE);
  std::vector<Sent> anew = sent_within(1, kTicksPerSecond / 2);
  ASSERT_EQ(anew.size(), 1u) << "the renewal waited for the server of the old link";
  EXPECT_EQ(anew[0].type(), kDhcpDiscover);
  EXPECT_LE(anew[0].at - changed, 1);
}

INSTANTIATE_TEST_SUITE_P(RenewingAndRebinding, DhcpRenewLinkChangeTest, ::testing::Values(1, 4));

// A lease of 600 s with T1 at 100 s and T2 at 300 s that no server renews:
// the client asks again at half the time left until T2, then until the
// lease's end, never sooner than a minute, and never past them. An ACK to
// one of these REQUESTs keeps the address and starts a new lease.
TEST_F(DhcpClientTest, UnansweredRenewalsAreSentAgainUntilTheLeaseEnds) {
  const uint32_t server = inet_addr("192.0.2.1"), address = inet_addr("192.0.2.50");
  const Bytes lease = join({{53, 1, kDhcpAck}, option32(54, ntohl(server)), option32(1, 0xFFFFFF00),
                            option32(51, 600), option32(58, 100), option32(59, 300), {255}});
  memcpy(param_values.ip_bootp_addr.b, &address, 4);  // a restart asks for the last lease
  dhcp_start();
  run();
  std::vector<Sent> reboot = sent();
  ASSERT_EQ(reboot.size(), 1u);
  ASSERT_EQ(reboot[0].type(), kDhcpRequest);
  granted(reboot[0], address, lease);
  Ticks leased = ticks_now();
  ASSERT_EQ(device_address(), "192.0.2.50");

  const uint32_t all = INADDR_BROADCAST;
  struct {
    int second;  // after the lease began
    uint32_t to;
  } expected[] = {{100, server}, {200, server}, {260, server},            // renewing
                  {300, all},    {450, all},    {525, all},    {585, all}};  // rebinding
  std::vector<Sent> requests = sent_within(std::size(expected), 590 * kTicksPerSecond);
  ASSERT_EQ(requests.size(), std::size(expected));
  for (size_t i = 0; i < requests.size(); ++i) {
    const Sent& r = requests[i];
    EXPECT_EQ(r.type(), kDhcpRequest) << i;
    EXPECT_EQ(r.at - leased, expected[i].second * kTicksPerSecond) << i;
    EXPECT_EQ(text(r.to), text(expected[i].to)) << i;
    EXPECT_EQ(r.broadcast_flag(), expected[i].to == all) << i;
    EXPECT_EQ(text(r.ciaddr()), "192.0.2.50") << i;
    EXPECT_EQ(r.secs(), expected[i].second - 100) << i << ": secs count from T1";
    EXPECT_EQ(r.xid(), requests[0].xid()) << i << ": a REQUEST sent again is of the same renewal";
  }
  EXPECT_NE(requests[0].xid(), reboot[0].xid()) << "a renewal is an exchange of its own";

  // A late answer to the first REQUEST of the renewal counts.
  deliver_udp(ack(requests.front(), address, lease), server, address);
  Ticks renewed = ticks_now();
  std::vector<Sent> after = sent_within(1, 101 * kTicksPerSecond);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].type(), kDhcpRequest) << "the old lease's end lost the address";
  EXPECT_EQ(after[0].at - renewed, 100 * kTicksPerSecond) << "the next renewal goes at the new lease's T1";
  EXPECT_EQ(text(after[0].to), "192.0.2.1");
  EXPECT_EQ(device_address(), "192.0.2.50");
  EXPECT_EQ(param_values.ip_set_by, kSetByDhcp);
  EXPECT_NE(after[0].xid(), requests[0].xid()) << "the next renewal is an exchange of its own";
  deliver_udp(ack(after[0], address, lease), server, address);  // bound again for the end of the test
}

// The last lease, asked for again at a start, is granted while another
// host answers for its address: the client declines it (to every server,
// flags 0) and forgets it, so that neither the DISCOVER that follows
// (option 50) nor the next start (INIT-REBOOT) asks for it again.
TEST_F(DhcpClientTest, ADeclinedLastLeaseIsForgotten) {
  const uint32_t address = inet_addr("192.0.2.50");
  ASSERT_EQ(params_set("ip_bootp_addr", "192.0.2.50", 0), 0);  // as a start reads it
  memcpy(param_values.ip_bootp_addr.b, &address, 4);
  dhcp_start();
  run();
  std::vector<Sent> reboot = sent();
  ASSERT_EQ(reboot.size(), 1u);
  ASSERT_EQ(reboot[0].type(), kDhcpRequest);
  deliver_frame(ack(reboot[0], address, join({{53, 1, kDhcpAck}, option32(54, 0xC0000201), option32(51, 600), {255}})));
  // The holder answers the address check.
  std::vector<uint8_t> reply(kArpPacketSize, 0);
  const uint8_t head[] = {0, 1, 8, 0, 6, 4, 0, 2, 0x02, 0, 0, 0, 0, 0x07};
  memcpy(reply.data(), head, sizeof head);
  memcpy(reply.data() + 14, &address, 4);
  arp_input(nullptr, reply.data(), static_cast<int>(reply.size()));
  run();
  std::vector<Sent> after = sent_within(2, kDhcpAddressCheck + kDhcpDeclineWait + kTicksPerSecond);
  ASSERT_EQ(after.size(), 2u);
  ASSERT_EQ(after[0].type(), kDhcpDecline);
  EXPECT_FALSE(after[0].broadcast_flag()) << "a DECLINE has no reply to ask for";
  EXPECT_EQ(text(after[0].to), "255.255.255.255");
  ASSERT_EQ(after[1].type(), kDhcpDiscover);
  EXPECT_EQ(requested_address(after[1]), 0u) << "the DISCOVER asks for the declined address";
  EXPECT_EQ(device_address(), "0.0.0.0");
  EXPECT_EQ(params_holds("ip_bootp_addr", "0.0.0.0", 0), 1) << "the next start would ask for the declined address";
}

// A server's lease of 0 seconds is no infinite one: the client asks to
// keep the address within a minute.
TEST_F(DhcpClientTest, AZeroLeaseIsAskedForAgainWithinAMinute) {
  const uint32_t address = inet_addr("192.0.2.50");
  ASSERT_TRUE(bound_at_restart(address, join({{53, 1, kDhcpAck}, option32(54, 0xC0000201), option32(51, 0), {255}})));
  ASSERT_EQ(device_address(), "192.0.2.50");
  Ticks leased = ticks_now();
  std::vector<Sent> renewal = sent_within(1, 60 * kTicksPerSecond);
  ASSERT_EQ(renewal.size(), 1u) << "the lease was taken as infinite";
  EXPECT_EQ(renewal[0].type(), kDhcpRequest);
  EXPECT_EQ(renewal[0].at - leased, 30 * kTicksPerSecond);
}

// secs counts from the start of each attempt: a DISCOVER sent again counts
// on, the first after a link change starts at 0, and the REQUEST for an
// offer carries the secs of the DISCOVER it answers, however late, and its
// xid: the OFFER's, which servers match it by.
TEST_F(DhcpClientTest, SecsCountFromTheStartOfEachAttemptAndTheRequestKeepsTheXid) {
  dhcp_start();
  run();
  std::vector<Sent> discovers = sent_within(3, 20 * kTicksPerSecond);
  ASSERT_EQ(discovers.size(), 3u);
  for (const Sent& d : discovers) {
    EXPECT_EQ(d.secs(), (d.at - discovers[0].at) / kTicksPerSecond) << "DISCOVER sent again";
  }
  advance(kTicksPerSecond);
  task_broadcast(EV_LINK_CHANGE);
  std::vector<Sent> anew = sent_within(1, kTicksPerSecond);
  ASSERT_EQ(anew.size(), 1u);
  EXPECT_EQ(anew[0].secs(), 0) << "the first DISCOVER of a new attempt";
  advance(2 * kTicksPerSecond);  // the DISCOVER goes again after 3 s at the soonest
  deliver_frame(ack(anew[0], inet_addr("192.0.2.50"), join({{53, 1, kDhcpOffer}, option32(54, 0xC0000201), {255}})));
  std::vector<Sent> request = sent_within(1, kTicksPerSecond);
  ASSERT_EQ(request.size(), 1u);
  ASSERT_EQ(request[0].type(), kDhcpRequest);
  EXPECT_EQ(request[0].secs(), anew[0].secs()) << "the REQUEST for an offer";
  EXPECT_EQ(request[0].xid(), anew[0].xid()) << "the REQUEST for an offer left the DISCOVER's exchange";
}

// While rebinding only a NAK or the lease's end take the address: other
// answers to the broadcast REQUEST, a BOOTP server's reply (no message
// type) or an OFFER, leave it in use, and the client goes on asking.
TEST_F(DhcpClientTest, RepliesOtherThanAckOrNakWhileRebindingKeepTheLease) {
  const uint32_t server = inet_addr("192.0.2.1"), address = inet_addr("192.0.2.50");
  const Bytes lease = join({{53, 1, kDhcpAck}, option32(54, ntohl(server)), option32(51, 600), option32(58, 100),
                            option32(59, 300), {255}});
  ASSERT_TRUE(bound_at_restart(address, lease));
  std::vector<Sent> requests = sent_within(4, 310 * kTicksPerSecond);  // the fourth rebinds
  ASSERT_EQ(requests.size(), 4u);
  const Bytes others[] = {{255}, {53, 1, kDhcpOffer, 255}};
  for (const Bytes& other : others) {
    const int type = other[0] == 53 ? other[2] : 0;
    deliver_udp(ack(requests.back(), address, other), server, address);
    EXPECT_EQ(device_address(), "192.0.2.50") << "message type " << type;
    requests = sent_within(1, 200 * kTicksPerSecond);
    ASSERT_EQ(requests.size(), 1u) << "the client stopped asking";
    EXPECT_EQ(requests[0].type(), kDhcpRequest);
  }
  deliver_udp(ack(requests.back(), address, lease), server, address);  // bound again for the end of the test
}

// Two servers offer; the REQUEST names the one whose offer was taken. An
// answer of the other server, its ACK of an address of its own or its
// NAK, is not heeded: the chosen server's ACK gives the address.
class DhcpChosenServerTest : public DhcpClientTest, public ::testing::WithParamInterface<int> {};

TEST_P(DhcpChosenServerTest, OnlyTheChosenServerAnswersTheRequest) {
  const uint32_t chosen = 0xC0000201, other = 0xC0000202;  // 192.0.2.1, .2
  const uint32_t address = inet_addr("192.0.2.50");
  dhcp_start();
  run();
  std::vector<Sent> discover = sent_within(1, kTicksPerSecond);
  ASSERT_EQ(discover.size(), 1u);
  deliver_frame(ack(discover[0], address, join({{53, 1, kDhcpOffer}, option32(54, chosen), {255}})));
  std::vector<Sent> request = sent_within(1, kTicksPerSecond);
  ASSERT_EQ(request.size(), 1u);
  ASSERT_EQ(request[0].type(), kDhcpRequest);
  const uint8_t type = static_cast<uint8_t>(GetParam());
  const Bytes answer = join({{53, 1, type}, option32(54, other), option32(51, 600), {255}});
  deliver_frame(ack(request[0], inet_addr("192.0.2.60"), answer));
  advance(kDhcpAddressCheck + 1);
  EXPECT_EQ(device_address(), "0.0.0.0") << "the other server's answer was taken";
  deliver_frame(ack(request[0], address, join({{53, 1, kDhcpAck}, option32(54, chosen), option32(51, 600), {255}})));
  advance(kDhcpAddressCheck + 1);
  EXPECT_EQ(device_address(), "192.0.2.50");
}

INSTANTIATE_TEST_SUITE_P(OtherServers, DhcpChosenServerTest, ::testing::Values(kDhcpAck, kDhcpNak),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == kDhcpAck ? "Ack" : "Nak";
                         });

// A lease that no server renews ends on time: one so short that its T1
// is 0 seconds, and one kept over a link change, after which the client
// discovers anew with the address still in use and finds no server. The
// address is in use until the lease's end and gone a second later.
struct LeaseEndRow {
  const char* name;
  uint32_t lease, t1, t2;  // seconds; T1 and T2 0: not given
  Ticks link_change;       // after the ACK; 0: none
};
void PrintTo(const LeaseEndRow& row, std::ostream* out) { *out << row.name; }
class DhcpLeaseEndTest : public DhcpClientTest, public ::testing::WithParamInterface<LeaseEndRow> {};

TEST_P(DhcpLeaseEndTest, TheAddressGoesWhenTheLeaseEnds) {
  const LeaseEndRow& row = GetParam();
  const uint32_t address = inet_addr("192.0.2.50");
  net_set_up(0);  // the fallback's task sees a link, and with ZeroConf off leaves the address empty
  param_values.ip_zconf = 0;
  param_values.bonjour = 0;
  memcpy(param_values.ip_bootp_addr.b, &address, 4);
  dhcp_start();
  run();
  std::vector<Sent> reboot = sent();
  ASSERT_EQ(reboot.size(), 1u);
  Bytes options = join({{53, 1, kDhcpAck}, option32(54, 0xC0000201), option32(51, row.lease)});
  if (row.t1) options = join({options, option32(58, row.t1), option32(59, row.t2)});
  granted(reboot[0], address, join({options, {255}}));
  const Ticks end = ticks_now() + row.lease * kTicksPerSecond;
  ASSERT_EQ(device_address(), "192.0.2.50");
  if (row.link_change) {
    advance(row.link_change);
    task_broadcast(EV_LINK_CHANGE);
  }
  advance(end - 1 - ticks_now());
  EXPECT_EQ(device_address(), "192.0.2.50") << "the address went before the lease's end";
  advance(kTicksPerSecond + 1);
  EXPECT_EQ(device_address(), "0.0.0.0") << "the address outlived its lease";
}

INSTANTIATE_TEST_SUITE_P(
    Leases, DhcpLeaseEndTest,
    ::testing::Values(LeaseEndRow{"OneSecond", 1, 0, 0, 0},
                      LeaseEndRow{"OverALinkChange", 600, 100, 300, 50 * kTicksPerSecond}),
    [](const ::testing::TestParamInfo<LeaseEndRow>& info) { return info.param.name; });

}  // namespace
