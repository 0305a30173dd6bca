// Raw frame reception, dispatch by type and sending, over a packet socket
// on the loopback interface of a network namespace of the test's own,
// bound to an experimental Ethernet type. Needs CAP_SYS_ADMIN and
// CAP_NET_RAW; skipped without.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net/frame.h"
#include "net/if.h"
#include "net/ipv4.h"
#include "net/utils.h"
#include "net_fixture.h"

namespace {

constexpr uint16_t kTestType = 0x88b5;
const uint8_t kPeerMac[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kLoMac[6] = {0, 0, 0, 0, 0, 0};

class FrameTest : public NetTest {
protected:
  void SetUp() override {
    NetTest::SetUp();
    // Alone on a loopback of our own: tests running in parallel stay apart.
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace (needs root)";
    int ctl = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(if_set_flags(ctl, "lo", IFF_UP), 0);
    ::close(ctl);
    index_ = if_get_index("lo");
    fd_ = ::socket(AF_PACKET, SOCK_RAW, htons(kTestType));
    ASSERT_GE(fd_, 0);
    sockaddr_ll ll = {};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(kTestType);
    ll.sll_ifindex = index_;
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&ll), sizeof ll), 0);
    net_stats_init();
    frame_pool_init();
    frame_tx_reset();
    net_attach_raw(fd_, index_, kLoMac);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    NetTest::TearDown();
  }
  // Inject one frame of `length` bytes (header included) on loopback.
  void inject(int length, uint16_t type = kTestType, const uint8_t* dst = kLoMac) {
    std::vector<uint8_t> f(static_cast<size_t>(length), 0x5a);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, kPeerMac, 6);
    f[12] = static_cast<uint8_t>(type >> 8);
    f[13] = static_cast<uint8_t>(type);
    sockaddr_ll to = {};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = index_;
    ASSERT_EQ(::sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), length);
  }
  int fd_ = -1;
  int index_ = 0;
};

std::vector<int> handled;
int keep_none(FrameBuffer* b) {
  handled.push_back(b->length);
  return 1;
}

}  // namespace

TEST_F(FrameTest, FortyNineFramesFillTheFortyEightBuffersAndCountTheDrop) {
  for (int i = 0; i < kFrameBuffers + 1; ++i) inject(100);
  frame_receive(fd_, index_);
  NetStats s = net_stats_snapshot();
  EXPECT_EQ(frame_pool_free_count(), 0);
  EXPECT_EQ(s.rx_frames, static_cast<uint32_t>(kFrameBuffers));
  EXPECT_EQ(s.rx_no_buffer, 1u);
  EXPECT_EQ(s.rx_bytes, static_cast<uint32_t>(kFrameBuffers * 104));
  frame_hooks.input = keep_none;
  frame_dispatch();
  EXPECT_EQ(frame_pool_free_count(), kFrameBuffers);
}

TEST_F(FrameTest, AFrameAbove1514BytesIsOversizeAndNeverHandled) {
  handled.clear();
  frame_hooks.input = keep_none;
  inject(kMaxFrameSent);
  inject(kMaxFrameSent + 1);
  frame_receive(fd_, index_);
  frame_dispatch();
  EXPECT_EQ(handled, (std::vector<int>{kMaxFrameSent}));
  NetStats s = net_stats_snapshot();
  EXPECT_EQ(s.rx_oversize, 1u);
  EXPECT_EQ(s.rx_oversize_again, 1u);
  EXPECT_EQ(frame_pool_free_count(), kFrameBuffers);
}

namespace {
std::vector<int> ipv4_lengths, arp_lengths;
int ipv4_keep(FrameBuffer*, uint8_t*, int length) {
  ipv4_lengths.push_back(length);
  return 0;  // kept: the test frees it
}
int arp_free(FrameBuffer*, uint8_t*, int length) {
  arp_lengths.push_back(length);
  return 1;
}
}  // namespace

TEST_F(FrameTest, FrameInputHandsFramesOnByType) {
  // The packet socket here only sees the test type, so the received
  // buffers get the type under test written in before frame_input.
  ipv4_lengths.clear();
  arp_lengths.clear();
  frame_hooks.input = frame_input;
  frame_hooks.ipv4_input = ipv4_keep;
  frame_hooks.arp_input = arp_free;
  const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t foreign[6] = {0x02, 9, 9, 9, 9, 9};
  inject(60, kTestType, kLoMac);     // to the device: becomes IPv4
  inject(70, kTestType, broadcast);  // broadcast: becomes ARP
  inject(80, kTestType, foreign);    // foreign unicast ("other"): becomes IPv4
  inject(90, kTestType, kLoMac);     // stays of an unhandled type
  frame_receive(fd_, index_);
  std::vector<FrameBuffer*> got;
  for (int i = 0; i < 4; ++i) got.push_back(frame_next());
  ASSERT_NE(got[3], nullptr);
  const uint16_t types[] = {kEthTypeIpv4, kEthTypeArp, kEthTypeIpv4, kTestType};
  int kept = 0;
  for (int i = 0; i < 4; ++i) {
    got[i]->frame[12] = static_cast<uint8_t>(types[i] >> 8);
    got[i]->frame[13] = static_cast<uint8_t>(types[i]);
    got[i]->length = static_cast<uint16_t>(got[i]->length - kFcsSize);
    if (frame_input(got[i])) frame_free(got[i]);
    else ++kept;
  }
  EXPECT_EQ(ipv4_lengths, (std::vector<int>{46, 66}));
  EXPECT_EQ(arp_lengths, (std::vector<int>{56}));
  EXPECT_EQ(net_stats_snapshot().rx_unknown_type, 1u);
  EXPECT_EQ(kept, 2);
  frame_free(got[0]);
  frame_free(got[2]);
  EXPECT_EQ(frame_pool_free_count(), kFrameBuffers);
  frame_hooks.ipv4_input = nullptr;
  frame_hooks.arp_input = nullptr;
}

