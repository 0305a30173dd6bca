// The PHY mode decoding from MII register tables, the mode texts and the
// wired-or-WLAN choice, the activity LED's pulse.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/product.h"
#include "daemon/startup.h"
#include "net/if.h"
#include "net/link.h"
#include "net_fixture.h"
#include "own_netns.h"
#include "platform/board.h"
#include "temp_root.h"

namespace {

// A PHY as a register table; a missing register fails to read.
class TableMii : public MiiBus {
public:
  explicit TableMii(std::map<int, uint16_t> regs, bool reachable = true)
      : regs_(std::move(regs)), reachable_(reachable) {}
  // The -2 of an unreachable PHY is the code `mii_write` hands back to its caller, while
  // `mii_read` turns the same failure into 0.
  int open(const char*) override { return reachable_ ? 0 : -2; }
  // A missing register leaves `*value` untouched, so whatever the caller ends up with for it is
  // the caller's own fallback, such as the 0xffff expected for register 6 below.
  bool read(int reg, uint16_t* value) override {
    auto it = regs_.find(reg);
    if (it == regs_.end()) return false;
    *value = it->second;
    return true;
  }
  // Writes are logged apart from `regs_`, so a later read still returns the table's value. The log
  // entry is made even when `writable_` is false and the write reports failure.
  bool write(int reg, uint16_t value) override {
    writes_[reg] = value;
    return writable_;
  }
  void close() override {}
  std::map<int, uint16_t> regs_;
  std::map<int, uint16_t> writes_;
  bool reachable_;
  bool writable_ = true;
};

// Registers 0..5 of a linked PHY with auto-negotiation done and the
// partner's acknowledgement; a case adds or overrides registers.
std::map<int, uint16_t> negotiated(uint32_t phy_id, std::map<int, uint16_t> more) {
  // Register 0 has auto-negotiation enabled (0x1000). 0x002c in register 1 is negotiation complete
  // (0x20), able to negotiate (0x08) and link up (0x04). Register 4 offers 10 and 100 in both
  // duplexes, and register 5 carries only the acknowledgement bit, so a case must add the
  // partner's abilities itself.
  std::map<int, uint16_t> r = {{0, 0x1000},
                               {1, 0x002c},
                               {2, static_cast<uint16_t>(phy_id >> 16)},
                               {3, static_cast<uint16_t>(phy_id & 0xffff)},
                               {4, 0x01e1},
                               {5, 0x4000}};
  // Applied last so that a case wins over the defaults: {5, 0x41e0} replaces 0x4000 rather than
  // being merged with it.
  for (auto& [k, v] : more) r[k] = v;
  return r;
}

// `full_duplex` is the expected state field and does not follow from `mode`: the common PHY row
// for 100 full expects kLink100Full with 0 here.
struct ProbeCase {
  const char* what;
  std::map<int, uint16_t> regs;
  int mode;
  int forced;
  int full_duplex;
};

class LinkProbe : public ::testing::TestWithParam<ProbeCase> {
protected:
  // The bus is a local of the test body and is gone by now, so the global pointer to it has to be
  // dropped before another test probes.
  void TearDown() override { mii_set_bus(nullptr); }
};

TEST_P(LinkProbe, DecodesTheMode) {
  const ProbeCase& c = GetParam();
  TableMii bus(c.regs);
  mii_set_bus(&bus);
  link_state.reset("eth0");
  // No row expects -1, so a probe that leaves the flag unset fails the comparison.
  int forced = -1;
  EXPECT_EQ(link_state.probe(&forced), c.mode);
  EXPECT_EQ(forced, c.forced);
  EXPECT_EQ(link_state.full_duplex, c.full_duplex);
}

// With the acknowledgement bit (0x4000) set, the common PHY's mode is the best ability in both
// registers 4 and 5: 0x01e1 & 0x41e0 = 0x01e0, whose top bit 0x100 is 100 full; 0x02a0 & 0x42a0
// keeps 0x200 (T4) and 0x80 (100 half), and T4 wins. Without it, 0x0080 in register 5 still gives
// 100 half. For 0x004DD070 the top two bits of register 17 are the speed and 0x2000 the duplex, so
// 0x6000 is 100 full. The forced rows have 0x1000 clear in register 0, which then gives speed and
// duplex itself: 0x0140 is 0x40 (gigabit) plus 0x100 (full).
INSTANTIATE_TEST_SUITE_P(
    Tables, LinkProbe,
    ::testing::Values(
        ProbeCase{"no PHY", {{0, 0xffff}, {1, 0x2c}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, kLinkNone, 1, 0},
        ProbeCase{"status register empty", {{0, 0x1000}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, kLinkNone, 1, 0},
        ProbeCase{"no link bit", {{0, 0x1000}, {1, 0x0028}, {2, 0}, {3, 0}, {4, 0}, {5, 0x4000}}, kLinkNone, 1, 0},
        ProbeCase{"register 3 unreadable", {{0, 0x1000}, {1, 0x2c}, {2, 0}}, kLinkNone, 1, 0},
        ProbeCase{"negotiating", {{0, 0x1000}, {1, 0x000c}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, kLinkNegotiating, 1, 0},
        ProbeCase{"common PHY 100 full", negotiated(0x01410cc0, {{5, 0x41e0}}), kLink100Full, 0, 0},
        ProbeCase{"common PHY T4 before 100 half", negotiated(0x01410cc0, {{4, 0x02a0}, {5, 0x42a0}}), kLink100T4, 0,
                  0},
        ProbeCase{"common PHY 10 half only", negotiated(0x01410cc0, {{4, 0x0021}, {5, 0x4020}}), kLink10Half, 0, 0},
        ProbeCase{"common PHY nothing shared", negotiated(0x01410cc0, {{4, 0x0001}, {5, 0x4000}}), kLinkUnknown, 0, 0},
        ProbeCase{"0x00070430 gigabit full", negotiated(0x00070430, {{17, 0x1000}, {28, 0x20}}), kLink1000Full, 0, 1},
        ProbeCase{"0x00070430 100 half", negotiated(0x00070430, {{16, 0x1000}, {17, 0}, {28, 0}}), kLink100Half, 0, 0},
        ProbeCase{"0x00070430 10", negotiated(0x00070430, {{16, 0}, {17, 0}, {22, 0x40}, {28, 0}}), kLink10Full, 0, 0},
        ProbeCase{"0x004DD070 100 full", negotiated(0x004DD070, {{17, 0x6000}}), kLink100Full, 0, 1},
        ProbeCase{"0x004DD070 gigabit half", negotiated(0x004DD070, {{17, 0x8000}}), kLink1000Half, 0, 0},
        ProbeCase{"0x004DD070 10", negotiated(0x004DD070, {{17, 0x0000}}), kLink10Full, 0, 0},
        ProbeCase{"0x004DD070 reserved", negotiated(0x004DD070, {{17, 0xc000}}), kLinkUnknown, 0, 0},
        ProbeCase{"no acknowledgement, partner 100 half", negotiated(0x01410cc0, {{5, 0x0080}}), kLink100Half, 0, 0},
        ProbeCase{"no acknowledgement, no abilities", negotiated(0x01410cc0, {{5, 0x0000}}), kLinkNone, 1, 0},
        ProbeCase{"forced gigabit full", {{0, 0x0140}, {1, 0x2c}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, kLink1000Full, 1, 0},
        ProbeCase{"forced 100 half", {{0, 0x2000}, {1, 0x2c}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, kLink100Half, 1, 0},
        ProbeCase{"forced 10 full", {{0, 0x0100}, {1, 0x2c}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, kLink10Full, 1, 0}));

// The table is empty, but it is the failing `open` that counts here. The null argument shows that
// a caller may leave out the forced flag.
TEST(LinkProbeExtra, UnreachablePhyReadsAsNoLinkAndRegistersZero) {
  TableMii bus({}, false);
  mii_set_bus(&bus);
  link_state.reset("eth0");
  EXPECT_EQ(link_state.probe(nullptr), kLinkNone);
  EXPECT_FALSE(link_state.is_up(false));
  EXPECT_EQ(link_state.mii_read(1), 0);
  EXPECT_EQ(link_state.mii_write(0, 0x8000), -2);
  // These tests have no fixture to detach the bus, so each does it before its local table goes out
  // of scope.
  mii_set_bus(nullptr);
}

// The probe writes 0x7000 to register 28, yet the table goes on answering 0x0008, so the gigabit
// mode comes from what is read back. Once the write fails, the same table gives no link at all.
TEST(LinkProbeExtra, GigabitPhyReadsBackRegister28AfterWritingIt) {
  TableMii bus(negotiated(0x002060C0, {{28, 0x0008}}));
  mii_set_bus(&bus);
  link_state.reset("eth0");
  EXPECT_EQ(link_state.probe(nullptr), kLink1000Full);
  EXPECT_EQ(bus.writes_[28], 0x7000);
  bus.writable_ = false;
  EXPECT_EQ(link_state.probe(nullptr), kLinkNone);
  mii_set_bus(nullptr);
}

// The table ends at register 5, so register 6 is filled in and the link still counts as up; a
// table that lacks registers 3 to 5 gives no link instead. The id is registers 2 and 3 joined:
// 0x0141 and 0x0cc0.
TEST(LinkProbeExtra, OptionalRegistersThatFailReadAsAllOnes) {
  TableMii bus(negotiated(0x01410cc0, {{5, 0x41e0}}));
  mii_set_bus(&bus);
  link_state.reset("eth0");
  link_state.probe(nullptr);
  EXPECT_EQ(link_state.registers[6], 0xffff);
  EXPECT_EQ(link_state.phy_id, 0x01410cc0u);
  EXPECT_TRUE(link_state.is_up(false));
  mii_set_bus(nullptr);
}

TEST(LinkModeName, TextsByModeAndMedium) {
  struct Case {
    int mode;
    uint32_t network_type;
    const char* text;
  };
  // The same mode reads differently by medium: 100 half is TX for network type 0 and FX for 4.
  // Mode 11 has no text of its own and gets the fallback.
  const Case cases[] = {
      {kLink10Half, 0, "10BaseT HALF"},        {kLink100Half, 0, "100BaseTX HALF"},
      {kLink100Half, 4, "100BaseFX HALF"},     {kLink100Full, 5, "100BaseTX/FX FULL"},
      {kLink100T4, 0, "100BaseT4"},            {kLink1000Half, 0, "1000BaseT/SX half"},
      {kLinkNegotiating, 0, "Negotiating"},    {11, 0, "Unexpected value"},
  };
  for (const Case& c : cases) {
    product_params.network_type = c.network_type;
    EXPECT_STREQ(LinkState::mode_name(c.mode, false), c.text) << c.mode;
  }
  // Resets the shared setting the loop changed. The second argument then alters the gigabit half
  // text to capitals but leaves the T4 text as it was.
  product_params.network_type = 0;
  EXPECT_STREQ(LinkState::mode_name(kLink1000Half, true), "1000BaseT/SX HALF");
  EXPECT_STREQ(LinkState::mode_name(kLink100T4, true), "100BaseT4");
}

// With a wired link the first argument decides between 0 and 2; with it true, losing the link bit
// changes 2 to 1.
TEST(WlanChoice, WiredLinkKeepsTheWiredInterface) {
  EXPECT_EQ(net_wlan_choose(false, kMiiLinkStatus), 0);
  EXPECT_EQ(net_wlan_choose(true, kMiiLinkStatus), 2);
  EXPECT_EQ(net_wlan_choose(true, 0), 1);
}

// Each pulse of the activity LED, as the board stand-in logs it.
class ActivityLed : public NetTest {};

TEST_F(ActivityLed, PulseValueDependsOnTheProject) {
  const struct {
    uint32_t project;
    const char* line;
  } cases[] = {{297, "40040ac8 7"}, {302, "40040ac8 7"}, {303, "40040ac8 7"},
               {304, "40040ac8 7"}, {298, "40040ac8 1"}, {314, "40040ac8 1"}};
  TempRoot root({"dev"});
  // The device file has to exist in the temporary root before `board_open` is called.
  std::ofstream(root / "/dev/gpio").close();
  ASSERT_EQ(board_open(), 1);
  uint32_t saved = product_params.hw_project;
  for (const auto& c : cases) {
    product_params.hw_project = c.project;
    advance(1);  // one pulse a tick
    net_activity_led();
  }
  product_params.hw_project = saved;
  board_close();
  std::ifstream log(root / "/dev/gpio.log");
  // The log is read in the order of the pulses, one line per case. A missing pulse shifts the
  // later lines up and leaves the last one empty.
  for (const auto& c : cases) {
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, c.line) << c.project;
  }
}

// Link messages for the loopback, standing in for the wired interface.
class LinkMessages : public NetTest {
protected:
  void SetUp() override {
    NetTest::SetUp();
    // The skip returns from here and the test body does not run, but `TearDown` still does.
    // Nothing moves the process back, so after success later tests stay in the new namespace.
    if (!enter_own_netns()) GTEST_SKIP() << "no network namespace (needs root)";
    start_options.wired_interface = "lo";
  }
  void TearDown() override {
    start_options.wired_interface = "eth0";
    NetTest::TearDown();
  }
  // A message of exactly `length` bytes (header included), so a read past
  // it is a read past the buffer.
  static std::vector<uint8_t> message(uint16_t type, uint32_t length, int index, unsigned flags) {
    // Room for at least a whole header, so the copy below fits even for a shorter `length`; the
    // final resize cuts the message to size.
    std::vector<uint8_t> m(std::max<size_t>(length, sizeof(nlmsghdr)), 0);
    nlmsghdr h = {};
    h.nlmsg_len = length;
    h.nlmsg_type = type;
    memcpy(m.data(), &h, sizeof h);
    // A payload that would not fit stays zero. One byte short of whole is 16 + 16 - 1 = 31 bytes:
    // a header and 15 zero bytes, with neither index nor flags.
    if (length >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
      ifinfomsg info = {};
      info.ifi_index = index;
      info.ifi_flags = flags;
      memcpy(m.data() + NLMSG_HDRLEN, &info, sizeof info);
    }
    m.resize(length);
    return m;
  }
  // Port id 0 marks the kernel as the sender; any other value stands for another process.
  static int deliver(const std::vector<uint8_t>& m, uint32_t from_pid = 0) {
    sockaddr_nl source = {};
    source.nl_family = AF_NETLINK;
    source.nl_pid = from_pid;
    return msg_handler(reinterpret_cast<sockaddr*>(&source), reinterpret_cast<const nlmsghdr*>(m.data()));
  }
};

TEST_F(LinkMessages, OnlyWholeKernelMessagesAboutTheWiredLinkCount) {
  const uint32_t whole = NLMSG_LENGTH(sizeof(ifinfomsg));
  const int lo = if_get_index("lo");
  bool changed = false;
  // The handler returns 0 for ignored and accepted messages alike, so only this task's wake-up
  // tells them apart. It waits once, which is enough because the four messages to be ignored come
  // first.
  std::function<void()> watch = [&] { changed = task_wait(EV_LINK_CHANGE, 1000) & EV_LINK_CHANGE; };
  spawn(&watch);
  // Lets the watcher reach its wait before the first message is delivered.
  run();
  EXPECT_EQ(deliver(message(RTM_NEWLINK, whole - 1, lo, IFF_UP)), 0);
  EXPECT_EQ(deliver(message(RTM_NEWADDR, NLMSG_LENGTH(sizeof(ifaddrmsg)) - 1, lo, 0)), 0);
  EXPECT_EQ(deliver(message(RTM_NEWLINK, whole, lo, IFF_UP), 4242), 0);
  // The message is whole and from the kernel, so only its index, which is not the loopback's,
  // rules it out.
  EXPECT_EQ(deliver(message(RTM_NEWLINK, whole, 99, IFF_UP)), 0);
  run();
  EXPECT_FALSE(changed);
  EXPECT_EQ(deliver(message(RTM_NEWLINK, whole, lo, IFF_UP | IFF_RUNNING)), 0);
  run();
  EXPECT_TRUE(changed);
  EXPECT_EQ(net_last_link_change(), ticks_now());
}

}  // namespace
