// The device's ARP: packet checks, the cache and its replacement order,
// resolution with its retries, and the link-local conflict rule. Requests
// go out on the loopback of a network namespace of the test's own.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/params.h"
#include "net/address.h"
#include "net/arp.h"
#include "net/frame.h"
#include "net/if.h"
#include "net_fixture.h"
#include "own_netns.h"

namespace {

const uint32_t kOwn = htonl(0xC000020A);  // 192.0.2.10
const uint32_t kLinkLocalOwn = htonl(0xA9FE0102);  // 169.254.1.2
const uint8_t kOwnMac[6] = {0x02, 0x51, 0x56, 0, 0, 0x01};
const uint8_t kPeerMac[6] = {0x02, 0, 0, 0, 0, 0x07};

uint32_t host(uint8_t last) { return htonl(0xC0000200u | last); }  // 192.0.2.last

std::vector<uint8_t> arp_packet(uint16_t op, uint32_t sender, uint32_t target, const uint8_t* mac = kPeerMac) {
  std::vector<uint8_t> p(kArpPacketSize, 0);
  const uint8_t head[] = {0, 1, 8, 0, 6, 4, static_cast<uint8_t>(op >> 8), static_cast<uint8_t>(op)};
  memcpy(&p[0], head, sizeof head);
  memcpy(&p[8], mac, 6);
  memcpy(&p[14], &sender, 4);
  memcpy(&p[24], &target, 4);
  return p;
}

int feed(std::vector<uint8_t> p) { return arp_input(nullptr, p.data(), static_cast<int>(p.size())); }

class ArpTest : public NetTest {
protected:
  void SetUp() override {
    NetTest::SetUp();
    if (!enter_own_netns()) GTEST_SKIP() << "no network namespace (needs root)";
    int lo = if_get_index("lo");
    raw_ = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    ASSERT_GE(raw_, 0);
    sockaddr_ll ll = {};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ALL);
    ll.sll_ifindex = lo;
    ASSERT_EQ(::bind(raw_, reinterpret_cast<sockaddr*>(&ll), sizeof ll), 0);
    net_attach_raw(raw_, lo, kOwnMac);
    net_stats_init();
    frame_tx_reset();
    param_values.ip_zconf = 1;
    set(&param_values.ip_mask, htonl(0xFFFFFF00));
    set(&param_values.ip_gate, 0);
    own_address(0);
    arp_init();  // without an address: nothing to announce
    run();
    own_address(kOwn);
    zconf_set_state(kZconfClaimed);
  }
  void TearDown() override {
    if (raw_ >= 0) ::close(raw_);
    NetTest::TearDown();
  }
  static void set(Ipv4Addr* a, uint32_t v) { memcpy(a->b, &v, 4); }
  static uint32_t sent() { return net_stats_snapshot().tx_frames; }
  int raw_ = -1;
};

TEST_F(ArpTest, MalformedPacketsChangeNothing) {
  auto reply = arp_packet(kArpReply, host(7), kOwn);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"27 bytes", [](auto& p) { p.resize(27); }},
      {"empty", [](auto& p) { p.clear(); }},
      {"hardware type", [](auto& p) { p[1] = 6; }},
      {"protocol type", [](auto& p) { p[2] = 0x86; }},
      {"hardware length", [](auto& p) { p[4] = 8; }},
      {"protocol length", [](auto& p) { p[5] = 16; }},
  };
  for (const Case& c : cases) {
    auto p = reply;
    c.damage(p);
    EXPECT_EQ(feed(p), 1) << c.what;
  }
  for (int i = 0; i < kArpCacheSize; ++i) EXPECT_EQ(arp_cache()[i].address, 0u);
  feed(reply);
  EXPECT_EQ(arp_cache()[kArpCacheSize - 1].address, host(7));
}

TEST_F(ArpTest, RequestsAndForeignRepliesAreNotLearned) {
  feed(arp_packet(kArpRequest, host(7), kOwn));
  feed(arp_packet(kArpReply, host(7), host(8)));
  for (int i = 0; i < kArpCacheSize; ++i) EXPECT_EQ(arp_cache()[i].address, 0u);
}

TEST_F(ArpTest, EleventhAddressReplacesTheOldest) {
  for (uint8_t i = 1; i <= kArpCacheSize; ++i) {
    uint8_t mac[6] = {0x02, 0, 0, 0, 0, i};
    arp_cache_update(host(i), mac);
    advance(1);
  }
  EXPECT_EQ(arp_cache()[kArpCacheSize - 1].address, host(1));  // filled from the last entry
  EXPECT_EQ(arp_cache()[0].address, host(kArpCacheSize));
  arp_cache_update(host(11), kPeerMac);
  for (int i = 0; i < kArpCacheSize; ++i) EXPECT_NE(arp_cache()[i].address, host(1));
  EXPECT_EQ(arp_cache()[kArpCacheSize - 1].address, host(11));
  // An address already known is updated in place.
  arp_cache_update(host(5), kPeerMac);
  int copies = 0;
  for (int i = 0; i < kArpCacheSize; ++i) copies += arp_cache()[i].address == host(5);
  EXPECT_EQ(copies, 1);
}

