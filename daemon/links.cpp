// Every hook through which a lower layer reaches a higher one, wired in one
// place, one assignment each: only the daemon sees every layer. A few links
// between siblings are made here too: the web pages' printer MIB lookups go
// to the SNMP agent, the printing core's page counter is the printer MIB's,
// and its job times are read through the SNTP time base.
#include <cstring>

#include "core/flash.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "core/timer.h"
#include "daemon/shutdown.h"
#include "daemon/startup.h"
#include "net/address.h"
#include "net/if.h"
#include "net/service.h"
#include "net/wlan.h"
#include "print/accounting.h"
#include "print/mail_link.h"
#include "print/port_config.h"
#include "services/address/dhcp.h"
#include "services/address/sntp.h"
#include "services/discovery/discovery.h"
#include "services/discovery/linklocal.h"
#include "services/discovery/mdns_task.h"
#include "services/mail/mail_client.h"
#include "services/mail/smtp.h"
#include "services/mail/status_mail.h"
#include "services/service_table.h"
#include "services/status/text_status.h"
#include "snmp/ber.h"
#include "snmp/message.h"
#include "snmp/mib.h"
#include "snmp/mib_epson.h"
#include "snmp/passthrough.h"
#include "web/mib_reader.h"

namespace {

constexpr unsigned char kTagOid = 6;

// An OBJECT IDENTIFIER value (tag, length, content) asked of the agent for
// the port; the answer as an integer or as copied octets.
int mib_get(int port, const unsigned char* oid_value, int length, MibAnswer* answer) {
  if (length < 2 || oid_value[0] != kTagOid || oid_value[1] != length - 2 || length - 2 > kSnmpOidMax) return 0;
  SnmpOid oid{};
  oid.type = kTagOid;
  oid.length = static_cast<uint8_t>(length - 2);
  memcpy(oid.content, oid_value + 2, oid.length);
  SnmpValue value{};
  if (snmp_get(&oid, &value, port) != kSnmpErrNone) return 0;
  if (ber_is_integer_type(value.type)) {
    answer->integer = value.integer;
    return 1;
  }
  if (value.type != kBerOctetString || value.length < 0) return 0;
  int n = value.length < answer->size ? value.length : answer->size;
  if (n > 0 && answer->octets) memcpy(answer->octets, value.bytes, static_cast<size_t>(n));
  answer->length = answer->octets ? n : 0;
  return 1;
}

int printer_mib_page_counter(int port, int* pages) {
  long count = 0;
  if (!mib_get_pagecount(port, &count)) return 0;
  *pages = static_cast<int>(count);
  return 1;
}

// A job's times are whole seconds of the tick clock; -1 is a time not
// reached yet, which shows as no text.
size_t job_time_text(char* out, size_t size, const char* format, int64_t seconds) {
  if (seconds < 0) {
    if (size) out[0] = '\0';
    return 0;
  }
  // The printing core passes its own fixed format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return tick_strftime(out, size, Ticks{seconds} * kTicksPerSecond, format);
#pragma GCC diagnostic pop
}

// Mails carry the parameter text with CR LF line ends.
int export_for_mail() { return strcmp(task_name(task_self()), "EMail") == 0 ? 1 : 0; }

int wlan_active() { return net_wlan_mode() == 1 ? 1 : 0; }

}  // namespace

// In the order of the hook check's list (daemon/hook_check.cpp), which
// names every field; print_hooks.vendor_counters stays at its stand-in.
// The frame handlers are net's own, set as the link comes up.
void startup_link_hooks() {
  print_hooks.tick_strftime = job_time_text;
  print_hooks.port_names_changed = bonjour_names_changed;
  print_hooks.snmp_set_emulation = snmp_set_emulation;
  print_hooks.port_printer_language = detect_printer_language;
  print_hooks.status_page_text = status_page_text;
  print_hooks.service_page_text = service_page_text;
  print_hooks.printer_mib_emulate = printer_mib_emulate;
  print_hooks.printer_mib_getnext = snmp_printer_mib_getnext;
  print_hooks.page_counter = printer_mib_page_counter;
  print_hooks.printer_memory = printer_memory_kbytes;
  mail_link.send = smtp_send_mail_once;
  mail_link.status_task = mail_status_task;
  param_hooks.flash_claim = flash_claim_params;
  param_hooks.flash_release = flash_release_params;
  param_hooks.snmp_bind_param = snmp_bind_param;
  param_hooks.snmp_encode_ip_oid = snmp_encode_ip_oid;
  param_hooks.mail_signature = mail_signature;
  param_hooks.wlan_active = wlan_active;
  param_hooks.export_crlf = export_for_mail;
  shutdown_hooks.task = shutdown_task;
  service_hooks.list = services_list;
  net_start_hooks.accounting_start = accounting_start;
  net_start_hooks.dhcp_start = dhcp_start;
  net_start_hooks.sntp_init = sntp_init;
  net_start_hooks.discovery_start = discovery_start;
  net_start_hooks.zconf_start = linklocal_start;
  net_start_hooks.mail_start = mail_start;
  net_if_hooks.wlan_present = wlan_interface_present;
  mib_link.get = mib_get;
  mib_link.is_local_oid = snmp_is_local_oid;
}
