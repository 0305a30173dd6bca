// The status poll: back-channel news for a port's holder, status changes to
// every subscriber and, when a recipient watches them, to a status mail.
#include <vector>

#include "print/mail_link.h"
#include "print/print_fixture.h"
#include "print/ports/port_stack.h"

namespace {

// A subscriber whose task records every message it is woken for.
class RecordingSubscription : public PrtNotSubscription {
public:
  explicit RecordingSubscription(const char* name) : PrtNotSubscription(task, name, 1024) {}
  std::vector<PrtNotMessage> seen;

private:
  static void task(intptr_t self, intptr_t) {
    auto* sub = reinterpret_cast<RecordingSubscription*>(self);
    while (const PrtNotMessage* m = sub->next()) sub->seen.push_back(*m);
    sub->task_id = -1;
    task_exit();
  }
};

struct MailStart {
  int port;
  int status;
};
std::vector<MailStart> mail_starts;

void fake_status_mail(intptr_t port, intptr_t status) {
  mail_starts.push_back({static_cast<int>(port), static_cast<int>(status)});
  task_exit();
}

}  // namespace

class StatusTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    mail_starts.clear();
    mail_link.status_task = fake_status_mail;
    port->set_device_id(kDeviceId);  // the printer is identified
  }
  static constexpr char kDeviceId[] = "MFG:Test;MDL:Laser;CMD:PJL,PCL;";
  void TearDown() override {
    mail_link = MailLink{};
    PrintTest::TearDown();
  }
};

TEST_F(StatusTest, AChangeReachesEverySubscriberAndTheWatchingRecipient) {
  RecordingSubscription snmp("snmp"), ipp("ippn");
  prtnot_subscribe(prtnot_list, &snmp);
  prtnot_subscribe(prtnot_list, &ipp);
  uint32_t changes = port_status_changes();

  port->status_word = kPrtPaperEmpty;  // no recipient watches anything yet
  port_status_poll();
  run();
  EXPECT_TRUE(mail_starts.empty());
  EXPECT_EQ(lp_last_status(0), kPrtPaperEmpty);

  param_values.nf_mail_pr2 = 1;
  param_values.nf[0].mail_mask2 = kPrtCoverOpen;
  port->status_word = kPrtPaperEmpty | kPrtPaperJam;  // not a watched bit
  port_status_poll();
  port_status_poll();  // no change: nothing more
  run();
  EXPECT_TRUE(mail_starts.empty());
  port->status_word = kPrtCoverOpen;
  port_status_poll();
  run();
  ASSERT_EQ(mail_starts.size(), 1u);
  EXPECT_EQ(mail_starts[0].port, 0);
  EXPECT_EQ(mail_starts[0].status, static_cast<int>(kPrtCoverOpen));

  for (RecordingSubscription* sub : {&snmp, &ipp}) {
    ASSERT_EQ(sub->seen.size(), 3u) << sub->task_name;
    EXPECT_EQ(sub->seen[0].status, static_cast<int>(kPrtPaperEmpty));
    EXPECT_EQ(sub->seen[2].status, static_cast<int>(kPrtCoverOpen));
    EXPECT_EQ(sub->seen[2].port, 0);
    EXPECT_EQ(sub->seen[2].events, 0);
  }
  EXPECT_EQ(port_status_changes() - changes, 3u);
}