TEST_F(ArpTest, OffSubnetAndGroupAddressesAreNotStored) {
  arp_cache_update(htonl(0x0A000001), kPeerMac);  // 10.0.0.1
  const uint8_t group[6] = {0x01, 0, 0x5e, 0, 0, 1};
  arp_cache_update(host(9), group);
  const uint8_t zero_vendor[6] = {0, 0, 0, 1, 2, 3};
  arp_cache_update(host(9), zero_vendor);
  for (int i = 0; i < kArpCacheSize; ++i) EXPECT_EQ(arp_cache()[i].address, 0u);
  int state = 0;
  EXPECT_EQ(arp_entry_state(0, &state, 0), 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(arp_entry_state(0, &state, 1), 4);
}

TEST_F(ArpTest, ResolutionSendsThreeRequestsThirtyThreeTicksApart) {
  const ArpEntry* result = reinterpret_cast<const ArpEntry*>(1);
  uint32_t target = host(7);
  std::function<void()> resolve = [&] { result = arp_resolve(&target, 100, 0); };
  spawn(&resolve);
  uint32_t before = sent();
  run();
  EXPECT_EQ(sent() - before, 1u);
  advance(32);
  EXPECT_EQ(sent() - before, 1u);
  advance(1);
  EXPECT_EQ(sent() - before, 2u);
  advance(33);
  EXPECT_EQ(sent() - before, 3u);
  advance(40);
  EXPECT_EQ(sent() - before, 3u);
  EXPECT_EQ(result, nullptr);
}

TEST_F(ArpTest, ResolutionEndsWithTheReply) {
  const ArpEntry* result = nullptr;
  uint32_t target = host(7);
  std::function<void()> resolve = [&] { result = arp_resolve(&target, 100, 0); };
  spawn(&resolve);
  run();
  advance(5);
  feed(arp_packet(kArpReply, host(7), kOwn));
  run();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(memcmp(result->hwaddr, kPeerMac, 6), 0);
  // Now from the cache, without a request.
  uint32_t before = sent();
  uint32_t again = host(7);
  EXPECT_EQ(arp_resolve(&again, 100, 0), result);
  EXPECT_EQ(sent(), before);
}

TEST_F(ArpTest, OffSubnetGoesToTheGatewayOrNowhere) {
  uint32_t far = htonl(0x0A000001);
  EXPECT_EQ(arp_resolve(&far, 100, 0), nullptr);
  EXPECT_EQ(far, htonl(0x0A000001));
  set(&param_values.ip_gate, host(1));
  arp_cache_update(host(1), kPeerMac);
  const ArpEntry* e = arp_resolve(&far, 100, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(far, host(1));
}

// A DHCP offer is checked by a probe while the device holds no address,
// or a link-local one: the link is asked all the same, and its answer (to
// 0.0.0.0) counts, though the address lies off the device's subnet.
TEST_F(ArpTest, AProbeAsksTheLinkForAnAddressOffTheSubnet) {
  for (uint32_t own : {0u, kLinkLocalOwn}) {
    own_address(own);
    const uint32_t offered = htonl(0xC6336446);  // 198.51.100.70
    const ArpEntry* result = nullptr;
    uint32_t target = offered;
    std::function<void()> probe = [&] { result = arp_resolve(&target, 100, 1); };
    spawn(&probe);
    uint32_t before = sent();
    run();
    EXPECT_EQ(sent() - before, 1u) << own;
    feed(arp_packet(kArpReply, host(70), 0));  // another address answering: no matter
    advance(5);
    EXPECT_EQ(result, nullptr) << own;
    feed(arp_packet(kArpReply, offered, 0));
    run();
    ASSERT_NE(result, nullptr) << own;
    EXPECT_EQ(result->address, offered);
    EXPECT_EQ(memcmp(result->hwaddr, kPeerMac, 6), 0);
    arp_cache_clear();
  }
  // Once the probe is over, such a reply is not taken.
  feed(arp_packet(kArpReply, htonl(0xC6336447), 0));
  for (int i = 0; i < kArpCacheSize; ++i) EXPECT_EQ(arp_cache()[i].address, 0u);
}

// A probe goes on the link even when the cache remembers the address: an
// earlier holder that is gone does not keep it taken, one still there
// answers.
TEST_F(ArpTest, AProbeAsksTheLinkWhateverTheCacheRemembers) {
  for (bool holder_there : {false, true}) {
    arp_cache_update(host(50), kPeerMac);
    const ArpEntry* result = nullptr;
    uint32_t target = host(50);
    std::function<void()> probe = [&] { result = arp_resolve(&target, 100, 1); };
    spawn(&probe);
    uint32_t before = sent();
    run();
    EXPECT_EQ(sent() - before, 1u) << "no probe went out";
    if (holder_there) feed(arp_packet(kArpReply, host(50), 0));
    advance(100);
    EXPECT_EQ(result != nullptr, holder_there);
    arp_cache_clear();
  }
}

// A probe's address is taken by anything sent from it, not only an answer:
// its holder's announcement or its request for another host; and by
// another host probing for it at the same time. Others' traffic is not.
TEST_F(ArpTest, AProbedAddressIsTakenByAnyPacketFromItOrARivalProbe) {
  own_address(0);
  const uint32_t offered = host(50);
  const struct {
    const char* what;
    std::vector<uint8_t> packet;
    bool taken;
  } cases[] = {
      {"its holder answers", arp_packet(kArpReply, offered, 0), true},
      {"its holder announces it", arp_packet(kArpRequest, offered, offered), true},
      {"its holder asks for another host", arp_packet(kArpRequest, offered, host(1)), true},
      {"another host probes for it", arp_packet(kArpRequest, 0, offered), true},
      {"another host probes for another address", arp_packet(kArpRequest, 0, host(51)), false},
      {"another host asks for it", arp_packet(kArpRequest, host(7), offered), false},
  };
  for (const auto& c : cases) {
    const ArpEntry* result = nullptr;
    uint32_t target = offered;
    std::function<void()> probe = [&] { result = arp_resolve(&target, 100, 1); };
    spawn(&probe);
    run();
    advance(5);
    feed(c.packet);
    advance(100);
    EXPECT_EQ(result != nullptr, c.taken) << c.what;
    if (result) {
      EXPECT_EQ(memcmp(result->hwaddr, kPeerMac, 6), 0) << c.what;
    }
    arp_cache_clear();
  }
}

TEST_F(ArpTest, TwoConflictsWithinTheWindowAskForANewAddress) {
  // The choice itself lives above the network layer; a stand-in task is
  // what the hook starts here.
  net_start_hooks.zconf_start = [] { return task_create([](intptr_t, intptr_t) { task_exit(); }, 64, 0, 0, "ZConf"); };
  own_address(kLinkLocalOwn);
  set(&param_values.ip_mask, htonl(0xFFFF0000));
  feed(arp_packet(kArpRequest, kLinkLocalOwn, kLinkLocalOwn));  // someone announces our address
  EXPECT_LT(task_find("ZConf"), 0);
  ticks_advance_fake(kArpConflictWindow + 1);
  feed(arp_packet(kArpRequest, 0, kLinkLocalOwn));  // a probe for it, long after
  EXPECT_LT(task_find("ZConf"), 0);
  EXPECT_EQ(zconf_state(), kZconfClaimed);
  ticks_advance_fake(kArpConflictWindow);
  feed(arp_packet(kArpReply, kLinkLocalOwn, 0));
  EXPECT_GE(task_find("ZConf"), 0);
  EXPECT_EQ(zconf_state(), kZconfReselect);
  net_start_hooks.zconf_start = nullptr;
  task_init();  // the new selection is not this test's business
}

// Another host claiming a configured or leased address is answered with
// an announcement, at most one a window, and the address is kept.
TEST_F(ArpTest, AClaimOfAKeptAddressIsAnsweredWithAnAnnouncement) {
  uint32_t before = sent();
  feed(arp_packet(kArpRequest, kOwn, kOwn));  // another host announces our address
  EXPECT_EQ(sent() - before, 1u);
  feed(arp_packet(kArpReply, kOwn, host(7)));
  ticks_advance_fake(kArpConflictWindow);
  feed(arp_packet(kArpRequest, kOwn, host(7)));
  EXPECT_EQ(sent() - before, 1u) << "more than one announcement within the window";
  ticks_advance_fake(1);
  feed(arp_packet(kArpReply, kOwn, host(7)));
  EXPECT_EQ(sent() - before, 2u);
  EXPECT_EQ(net_ipv4_addr(), kOwn);
  for (int i = 0; i < kArpCacheSize; ++i) EXPECT_EQ(arp_cache()[i].address, 0u);
}

TEST_F(ArpTest, ConflictWhileProbingMarksTheCandidateTaken) {
  own_address(kLinkLocalOwn);
  zconf_set_state(kZconfProbing);
  feed(arp_packet(kArpRequest, 0, kLinkLocalOwn));
  EXPECT_EQ(arp_cache()[kArpCacheSize - 1].address, kLinkLocalOwn);
  EXPECT_EQ(memcmp(arp_cache()[kArpCacheSize - 1].hwaddr, kPeerMac, 6), 0);
  EXPECT_LT(task_find("ZConf"), 0);
}

}  // namespace
