// The link-local choice on a fake clock, with the ARP probe and the
// announcement played by the test: candidates in use are passed over (with
// the pause from the tenth try on), a free one is claimed and announced,
// and after every candidate was taken the device holds no address and
// tries again once a minute.
#include <arpa/inet.h>

#include <cstring>
#include <set>

#include "net/address.h"
#include "net/arp.h"
#include "net/if.h"
#include "net/utils.h"
#include "core/params.h"
#include "print/print_fixture.h"
#include "services/discovery/linklocal.h"

namespace {

int probes;
int free_after;  // the probe number from which candidates are free; -1 never
std::set<uint32_t> probed;
int announcements;

int probe(uint32_t candidate) {
  probed.insert(candidate);
  ++probes;
  return free_after < 0 || probes <= free_after ? 1 : 0;
}

void announce() { ++announcements; }

// Stepped without the socket poller: the network counts as up, and the
// services it would open are not this test's.
class LinkLocalTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    saved_params_ = param_values;
    probes = announcements = 0;
    probed.clear();
    saved_link_ = zconf_link;
    zconf_link = {probe, announce};
    net_set_up(0);
    param_values.ip_zconf = 1;
    param_values.bonjour = 0;
    zconf_set_state(kZconfClaimed);
  }
  void TearDown() override {
    zconf_link = saved_link_;
    PrintTest::TearDown();
    param_values = saved_params_;
  }
  static void settle() { run(); }
  static void pass(Ticks n) { advance(n); }
  static uint32_t live() { return net_ipv4_addr(); }
  ZconfLink saved_link_;
  ParamValues saved_params_;
};

TEST_F(LinkLocalTest, TakenCandidatesArePassedOverUntilAFreeOneIsClaimed) {
  free_after = 12;
  linklocal_start();
  settle();
  EXPECT_EQ(probes, 10) << "ten quick tries";
  pass(kZconfSlowGap - 1);
  EXPECT_EQ(probes, 10) << "then a pause between tries";
  pass(3 * kZconfSlowGap + kZconfAnnounceGap + 2);
  EXPECT_EQ(probes, 13);
  EXPECT_EQ(probed.size(), 13u) << "a new candidate each try";
  EXPECT_TRUE(is_linklocal(live()));
  EXPECT_EQ(probed.count(live()), 1u);
  EXPECT_EQ(announcements, 2);
  EXPECT_EQ(zconf_state(), kZconfClaimed);
  EXPECT_EQ(param_values.ip_set_by, kSetByZeroConf) << "the live origin follows the address";
}

TEST_F(LinkLocalTest, AfterEveryCandidateWasTakenTheAddressIsClearedAndRetriedOnceAMinute) {
  free_after = -1;
  param_values.ip_set_by = kSetByDhcp;
  linklocal_start();
  settle();
  EXPECT_EQ(param_values.ip_set_by, kSetByZeroConf) << "the first candidate is set as the address before it is probed";
  pass((kZconfTries - kZconfQuickTries) * kZconfSlowGap + 1);
  EXPECT_EQ(probes, kZconfTries);
  EXPECT_EQ(live(), 0u) << "no address known to be in use is kept";
  EXPECT_EQ(announcements, 0);
  pass(kZconfRetryTicks - 2);
  EXPECT_EQ(probes, kZconfTries) << "nothing before the minute is up";
  pass(2);
  EXPECT_EQ(probes, kZconfTries + 1);
  EXPECT_EQ(live(), 0u);
  // An address set meanwhile by other means ends the choice.
  uint32_t leased = htonl(0xC000020A);
  memcpy(param_values.ip_addr.b, &leased, 4);
  pass(kZconfRetryTicks + 1);
  EXPECT_EQ(probes, kZconfTries + 1);
  EXPECT_EQ(live(), leased);
}

}  // namespace
