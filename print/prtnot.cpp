// Printer status changes: the poll that finds them, the subscribers that
// hear of them, and alerts read from a printer's MIB as status bits.
#include "print/prtnot.h"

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

// A status mail is due when an enabled recipient watches a changed bit.
bool mail_wanted(int port, uint32_t changed) {
  const PortNotify& nf = param_values.nf[port];
  return (param_values.nf_mail_pr1 && (changed & nf.mail_mask1)) ||
         (param_values.nf_mail_pr2 && (changed & nf.mail_mask2));
}

void poll_port(int port) {
  PortSession* s = lp_session(port);
  uint32_t status = port_status(port);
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
