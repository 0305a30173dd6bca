// Every hook of the lower layers, walked field by field, and the one report
// of those still at their stand-ins (some may be, for a reason given).
#include "daemon/hook_check.h"

#include <cstdio>
#include <cstring>

#include "core/host_param.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "daemon/hook_fields.h"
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

// Every hook struct, field by field, in the order of its declaration.
// The task hooks and the buffer release table are not listed: each owner
// registers its row when it makes its first record or pool, so no task or
// buffer of it exists before.
constexpr hook_fields::Struct kStructs[] = {
    HOOK_STRUCT(print_hooks, "tick_strftime", "port_names_changed", "snmp_set_emulation", "port_printer_language",
                "status_page_text", "service_page_text", "printer_mib_emulate", "printer_mib_getnext",
                "vendor_counters", "page_counter", "printer_memory"),
    HOOK_STRUCT(mail_link, "send", "status_task"),
    HOOK_STRUCT(param_hooks, "flash_claim", "flash_release", "snmp_bind_param", "snmp_encode_ip_oid",
                "mail_signature", "wlan_active", "export_crlf"),
    HOOK_STRUCT(shutdown_hooks, "task"),
    HOOK_STRUCT(service_hooks, "list"),
    HOOK_STRUCT(net_start_hooks, "accounting_start", "dhcp_start", "sntp_init", "discovery_start", "zconf_start",
                "mail_start"),
    HOOK_STRUCT(net_if_hooks, "wlan_present"),
    HOOK_STRUCT(frame_hooks, "input", "ipv4_input", "arp_input"),
    HOOK_STRUCT(mib_link, "get", "is_local_oid"),
};

// Handlers that a lower layer takes through a setter instead of a field.
struct SetterRow {
  const char* name;
  bool (*wired)();
};
constexpr SetterRow kSetters[] = {
    {"port_mib_codec", [] { return port_mib_codec() != nullptr; }},
    {"host_set_resolver", host_resolver_installed},
    {"host_set_resolver6", host_resolver6_installed},
    {"host_set_reverse", host_reverse_installed},
    {"udp_set_bootp_handler", udp_bootp_handler_set},
    {"udp_set_enpc_handler", udp_enpc_handler_set},
};

// The hooks that may stay at their stand-ins, and why.
struct OptionalRow {
  const char* name;  // "struct.field" or a setter's name
  const char* why;
};
constexpr OptionalRow kOptional[] = {
    {"print_hooks.vendor_counters",
     "the vendor configuration protocol keeps no private counters; the status page shows 0,0"},
    {"udp_set_enpc_handler", "set by the vendor protocol's task, which runs only on the products that have it"},
};

int left;

void report(const char* name, bool wired) {
  if (wired) return;
  for (const OptionalRow& o : kOptional) {
    if (strcmp(o.name, name) != 0) continue;
    printf("hook %s unset, optional: %s\n", name, o.why);
    return;
  }
  fprintf(stderr, "hook %s is still at its stand-in\n", name);
  ++left;
}

void report_field(const char* hooks, const char* field, bool wired) {
  char name[96];
  snprintf(name, sizeof name, "%s.%s", hooks, field);
  report(name, wired);
}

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
  left = 0;
  for (const hook_fields::Struct& s : kStructs) s.walk(report_field);
  for (const SetterRow& row : kSetters) report(row.name, row.wired());
  printf("hook check: %d required hooks at their stand-ins\n", left);
  fflush(nullptr);
  return left;
}

int hook_check_start() { return task_create(hook_check_task, kHookCheckStackUnits, 0, 0, "hookcheck"); }