TEST_F(FrameTest, ADescriptorAbove1514BytesCompletesWithoutBeingSent) {
  std::vector<uint8_t> payload(kMaxFrameSent - kEthHeaderSize + 1, 0x11);
  std::vector<uint32_t> events;
  std::function<void()> body = [&] {
    FrameDesc* d = task_slot(task_self())->frame;
    for (size_t len : {payload.size() - 1, payload.size()}) {
      frame_desc_reset(d);
      d->segments[++d->count] = {payload.data(), len};
      EXPECT_EQ(frame_send(d, kPeerMac, kTestType), 1);
      events.push_back(task_wait(EV_FRAME_SENT, 10));
    }
  };
  spawn(&body);
  run();
  EXPECT_EQ(events, (std::vector<uint32_t>{EV_FRAME_SENT, EV_FRAME_SENT}));
  NetStats s = net_stats_snapshot();
  EXPECT_EQ(s.tx_frames, 1u);
  EXPECT_EQ(s.tx_bytes, static_cast<uint32_t>(kMaxFrameSent));
  // Only the frame within the limit reached the wire.
  std::vector<int> seen;
  uint8_t buf[2048];
  ssize_t n;
  while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    if (memcmp(buf, kPeerMac, 6) == 0) seen.push_back(static_cast<int>(n));
  }
  EXPECT_EQ(seen, (std::vector<int>{kMaxFrameSent}));
}

// The raw socket's kernel filter: only what the raw input serves comes up,
// once, and never the device's own transmissions (loopback shows each sent
// frame twice: going out and coming in).
TEST_F(FrameTest, InputFilterLetsUpOnlyArpAndConfigurationDatagrams) {
  int all = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  ASSERT_GE(all, 0);
  timeval settle = {0, 200000};  // loopback may hand frames on a little later
  setsockopt(all, SOL_SOCKET, SO_RCVTIMEO, &settle, sizeof settle);
  sockaddr_ll ll = {};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ETH_P_ALL);
  ll.sll_ifindex = index_;
  ASSERT_EQ(frame_attach_input_filter(all), 1);
  // What the device sends is not even copied to it, only to be dropped.
  int ignores_outgoing = 0;
  socklen_t size = sizeof ignores_outgoing;
  ASSERT_EQ(getsockopt(all, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignores_outgoing, &size), 0);
  EXPECT_EQ(ignores_outgoing, 1);
  ASSERT_EQ(::bind(all, reinterpret_cast<sockaddr*>(&ll), sizeof ll), 0);
  struct Case {
    const char* what;
    uint16_t type;
    uint8_t protocol;
    int header_words;  // IPv4 header length in 32-bit words
    uint16_t port;
    bool passes;
  };
  const Case cases[] = {
      {"ARP", ETH_P_ARP, 0, 5, 0, true},
      {"UDP to the configuration port", ETH_P_IP, 17, 5, kEnpcPort, true},
      {"the same behind IPv4 options", ETH_P_IP, 17, 7, kEnpcPort, true},
      {"UDP to another port", ETH_P_IP, 17, 5, 53, false},
      {"TCP to the same port number", ETH_P_IP, 6, 5, kEnpcPort, false},
      {"IPv6", ETH_P_IPV6, 17, 5, kEnpcPort, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    std::vector<uint8_t> f(kEthHeaderSize + 64, 0);
    memcpy(f.data() + 6, kPeerMac, 6);
    f[12] = static_cast<uint8_t>(c.type >> 8);
    f[13] = static_cast<uint8_t>(c.type);
    uint8_t* ip = f.data() + kEthHeaderSize;
    ip[0] = static_cast<uint8_t>(0x40 | c.header_words);
    ip[9] = c.protocol;
    uint8_t* udp = ip + 4 * c.header_words;
    udp[2] = static_cast<uint8_t>(c.port >> 8);
    udp[3] = static_cast<uint8_t>(c.port);
    f.back() = static_cast<uint8_t>(i);
    sockaddr_ll to = {};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = index_;
    ASSERT_EQ(::sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(f.size()));
  }
  std::vector<int> up;
  uint8_t got[256];
  ssize_t n;
  while ((n = ::recv(all, got, sizeof got, 0)) > 0) up.push_back(got[n - 1]);
  ::close(all);
  std::vector<int> expected;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    if (cases[i].passes) expected.push_back(static_cast<int>(i));
  EXPECT_EQ(up, expected);
}
