// Requests to stop or restart, and the settings stored before a restart.
#include "core/shutdown.h"

#include <cstdio>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"

ShutdownHooks shutdown_hooks;

namespace {

constexpr int kShutdownStackUnits = 4096;
// Recorded when the caller is no task, so that the requester still stops being -1.
constexpr int kRequestedOutsideTask = 1000;

}  // namespace

void request_shutdown(int code) {
  if (code == SHUTDOWN_NONE) return;
  // -1 means nobody has asked yet. The first request fixes the code; later ones start nothing.
  if (software_params.shutdown_requester == -1) {
    int self = task_self();
    software_params.shutdown_requester = self >= 0 ? self : kRequestedOutsideTask;
    if (shutdown_hooks.task) task_create(shutdown_hooks.task, kShutdownStackUnits, code, 0, "shutdown");
  }
  if (task_self() >= 0) task_exit();
}

int store_net_settings(int32_t flags, uint32_t value) {
  // -1 has all bits set, so it must be caught before the single-bit tests.
  if (flags == -1) {
    request_shutdown(SHUTDOWN_FACTORY_RESET);
    return 0;
  }
  int result = 0;
  char text[16];
  if (flags & 0x8000) {
    snprintf(text, sizeof text, "%u", value);
    result = params_set("lp1_tcp_port", text, 0);
  }
  if (flags & 0x10000) result = params_set("ip_bootp", param_values.ip_bootp ? "on" : "off", 1);
  if (flags & 0x400) result = params_set("ip_dhcp", param_values.ip_dhcp ? "on" : "off", 1);
  // The default name is not a parameter: the store refuses it (-3).
  if (flags & 0x2000) result = params_set("nw_name", product_params.default_name, 1);
  // This comes after the stores because a calling task ends inside request_shutdown; only a caller
  // outside any task gets the result back.
  if (flags & 0x100) request_shutdown(SHUTDOWN_RESTART_2);
  return result;
}
