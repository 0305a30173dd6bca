// Every hook of the lower layers, with its stand-in and whether start-up
// must replace it, and the one report of those that are still in place.
#include "daemon/hook_check.h"

#include <cstdio>

#include "core/host_param.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "net/address.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/ipv4.h"
#include "net/service.h"
#include "print/mail_link.h"
#include "print/port_config.h"
#include "print/port_mib.h"
#include "web/mib_reader.h"

namespace {

struct HookRow {
  const char* name;
  bool (*wired)();
  // Why it may stay at its stand-in; null: start-up must wire it.
  const char* optional;
};

#define HOOK_AT(hook, stand_in, optional) {#hook, [] { return hook != stand_in; }, optional}
#define HOOK_SET(hook) HOOK_AT(hook, nullptr, nullptr)
#define HOOK_QUERY(name, query, optional) {name, []() -> bool { return query(); }, optional}

// The task hooks and the buffer release table are not listed: each owner
// registers its row when it makes its first record or pool, so no task or
// buffer of it exists before.
constexpr HookRow kHooks[] = {
    HOOK_AT(print_hooks.tick_strftime, print_no_time, nullptr),
    HOOK_AT(print_hooks.port_names_changed, print_no_port_event, nullptr),
    HOOK_AT(print_hooks.snmp_set_emulation, print_no_emulation, nullptr),
    HOOK_AT(print_hooks.port_printer_language, print_no_language, nullptr),
    HOOK_AT(print_hooks.status_page_text, print_no_page, nullptr),
    HOOK_AT(print_hooks.service_page_text, print_no_page, nullptr),
    HOOK_AT(print_hooks.printer_mib_emulate, print_no_mib, nullptr),
    HOOK_AT(print_hooks.printer_mib_getnext, print_no_mib, nullptr),
    HOOK_AT(print_hooks.vendor_counters, print_no_counters,
            "the vendor configuration protocol keeps no private counters; the status page shows 0,0"),
    HOOK_AT(print_hooks.page_counter, print_no_page_counter, nullptr),
    HOOK_AT(print_hooks.printer_memory, print_no_memory, nullptr),
    HOOK_SET(mail_link.send),
    HOOK_SET(mail_link.status_task),
    HOOK_SET(param_hooks.flash_claim),
    HOOK_SET(param_hooks.flash_release),
    HOOK_SET(param_hooks.snmp_bind_param),
    HOOK_SET(param_hooks.snmp_encode_ip_oid),
    HOOK_SET(param_hooks.mail_signature),
    HOOK_SET(param_hooks.wlan_active),
    HOOK_SET(param_hooks.export_crlf),
    HOOK_SET(shutdown_hooks.task),
    HOOK_SET(service_hooks.list),
    HOOK_SET(net_start_hooks.accounting_start),
    HOOK_SET(net_start_hooks.dhcp_start),
    HOOK_SET(net_start_hooks.sntp_init),
    HOOK_SET(net_start_hooks.discovery_start),
    HOOK_SET(net_start_hooks.zconf_start),
    HOOK_SET(net_start_hooks.mail_start),
    HOOK_SET(net_if_hooks.wlan_present),
    HOOK_SET(frame_hooks.input),
    HOOK_SET(frame_hooks.ipv4_input),
    HOOK_SET(frame_hooks.arp_input),
    HOOK_SET(mib_link.get),
    HOOK_SET(mib_link.is_local_oid),
    HOOK_QUERY("port_mib_codec", port_mib_codec, nullptr),
    HOOK_QUERY("host_set_resolver", host_resolver_installed, nullptr),
    HOOK_QUERY("host_set_reverse", host_reverse_installed, nullptr),
    HOOK_QUERY("udp_set_bootp_handler", udp_bootp_handler_set, nullptr),
    HOOK_QUERY("udp_set_enpc_handler", udp_enpc_handler_set,
               "set by the vendor protocol's task, which runs only on the products that have it"),
};

#undef HOOK_QUERY
#undef HOOK_SET
#undef HOOK_AT

constexpr int kHookCheckStackUnits = 1024;
constexpr Ticks kBringUpPollTicks = 100;
// A bring-up that never finishes says so itself; the hooks are checked
// after this long all the same.
constexpr Ticks kBringUpWaitTicks = 120 * kTicksPerSecond;

void hook_check_task(intptr_t, intptr_t) {
  for (Ticks waited = 0; !net_is_up() && waited < kBringUpWaitTicks; waited += kBringUpPollTicks)
    task_wait(0, kBringUpPollTicks);
  hooks_report();
  task_exit();
}

}  // namespace

int hooks_report() {
  int left = 0;
  for (const HookRow& row : kHooks) {
    if (row.wired()) continue;
    if (row.optional) {
      printf("hook %s unset, optional: %s\n", row.name, row.optional);
      continue;
    }
    fprintf(stderr, "hook %s is still at its stand-in\n", row.name);
    ++left;
  }
  printf("hook check: %d required hooks at their stand-ins\n", left);
  fflush(nullptr);
  return left;
}

int hook_check_start() { return task_create(hook_check_task, kHookCheckStackUnits, 0, 0, "hookcheck"); }
