// The status word of an IEEE 1284.4 printer built from its Printer-MIB
// alert table, read through the agent's PML pass-through from the
// simulator's HP printer: alert rows become status bits, the worse alert of
// a supply hides the milder one, and a printer without a Printer MIB (or
// one on USB) keeps the lower port's answer.
#include <gtest/gtest.h>

#include <vector>

#include "core/kernel_fixture.h"
#include "print/port.h"
#include "print/port_config.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/prtnot.h"
#include "print/test_port.h"
#include "sim/printersim_dot4.h"
#include "snmp/passthrough.h"
#include "task_helpers.h"
#include "print/ports/port_stack.h"

namespace {

Ieee1284_Dot4* polled;

struct Alert {
  int group, code;
};

constexpr char kHpId[] = "MFG:Hewlett-Packard;MDL:Sim;CMD:PJL,PCL;1284.4DL:4d,4e;";
constexpr int kPrinterMib = 2;  // the PML group mark of the Printer MIB
constexpr uint32_t kLowerStatus = kPrtOffline;

class Dot4Alerts : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    port_tables_reset();
    saved_hooks_ = print_hooks;
    snmp_install_port_codec();
    print_hooks.printer_mib_getnext = snmp_printer_mib_getnext;
  }
  void TearDown() override {
    unplug();
    step_hook = nullptr;
    print_hooks = saved_hooks_;
    KernelTest::TearDown();
  }
  void unplug() {
    if (transport) in_task([this] { transport->detach(); });
    port_tables_reset();
    PeripheralIO::destroy(transport);
    PeripheralIO::destroy(lower);
    transport = nullptr;
    lower = nullptr;
  }

  // An HP printer on a port of the given kind, its transport attached.
  bool attach(int kind) {
    lower = new TestPort(0, kind);
    lower->complete_at_once = true;
    lower->status_word = kLowerStatus;
    lower->responder = [this](const std::string& bytes) { return peer.take(bytes.data(), bytes.size()); };
    lower->set_device_id(kHpId);
    lower->scan_device_id();
    lower->maker = kMakerHp;
    lower->attach(nullptr);
    transport = polled = new Ieee1284_Dot4(Dot4Variant::kA, 0, 0);
    port_top[0] = transport;
    step_hook = [] { polled->poll(); };
    in_task([this] { transport->attach(lower); });
    return transport->attached;
  }
  void alerts(const std::vector<Alert>& rows) {
    peer.pml().drop_group(kPrinterMib);
    for (size_t i = 0; i < rows.size(); ++i) peer.pml().set_alert(static_cast<int>(i) + 1, rows[i].group, rows[i].code);
  }
  // Control item 2 as a task asks it.
  uint32_t status_word() {
    uint32_t word = 0xDEAD;
    in_task([&] { EXPECT_EQ(transport->control(1, kCtlStatus, reinterpret_cast<intptr_t>(&word)), 0); });
    return word;
  }
  // The clock moves too: the parallel port's ECP set-up waits a few ticks.
  void in_task(std::function<void()> body) {
    spawn_owned_task(std::move(body), "t", 1024);
    advance(20);
  }

  printersim::Dot4Peer peer{"hp"};
  TestPort* lower = nullptr;
  Ieee1284_Dot4* transport = nullptr;
  PrintHooks saved_hooks_;
};

TEST_F(Dot4Alerts, AlertRowsBecomeStatusBits) {
  alerts({{8, 801}});
  ASSERT_TRUE(attach(kKindParallel));
  ASSERT_TRUE(transport->alert_status);
  EXPECT_EQ(transport->status, kPrtPaperEmpty);  // built at attach already
  struct Case {
    std::vector<Alert> rows;
    uint32_t bits;
    int last_code;  // the status scratch word afterwards
  } cases[] = {
      {{{8, 801}, {8, 8}}, kPrtPaperEmpty | kPrtPaperJam, 8},
      {{{8, 12}}, kPrtPaperLow, 12},
      {{{8, 12}, {8, 801}}, kPrtPaperEmpty, 801},        // an empty tray is not also low
      {{{11, 1105}, {10, 1102}}, kPrtTonerEmpty, 1102},  // nor is empty toner low
      {{{6, 3}, {11, 1105}}, kPrtCoverOpen | kPrtTonerLow, 1105},
      {{}, 0, 1105},  // every alert gone
  };
  for (const Case& c : cases) {
    alerts(c.rows);
    EXPECT_EQ(status_word(), c.bits) << c.last_code;
    EXPECT_EQ(transport->status_scratch, c.last_code);
  }
}

// Every wait on the printer is bounded: a printer gone silent ends the walk
// with no alert rows instead of holding the asking task.
TEST_F(Dot4Alerts, SilentPrinterEndsTheWalk) {
  alerts({{8, 801}});
  ASSERT_TRUE(attach(kKindParallel));
  peer.silent = true;
  uint32_t word = 0xDEAD;
  bool done = false;
  spawn_owned_task([&] {
    transport->control(1, kCtlStatus, reinterpret_cast<intptr_t>(&word));
    done = true;
  }, "t", 1024);
  for (int i = 0; i < 100 && !done; ++i) advance(100);
  EXPECT_TRUE(done);
  EXPECT_EQ(word, 0u);
  peer.silent = false;
}

// Without the Printer MIB, or on USB, the port's own status answers.
TEST_F(Dot4Alerts, LowerPortAnswersWithoutAlertTableOrOnUsb) {
  struct Case {
    int kind;
    bool printer_mib;
    bool alert_status;
  } cases[] = {
      {kKindParallel, false, false},
      {kKindUsb, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    peer = printersim::Dot4Peer("hp");
    if (c.printer_mib) {
      alerts({{8, 8}});
    } else {
      peer.pml().drop_group(kPrinterMib);
    }
    ASSERT_TRUE(attach(c.kind));
    EXPECT_EQ(transport->alert_status, c.alert_status);
    EXPECT_EQ(status_word(), kLowerStatus);
    unplug();
  }
}

}  // namespace
