// A port monitor that only brings raw devices up and down: every port is
// used as a plain port, without transport, PJL parser or vendor status
// reader. The port monitor unit replaces this file with the full stacking.
#include "core/kernel.h"
#include "print/port.h"
#include "print/port_class.h"

namespace {

constexpr Ticks kPassTicks = 200;  // between passes over the ports
constexpr int kProbeEvery = 2;     // passes between probes of an absent printer

int monitor_task = -1;

struct PortWatch {
  bool up;
  int countdown;
};

void bring_up(int j, PortWatch* w) {
  if (--w->countdown >= 0) return;
  w->countdown = kProbeEvery;
  PeripheralIO* raw = port_dev[j];
  if (raw == peripheral_placeholder()) return;
  raw->attach(nullptr);
  task_yield();
  if (!raw->attached) {
    raw->detach();
    return;
  }
  raw->vendor_start(1);
  port_top[j] = raw;
  w->up = true;
}

void take_down(int j, PortWatch* w) {
  port_monitor_lock().acquire(0);
  port_top[j]->detach();
  port_top[j] = peripheral_placeholder();
  port_monitor_lock().signal();
  w->countdown = 0;
  w->up = false;
}

// A printer that answers without a device ID is probed again once the ID
// is there.
void check(int j, PortWatch* w) {
  PeripheralIO* device = port_top[j];
  const PortClass* kind = port_class_of(device->kind);
  bool had_id = (kind && kind->identified_without_id) || *port_device_id(j);
  if (!device->online()) {
    take_down(j, w);
    return;
  }
  if (!had_id && *port_device_id(j)) take_down(j, w);
}

}  // namespace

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
    if (task_wait(EV_PORTD_STOP, kPassTicks) & EV_PORTD_STOP) {
      monitor_task = -1;
      task_exit();
    }
  }
}