// Before the port's printer is identified its status is no news: a port
// still without a printer, or one that has not told its device ID, mails
// and traps nothing, and the first change is measured from "OK".
TEST_F(StatusTest, NoNewsBeforeThePrinterIsIdentified) {
  RecordingSubscription sub("sub");
  prtnot_subscribe(prtnot_list, &sub);
  param_values.nf_mail_pr1 = 1;
  param_values.nf[0].mail_mask1 = 0xFFFF;
  port->set_device_id("");
  port_top[0] = peripheral_placeholder();  // no select
  port_status_poll();
  port_top[0] = port;
  port->status_word = 0;  // up, but no device ID yet
  port_status_poll();
  run();
  EXPECT_TRUE(mail_starts.empty());
  EXPECT_TRUE(sub.seen.empty());
  EXPECT_EQ(lp_last_status(0), 0);

  port->set_device_id(kDeviceId);
  port_status_poll();  // identified and OK: nothing changed
  port->status_word = kPrtPaperEmpty;
  port_status_poll();
  run();
  ASSERT_EQ(mail_starts.size(), 1u);
  EXPECT_EQ(mail_starts[0].status, static_cast<int>(kPrtPaperEmpty));
  ASSERT_EQ(sub.seen.size(), 1u);

  port_top[0] = peripheral_placeholder();  // unplugged later: that is news
  port_status_poll();
  run();
  ASSERT_EQ(mail_starts.size(), 2u);
  EXPECT_EQ(mail_starts[1].status, static_cast<int>(kStatusNoSelect));
  port_top[0] = port;
}

// The alert rows follow the status word through the poll: a condition
// that arises gets the next index and the tick it arose, though no one
// reads the rows then; it keeps both while any of its bits stays set; one
// that arises again is a new row. Each that arises is counted, the
// critical ones (those that stop the printer) apart.
TEST_F(StatusTest, AlertsKeepTheTickAndIndexTheyAroseWith) {
  constexpr uint32_t kPaperOut = 0x1000;  // the other bit of paper empty
  auto codes = [](uint32_t status) {
    const PrtAlert* rows;
    std::vector<PrtAlert> out;
    int n = prt_alerts(0, status, &rows);
    for (int i = 0; i < n; ++i) out.push_back(rows[i]);
    return out;
  };
  port->status_word = 0;
  port_status_poll();
  EXPECT_TRUE(codes(0).empty());
  PrtAlertEvents events0 = prt_alert_events(0);
  ticks_set_fake(true, 1000);
  port->status_word = kPrtPaperJam;
  port_status_poll();
  ticks_set_fake(true, 1500);
  port->status_word = kPrtPaperJam | kPrtServiceCall | kPrtPaperEmpty;
  port_status_poll();
  ticks_set_fake(true, 1700);
  port->status_word = kPrtPaperJam | kPrtServiceCall | kPaperOut;
  port_status_poll();
  ticks_set_fake(true, 2000);
  std::vector<PrtAlert> rows = codes(port->status_word);
  ASSERT_EQ(rows.size(), 3u);
  int32_t jam = rows[0].index;
  EXPECT_EQ(rows[0].kind->code, 8);
  EXPECT_EQ(rows[0].since, 1000);
  EXPECT_EQ(rows[1].kind->code, 808);
  EXPECT_EQ(rows[1].since, 1500);
  EXPECT_EQ(rows[1].bits, kPaperOut);
  EXPECT_EQ(rows[2].kind->code, 1);  // the service call
  EXPECT_EQ(rows[1].index, jam + 1);
  EXPECT_EQ(rows[2].index, jam + 2);

  port->status_word = kPrtServiceCall;
  port_status_poll();
  port->status_word = kPrtServiceCall | kPrtPaperJam;
  port_status_poll();
  rows = codes(port->status_word);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].index, jam + 2);
  EXPECT_EQ(rows[1].kind->code, 8);
  EXPECT_EQ(rows[1].index, jam + 3);
  EXPECT_EQ(rows[1].since, 2000);
  PrtAlertEvents events = prt_alert_events(0);
  EXPECT_EQ(events.all - events0.all, 4u);  // jam, paper, service call, jam
  EXPECT_EQ(events.critical - events0.critical, 4u);
  port->status_word = 0;
  EXPECT_TRUE(codes(0).empty());
  ticks_set_fake(false);
}

