// The port monitor task "portd": for every printer port it decides what
// stands on top of the raw device (the device alone, or an IEEE 1284.4
// transport in one of its variants), attaches a PJL parser when the printer
// speaks PJL, checks every pass that the printer is still there and takes
// the stack down when it is not.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "print/port.h"
#include "print/port_class.h"
#include "print/port_config.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/port_stack.h"

namespace {

constexpr Ticks kPassTicks = 200;  // between passes over the ports
constexpr int kProbeEvery = 2;     // passes between probes of an absent printer
// A transport that failed to come up (the printer was slow to answer its
// Init) is tried again while the printer stays, after a wait that doubles
// each time; a printer that does not speak IEEE 1284.4 after all is left a
// plain port once the tries are spent.
constexpr Ticks kDot4RetryTicks = 30 * kTicksPerSecond;
constexpr int kDot4Tries = 6;
constexpr char kDot4IdField[] = "1284.4DL:";
constexpr int kEcpAddressMask = 0x7F;

int monitor_task = -1;

struct PortWatch {
  bool up;
  int countdown;
  int dot4_failures;     // transports that failed since the printer came
  Ticks dot4_retry_at;   // 0: no try due
};

// "D4" as an item of its own in a command set; "D4L3" counts as one too.
bool lists_d4(const char* set) {
  for (const char* at = strstr(set, "D4"); at; at = strstr(at + 1, "D4")) {
    bool before = at == set || !isalpha(static_cast<unsigned char>(at[-1]));
    const char* after = at + 2;
    if (strncmp(after, "L3", 2) == 0) after += 2;
    if (before && !isalpha(static_cast<unsigned char>(*after))) return true;
  }
  return false;
}

int hp_mode(PeripheralIO* d, int ecp[2]) {
  if (d->kind == kKindParallel && !(d->port >= 0 && d->port < kPortCount && param_values.pp[d->port].ecp)) {
    return kDot4ModeNone;
  }
  ecp[0] = kDot4EcpFirst;
  ecp[1] = kDot4EcpSecond;
  const char* at = strstr(d->device_id.c_str(), kDot4IdField);
  if (!at) return kDot4ModeNone;
  unsigned first = 0, second = 0;
  if (sscanf(at + sizeof kDot4IdField - 1, "%x,%x", &first, &second) == 2) {
    ecp[0] = static_cast<int>(first & kEcpAddressMask);
    ecp[1] = static_cast<int>(second & kEcpAddressMask);
  }
  return kDot4ModeA;
}

PeripheralIO* make_transport(int mode, const int ecp[2]) {
  switch (mode) {
    case kDot4ModeA: return new Ieee1284_Dot4(Dot4Variant::kA, ecp[0], ecp[1]);
    case kDot4ModeC: return new Ieee1284_Dot4(Dot4Variant::kC, ecp[0], ecp[1]);
    case kDot4ModeB: return new Ieee1284_Dot4(Dot4Variant::kB, ecp[0], ecp[1]);
    default: return nullptr;
  }
}

// A transport that does not come up is destroyed; the raw device then
// serves as a plain port, the printer switched to its plain setting as for
// a port without the transport (a USB printer's attach chooses its IEEE
// 1284.4 setting, where plain data does not print).
PeripheralIO* stack_transport(int j, PeripheralIO* raw) {
  int ecp[2];
  PeripheralIO* transport = make_transport(dot4_mode(raw, ecp), ecp);
  if (!transport) return raw;
  PeripheralIO* previous = port_top[j];
  port_stack_set_top(j, transport);
  transport->attach(raw);
  if (transport->attached) return transport;
  port_stack_set_top(j, previous);
  transport->detach();
  PeripheralIO::destroy(transport);
  raw->detach();
  raw->attach(nullptr);
  raw->vendor_start(1);
  return raw;
}

// The parser asks the printer's status itself unless a transport carries
// it, or the printer keeps its own services: the stack that stands decides,
// not what the printer could speak (an IEEE 1284.4 printer with the
// transport switched off is a plain port).
void attach_parser(int j, PeripheralIO* top) {
  if (!param_values.pp[j].pjl || !strstr(top->command_set.c_str(), "PJL")) return;
  int ecp[2];
  bool transport = top != port_dev[j] || dot4_mode(top, ecp) == kDot4ModeOwnServices;
  new PJL_Parser(top, transport ? 0 : 1);
}

void note_transport(PortWatch* w, bool up) {
  w->dot4_failures = up ? 0 : w->dot4_failures + 1;
  w->dot4_retry_at = 0;
  if (up || w->dot4_failures >= kDot4Tries) return;
  w->dot4_retry_at = ticks_now() + (kDot4RetryTicks << (w->dot4_failures - 1));
}

// Only a port that prints nothing and that nobody holds is taken down for
// another try.
bool dot4_retry_due(int j, const PortWatch* w) {
  if (!w->dot4_retry_at || ticks_now() < w->dot4_retry_at) return false;
  return port_handle[j] < 0 && port_top[j]->lock.count() == 0;
}

void bring_up(int j, PortWatch* w) {
  if (--w->countdown >= 0) return;
  w->countdown = kProbeEvery;
  PeripheralIO* raw = port_dev[j];
  if (raw == peripheral_placeholder()) return;
  // A cancel posted to this task while the last stack went away (its
  // printer was unplugged under it) would end the new link's first wait.
  task_poll(EV_ABORT);
  raw->attach(nullptr);
  int ecp[2];
  int no_dot4 = !param_values.pp[j].dot4 || dot4_mode(raw, ecp) == kDot4ModeNone;
  task_yield();
  if (!raw->attached) {
    raw->detach();
    return;
  }
  PeripheralIO* top = raw;
  if (raw->vendor_start(no_dot4) >= 0 && !no_dot4) {
    top = stack_transport(j, raw);
    note_transport(w, top != raw);
  }
  attach_parser(j, top);
  if (top->maker == kMakerEpson) top->control(-1, kCtlEpsonReader, 0);
  // A transport stands from its attach on: a job may have opened on it
  // meanwhile, and standing it again would call that session's stack gone.
  if (port_top[j] != top) port_stack_set_top(j, top);
  w->up = true;
  // The ID scan spoke of the printer before it stood as the port: its
  // names are made now.
  if (param_values.bonjour) print_hooks.port_names_changed(j);
}

void take_down(int j, PortWatch* w) {
  port_monitor_lock().acquire(0);
  PeripheralIO* top = port_top[j];
  top->detach();
  port_stack_set_top(j, peripheral_placeholder());
  port_monitor_lock().signal();
  if (top != port_dev[j]) PeripheralIO::destroy(top);
  w->countdown = 0;
  w->up = false;
}

// A printer that answers without a device ID is probed again once the ID
// is there, and one whose transport failed when its next try is due.
void check(int j, PortWatch* w) {
  PeripheralIO* device = port_top[j];
  bool had_id = port_identified(j);
  if (!device->online()) {
    take_down(j, w);
    *w = {};  // a printer that comes again gets every try anew
    return;
  }
  if ((!had_id && *port_device_id(j)) || dot4_retry_due(j, w)) take_down(j, w);
}

}  // namespace

