// Printer status changes: the poll that finds them, the subscribers that
// hear of them, and alerts read from a printer's MIB as status bits.
#include "print/prtnot.h"

#include <cstdint>
#include <cstdio>

#include "core/params.h"
#include "print/lp.h"
#include "print/mail_link.h"
#include "print/port.h"

PrtNotList prtnot_list;

namespace {

constexpr int kMailStackUnits = 2048;
uint32_t status_changes;

// Printer-MIB alert groups.
constexpr int kGroupInput = 8;
constexpr int kGroupOutput = 9;
constexpr int kGroupColorant = 12;

// Alerts whose bits do not depend on the group.
struct AlertBits {
  int code;
  uint32_t bits;
};
constexpr AlertBits kAlerts[] = {
    {3, kPrtCoverOpen},      {501, kPrtCoverOpen},      {8, kPrtPaperJam},       {22, kPrtOffline},
    {24, kPrtWarmingUp},     {801, kPrtPaperEmpty},     {1101, kPrtTonerEmpty},  {1102, kPrtTonerEmpty},
    {1104, kPrtTonerLow},    {1105, kPrtTonerLow},
};
// Alerts whose bits do: input group, output group, marker groups.
struct GroupAlertBits {
  int code;
  uint32_t input, output, marker;
};
constexpr GroupAlertBits kGroupAlerts[] = {
    {12, kPrtPaperLow, 0, kPrtTonerLow},     {807, kPrtPaperLow, 0, kPrtTonerLow},
    {13, kPrtPaperEmpty, 0, kPrtTonerEmpty}, {808, kPrtPaperEmpty, 0, kPrtTonerEmpty},
    {9, kPrtPaperEmpty, 0, kPrtCassette},
};

// Alert table values.
constexpr int32_t kCritical = 3, kWarningWhileItLasts = 5, kSeverityOther = 1;
constexpr int32_t kTrainingUnknown = 2, kUntrained = 3, kFieldService = 5, kNoIntervention = 7;
constexpr int32_t kGroupGeneral = 5, kGroupCover = 6, kGroupMarker = 10, kGroupMediaPath = 13;
constexpr int32_t kNoRow = -1;
// The second paper-empty bit some printers report with the first.
constexpr uint32_t kPaperOut = 0x1000;
// The foremost first, each with the text that describes it; alerts read
// back from a printer's own alert table give the same bits
// (prt_alert_flags).
constexpr PrtAlertKind kAlertKinds[kPrtAlertKinds] = {
    {kPrtPaperJam, kCritical, kUntrained, kGroupMediaPath, kNoRow, 8, 44},                      // jam
    {kPrtPaperEmpty | kPaperOut, kCritical, kUntrained, kGroupInput, kNoRow, 808, 45},          // inputMediaSupplyEmpty
    {kPrtTonerEmpty, kCritical, kUntrained, kGroupMarker, 1, 1101, 43},                         // markerTonerEmpty
    {kPrtCoverOpen, kCritical, kUntrained, kGroupCover, kNoRow, 3, 46},                         // coverOpen
    {kPrtCassette, kCritical, kUntrained, kGroupMarker, 1, 9, 42},                              // subunitMissing
    {kPrtOffline | kPrtNoSelect, kCritical, kUntrained, kGroupGeneral, kNoRow, 22, 49},         // subunitOffline
    {kPrtMiscError | kPrtEngineError, kCritical, kTrainingUnknown, kGroupGeneral, kNoRow, 1, 37},  // other
    {kPrtTonerLow, kWarningWhileItLasts, kUntrained, kGroupMarker, 1, 1104, 47},                // markerTonerAlmostEmpty
    {kPrtPaperLow, kWarningWhileItLasts, kUntrained, kGroupInput, kNoRow, 807, 39},             // inputMediaSupplyLow
    {kPrtServiceCall, kWarningWhileItLasts, kFieldService, kGroupGeneral, kNoRow, 1, 38},       // other
    // Warming up is no fault: the printer prints once warm.
    {kPrtWarmingUp, kSeverityOther, kNoIntervention, kGroupGeneral, kNoRow, 24, 48},            // subunitWarmingUp
};

struct PortAlerts {
  PrtAlert rows[kPrtAlertKinds];
  int count;
  int32_t last_index;
  PrtAlertEvents events;
};
PortAlerts port_alerts[kPortCount];

bool raised(const PrtAlert* rows, int count, const PrtAlertKind& kind) {
  for (int i = 0; i < count; ++i)
    if (rows[i].kind == &kind) return true;
  return false;
}

// A status mail is due when an enabled recipient watches a changed bit.
bool mail_wanted(int port, uint32_t changed) {
  const PortNotify& nf = param_values.nf[port];
  return (param_values.nf_mail_pr1 && (changed & nf.mail_mask1)) ||
         (param_values.nf_mail_pr2 && (changed & nf.mail_mask2));
}

void poll_port(int port) {
  PortSession* s = lp_session(port);
  uint32_t status = port_status(port);
  prt_alerts(port, status, nullptr);
  int events = static_cast<int>(port_has_input(port, EV_PORT_INPUT));
  if (events && s->owner >= 0) task_post(s->owner, EV_PORT_INPUT);
  // Until its printer is identified a port's status tells nothing about the
  // printer (no select, or a word not read from it yet): no mail, no trap.
  if (!s->printer_seen) {
    if (!port_identified(port)) return;
    s->printer_seen = 1;
  }
  if (status == s->last_status) return;
  if (mail_wanted(port, status ^ s->last_status) && mail_link.status_task) {
    task_create(mail_link.status_task, kMailStackUnits, port, static_cast<intptr_t>(status), "mail");
  }
  prtnot_list.broadcast({port, static_cast<int>(status), events});
  s->last_status = static_cast<uint16_t>(status);
  if (++status_changes == 0) status_changes = 1;
}

}  // namespace

