// The printer status word, its changes as messages to every subscriber
// (SNMP traps, IPP printer notifications), the status poll of the main loop
// that finds those changes, and Printer-MIB alerts as status bits.
//
// A port's status has two readings: the live word (port_status, asked of
// the printer's device when read) and the polled word (lp_last_status, the
// word as the status poll last saw it). Which reader takes which, and how a
// change reaches it:
//   polled word  - SNMP traps: subscribers; a message carries the new word,
//                  and the change is measured against lp_last_status
//                  before the poll stores it.
//                - status mails: the poll starts the mail task through its
//                  hook (mail_link.status_task) with the new word.
//                - the maker subtree's port status (pprtError) and the FTP
//                  status files: read lp_last_status when asked.
//   live word    - IPP printer state: a subscriber (the message's word
//                  becomes its state at once) that reads port_status again
//                  for every request that asks for the state.
//                - the printer port page, the critical-error check before
//                  a job, Host Resources, the Printer-MIB alert rows and the
//                  no-select skip before a page-counter mail: read
//                  port_status when asked.
// So a change shows at once to the live readers and, within one pass of the
// main loop's poll, to the polled ones; events go out only from the poll.
#pragma once
#include <cstdint>

#include "core/kernel.h"

// PrinterStatus bits.
constexpr uint32_t kPrtPaperJam = 0x1;
constexpr uint32_t kPrtPaperEmpty = 0x2;
constexpr uint32_t kPrtTonerLow = 0x4;
constexpr uint32_t kPrtCoverOpen = 0x8;
constexpr uint32_t kPrtTonerEmpty = 0x10;
constexpr uint32_t kPrtCassette = 0x20;
constexpr uint32_t kPrtWarmingUp = 0x40;
constexpr uint32_t kPrtOffline = 0x80;
constexpr uint32_t kPrtEngineError = 0x100;
constexpr uint32_t kPrtNoSelect = 0x200;
constexpr uint32_t kPrtPaperLow = 0x400;
// Beside paper empty: the paper ran out in a tray (PJL 41xxx); no condition
// of its own.
constexpr uint32_t kPrtTrayPaperOut = 0x1000;
constexpr uint32_t kPrtServiceCall = 0x4000;
constexpr uint32_t kPrtMiscError = 0x8000;
// Bits that only warn: the printer prints on. Every other bit stops it
// until an operator acts.
constexpr uint32_t kPrtWarnings = kPrtTonerLow | kPrtPaperLow | kPrtWarmingUp;
// The bits of status that stop the printer on port, as IPP and Host
// Resources tell it: every condition but the warnings, and any bit of the
// port's critical-error mask, which also holds jobs back from the printer.
uint32_t printer_stopping_bits(int port, uint32_t status);

struct PrtNotMessage {
  int port;
  int status;
  int events;  // back-channel data pending on the port, or 0
};

// A subscriber to printer status changes. notify queues the message and
// starts (or wakes) the subscriber's task, which takes them with next.
class PrtNotSubscription {
public:
  static constexpr int kRingSlots = 9;
  static constexpr int kMaxQueued = 8;

  PrtNotSubscription(TaskEntry task_entry, const char* name, int stack_units)
      : entry(task_entry), task_name(name), stack(stack_units) {}
  virtual ~PrtNotSubscription() = default;
  // Subscriptions live as long as the process: this only complains.
  virtual void release();
  virtual void notify(const PrtNotMessage& message);
  // The oldest queued message (valid until the task waits), or null.
  const PrtNotMessage* next();
  int queued() const { return count_; }

  TaskEntry entry;
  const char* task_name;
  int stack;
  int task_id = -1;

private:
  PrtNotMessage ring_[kRingSlots] = {};
  int write_ = 0;
  int read_ = 0;
  int count_ = 0;
};

// The subscribers, in the order they subscribed.
class PrtNotList {
public:
  static constexpr int kMax = 8;
  int subscribe(PrtNotSubscription* subscription);  // 1, or 0 when full
  void broadcast(const PrtNotMessage& message);
  void clear() { count_ = 0; }

private:
  PrtNotSubscription* subs_[kMax] = {};
  int count_ = 0;
};
extern PrtNotList prtnot_list;

inline int prtnot_subscribe(PrtNotList& list, PrtNotSubscription* subscription) {
  return list.subscribe(subscription);
}
inline void prtnot_broadcast(PrtNotList& list, const PrtNotMessage& message) { list.broadcast(message); }

// The main loop's step: every port does its work; the holder of a port
// hears of back-channel data; a changed status word starts a status mail
// when a recipient watches the changed bits and goes to every subscriber.
void port_status_poll();
// Status changes seen since start (never 0 once one was seen).
uint32_t port_status_changes();

// The status bits of a Printer-MIB alert (code, group 8..12).
uint32_t prt_alert_flags(int code, int group);

// The other way round: a condition of the status word as a Printer-MIB
// alert. A condition is raised while any of its bits is set.
struct PrtAlertKind {
  uint32_t bits;
  // Critical (3) when the condition always stops the printer; else what
  // it is while the printer prints on: a warning (5) that stays while it
  // lasts, or other (1). prt_alert_severity tells what it is now.
  int32_t severity;
  int32_t training;
  int32_t group;
  int32_t group_index;  // -1: no row of the group
  int32_t code;
  int text;  // its description, a text of the table
};
// A raised alert of a port: its index counts up per port from 1 in the
// order the alerts arose; since is the tick it arose.
struct PrtAlert {
  const PrtAlertKind* kind;
  uint32_t bits;  // the bits of the condition now set
  int32_t index;
  Ticks since;
};
constexpr int kPrtAlertKinds = 11;
// The port's alerts for its current status word, oldest first: a condition
// that arose gets the next index and the tick now, one that cleared is
// dropped. The status poll keeps them current between reads, so the tick
// is when the condition arose, not when someone asked. Their count.
int prt_alerts(int port, uint32_t status, const PrtAlert** rows);
// A raised alert's severity: critical while its bits stop the printer
// (printer_stopping_bits, as IPP and Host Resources tell it: the port's
// critical-error mask makes a warning's bits stop it too), else its kind's.
int32_t prt_alert_severity(int port, const PrtAlert& alert);
// The alerts a port's rows took up since start: the critical ones and all,
// so a manager sees that alerts came and went between two looks.
struct PrtAlertEvents {
  uint32_t critical;
  uint32_t all;
};
PrtAlertEvents prt_alert_events(int port);