bool port_identified(int port) {
  if (port < 0 || port >= kPortCount) return false;
  PeripheralIO* device = port_top[port];
  if (device == peripheral_placeholder() || !device->attached) return false;
  const PortClass* kind = port_class_of(device->kind);
  return (kind && kind->identified_without_id) || *port_device_id(port);
}

int dot4_mode(PeripheralIO* d, int ecp[2]) {
  ecp[0] = ecp[1] = 0;
  if (d->kind == kKindVelm) return kDot4ModeA;
  if (d->kind == kKindSlotCard) return kDot4ModeNone;  // the card's own driver carries IEEE 1284.4
  if (d->kind == kKindParallel && d->has_own_services()) return kDot4ModeOwnServices;
  switch (d->maker) {
    case kMakerHp: return hp_mode(d, ecp);
    case kMakerEpson: return lists_d4(d->command_set.c_str()) ? kDot4ModeC : kDot4ModeNone;
    case kMakerLabel:
      if (!d->has_own_services()) return kDot4ModeNone;
      return strstr(d->command_set.c_str(), "VELM") ? kDot4ModeB : kDot4ModeNone;
    default: return kDot4ModeNone;
  }
}

void portd_task(intptr_t, intptr_t) {
  if (monitor_task >= 0 && task_slot(monitor_task)->state != TASK_FREE && monitor_task != task_self()) task_exit();
  monitor_task = task_self();
  PortWatch watch[kPortCount] = {};
  for (;;) {
    for (int j = 0; j < printer_port_count(); ++j) {
      port_monitor_lock().acquire(0);
      if (!watch[j].up) bring_up(j, &watch[j]);
      port_monitor_lock().signal();
      if (watch[j].up) check(j, &watch[j]);
    }
    // A printer's Exit posts EV_PORTS_LOOK, which ends the wait early.
    if (task_wait(EV_PORTD_STOP, kPassTicks) & EV_PORTD_STOP) {
      monitor_task = -1;
      task_exit();
    }
  }
}