void PrtNotSubscription::release() { fprintf(stderr, "PrtNotSubscription try to delete:%p?!\n", static_cast<void*>(this)); }

void PrtNotSubscription::notify(const PrtNotMessage& message) {
  if (count_ < kMaxQueued) {
    ring_[write_] = message;
    write_ = (write_ + 1) % kRingSlots;
    ++count_;
  }
  if (task_id < 0) task_id = task_create(entry, stack, reinterpret_cast<intptr_t>(this), 0, task_name);
  if (task_id >= 0) task_post_value(task_id, 0);
}

const PrtNotMessage* PrtNotSubscription::next() {
  if (count_ == 0) return nullptr;
  const PrtNotMessage* m = &ring_[read_];
  read_ = (read_ + 1) % kRingSlots;
  --count_;
  return m;
}

int PrtNotList::subscribe(PrtNotSubscription* subscription) {
  if (!subscription || count_ >= kMax) return 0;
  subs_[count_++] = subscription;
  return 1;
}

void PrtNotList::broadcast(const PrtNotMessage& message) {
  for (int i = 0; i < count_; ++i) subs_[i]->notify(message);
}

void port_status_poll() {
  port_poll_all();
  for (int port = 0; port < printer_port_count(); ++port) poll_port(port);
}

uint32_t port_status_changes() { return status_changes; }

uint32_t printer_stopping_bits(int port, uint32_t status) {
  uint32_t mask = port >= 0 && port < kPortCount ? param_values.pp[port].critical_error : 0;
  return status & (~kPrtWarnings | mask);
}

uint32_t prt_alert_flags(int code, int group) {
  for (const AlertBits& a : kAlerts)
    if (a.code == code) return a.bits;
  for (const GroupAlertBits& a : kGroupAlerts) {
    if (a.code != code) continue;
    if (group == kGroupInput) return a.input;
    if (group == kGroupOutput) return a.output;
    if (group > kGroupOutput && group <= kGroupColorant) return a.marker;
    return 0;
  }
  return 0;
}

int prt_alerts(int port, uint32_t status, const PrtAlert** rows) {
  if (port < 0 || port >= kPortCount) return 0;
  PortAlerts& a = port_alerts[port];
  int kept = 0;
  for (int i = 0; i < a.count; ++i) {
    PrtAlert& row = a.rows[i];
    row.bits = status & row.kind->bits;
    if (row.bits) a.rows[kept++] = row;
  }
  a.count = kept;
  for (const PrtAlertKind& kind : kAlertKinds) {
    if (!(status & kind.bits) || raised(a.rows, a.count, kind)) continue;
    // The index starts again at 1 after its largest value.
    a.last_index = a.last_index == INT32_MAX ? 1 : a.last_index + 1;
    const PrtAlert& row = a.rows[a.count++] = {&kind, status & kind.bits, a.last_index, ticks_now()};
    ++a.events.all;
    if (prt_alert_severity(port, row) == kCritical) ++a.events.critical;
  }
  if (rows) *rows = a.rows;
  return a.count;
}

int32_t prt_alert_severity(int port, const PrtAlert& alert) {
  return printer_stopping_bits(port, alert.bits) ? kCritical : alert.kind->severity;
}

PrtAlertEvents prt_alert_events(int port) {
  if (port < 0 || port >= kPortCount) return {};
  return port_alerts[port].events;
}