// An alert is critical while it stops the printer, as IPP and Host
// Resources tell it: every condition but a warning, and a warning too
// when the port's critical-error mask holds jobs back for it. Its count
// follows the same rule.
TEST_F(StatusTest, AnAlertThatStopsThePrinterIsCritical) {
  struct Case {
    uint32_t status, mask;
    int32_t code, severity;
  } cases[] = {
      {kPrtServiceCall, 0, 1, 3},       {kPrtServiceCall, kPrtServiceCall, 1, 3},
      {kPrtPaperJam, 0, 8, 3},          {kPrtTonerLow, 0, 1104, 5},
      {kPrtTonerLow, kPrtTonerLow, 1104, 3}, {kPrtPaperLow, kPrtServiceCall, 807, 5},
      {kPrtWarmingUp, 0, 24, 1},        {kPrtWarmingUp, kPrtWarmingUp, 24, 3},
  };
  uint32_t shipped = param_values.pp[0].critical_error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    param_values.pp[0].critical_error = c.mask;
    PrtAlertEvents before = prt_alert_events(0);
    const PrtAlert* rows;
    prt_alerts(0, 0, nullptr);
    ASSERT_EQ(prt_alerts(0, c.status, &rows), 1);
    EXPECT_EQ(rows[0].kind->code, c.code);
    EXPECT_EQ(prt_alert_severity(0, rows[0]), c.severity);
    EXPECT_EQ(prt_alert_events(0).critical - before.critical, c.severity == 3 ? 1u : 0u);
    EXPECT_EQ(printer_stopping_bits(0, c.status) != 0, c.severity == 3);
  }
  param_values.pp[0].critical_error = shipped;
}

TEST_F(StatusTest, BackChannelDataWakesOnlyAPortHolder) {
  port->inject("idle", false);  // nobody holds the port
  port_status_poll();
  run();
  port_flush_input(0);
  uint32_t woken = 0;
  spawn([&] {
    ASSERT_EQ(lp_open(0, 0, 1), 0);
    woken = task_wait(EV_PORT_INPUT, 100);
    lp_close(0, 0);
  });
  run();
  port->inject("@PJL INFO", false);
  port->status_word = kPrtOffline;
  RecordingSubscription sub("sub");
  prtnot_subscribe(prtnot_list, &sub);
  port_status_poll();
  run();
  EXPECT_EQ(woken, EV_PORT_INPUT);
  ASSERT_EQ(sub.seen.size(), 1u);
  EXPECT_EQ(sub.seen[0].events, static_cast<int>(EV_PORT_INPUT));
}

TEST_F(StatusTest, AFullRingDropsTheNewest) {
  RecordingSubscription sub("sub");
  // As the SNMP agent does: a task of its own that runs for ever, busy here.
  sub.task_id = spawn([] { task_wait(0x10, 0); });
  for (int i = 1; i <= 9; ++i) sub.notify({0, i, 0});
  EXPECT_EQ(sub.queued(), PrtNotSubscription::kMaxQueued);
  int last = 0;
  while (const PrtNotMessage* m = sub.next()) last = m->status;
  EXPECT_EQ(last, 8);
  task_post(sub.task_id, 0x10);
  run();
}

TEST(PrtAlerts, AlertCodesAndGroups) {
  struct Case {
    int code, group;
    uint32_t bits;
  } cases[] = {
      {3, 0, kPrtCoverOpen},   {501, 5, kPrtCoverOpen},  {8, 8, kPrtPaperJam},     {22, 9, kPrtOffline},
      {24, 0, kPrtWarmingUp},  {801, 8, kPrtPaperEmpty}, {1102, 10, kPrtTonerEmpty}, {1105, 11, kPrtTonerLow},
      {12, 8, kPrtPaperLow},   {807, 9, 0},              {12, 12, kPrtTonerLow},   {13, 8, kPrtPaperEmpty},
      {808, 11, kPrtTonerEmpty}, {9, 8, kPrtPaperEmpty}, {9, 10, kPrtCassette},    {9, 13, 0},
      {13, 7, 0},              {4, 8, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(prt_alert_flags(c.code, c.group), c.bits) << c.code << "/" << c.group;
}
