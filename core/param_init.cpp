// Start-up of the parameter table: factory values, the rows and defaults of
// this product, then the stored log.
#include <cstring>
#include <initializer_list>

#include "core/boards.h"
#include "core/host_param.h"
#include "core/param_internal.h"
#include "core/params.h"
#include "core/product.h"

namespace {

void unhide_all(std::initializer_list<const char*> names) {
  for (const char* name : names) params_unhide(name);
}

// The port kind of each device_types letter and the rows its ports show.
constexpr int kPortRowsMax = 10;
struct PortLetter {
  char letter;
  PortKind kind;
  const char* rows[kPortRowsMax];  // ends at the first null
  bool epson_monitor;               // switched on
};
const PortLetter kPortLetters[] = {
    {'U', PORT_USB, {}, false},
    {'C', PORT_PARALLEL, {}, false},
    {'S', PORT_SERIAL,
     {"_baudrate", "_parity", "_databits", "_stopbits", "_flowcontrol", "_fifolevel", "_port_mode", "sp_mode",
      "epson_monitor", "enpcCache"},
     false},
    {'B', PORT_SLOT, {"epson_monitor", "enpcCache"}, true},
    {'R', PORT_DOT4, {"_port_mode", "_panel", "_pjl", "_1284_4", "dch2p_qlimit", "cch2p_qlimit", "ccp2h_qlimit"}, false},
    {'E', PORT_NONE, {"hp_httpd"}, false},
};

// A port of an unknown letter gets no kind and shows nothing.
PortKind show_port(char letter) {
  for (const PortLetter& p : kPortLetters) {
    if (p.letter != letter) continue;
    for (const char* row : p.rows) {
      if (row) params_unhide(row);
    }
    if (p.epson_monitor) param_values.epson_monitor = 1;
    return p.kind;
  }
  return PORT_NONE;
}

void setup_ports() {
  memset(port_kinds, 0, sizeof port_kinds);
  for (uint32_t i = 0; i < product_params.printer_ports && product_params.device_types[i]; ++i) {
    port_kinds[i] = show_port(product_params.device_types[i]);
  }
}

void setup_editions() {
  edition_flags[kEditionOem] = 0;
  edition_flags[kEditionLabel] = 0;
  EditionFlag edition = board_facts().edition;
  if (edition != kEditionNone) edition_flags[edition] = 1;
}

void setup_usb() {
  if (product_params.usb_ports_phy == 0) return;
  unhide_all({"_1284_4", "_pjl", "_mode", "sp_mode", "_port_mode"});
  param_values.pp[0].dot4 = 1;
  param_values.epson_monitor = 1;
  if (board_facts().usb_ecp) {
    params_unhide("_ecp");
    param_values.pp[0].ecp = 1;
  }
}

// Logical printers 2..N go to ports 2..N, the others to port 1, without the
// single-port demonstration settings.
void setup_logical_printers() {
  uint32_t ports = product_params.printer_ports;
  if (ports <= 1) return;
  for (uint32_t m = 1; m < kMaxPrinterPorts; ++m) {
    LogicalPrinter& lp = param_values.lp[m];
    lp.prt_port = static_cast<uint8_t>(m < ports ? m : 0);
    lp.crlf = lp.hexdump = lp.banner = lp.ascii_ps = 0;
  }
  params_unhide("_prt_port");
}

void setup_edition_defaults() {
  PortParams& pp1 = param_values.pp[0];
  if (edition_flags[kEditionOem]) {
    pp1.ecp = pp1.dot4 = pp1.panel = 1;
    pp1.port_mode = 0;
    params_hide("sp_mode");
    params_unhide("_panel");
  } else if (edition_flags[kEditionLabel]) {
    pp1.ecp = pp1.rev_imm = 1;
    pp1.critical_error &= ~1u;
    const char* name = param_values.product_name;
    if (name && strncmp(name, "Zyv-", 4) == 0) param_values.product_name = name + 4;
  }
}

// A copy of another text value through the string store, so that each row
// keeps its own copy.
void copy_text(const char** to, const char* from) {
  uint32_t position = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(to) - reinterpret_cast<uint8_t*>(&param_values));
  param_strings.set(position, from);
}

void copy_host(HostParam* to, const HostParam* from) {
  HostParam copy = *from;
  copy_text(&to->name, from->name);
  copy.name = to->name;
  *to = copy;
}

bool empty(const char* text) { return !text || !*text; }

// SMTP and POP3 fill each other's server and account when one is unset.
void share_mail_settings() {
  ParamValues& v = param_values;
  if (!host_is_set(&v.nf_smtp_srv) && host_is_set(&v.nf_pop3_srv)) copy_host(&v.nf_smtp_srv, &v.nf_pop3_srv);
  if (empty(v.nf_smtp_sndr) && !empty(v.nf_pop3_user)) copy_text(&v.nf_smtp_sndr, v.nf_pop3_user);
  if (empty(v.nf_pop3_srv.name) && !empty(v.nf_smtp_srv.name)) copy_host(&v.nf_pop3_srv, &v.nf_smtp_srv);
  if (empty(v.nf_pop3_user) && !empty(v.nf_smtp_sndr)) copy_text(&v.nf_pop3_user, v.nf_smtp_sndr);
}

}  // namespace

void params_init() {
  params_restore_factory();
  param_values.product_name = product_params.product_name;
  param_values.default_name = product_params.default_name;
  param_values.sys_name = product_params.default_name;
  param_values.nf_pop3_user = product_params.default_name;
  setup_ports();
  setup_editions();
  setup_usb();
  setup_logical_printers();
  unhide_all({"ipv6", "ipv6_addr", "ipv6_plen", "ipv6_gate", "ipv6_auto"});
  param_values.ipv6 = 1;
  params_show_wlan();
  setup_edition_defaults();
  if (params_load() != 0) return;
  share_mail_settings();
  for (PortParams& pp : param_values.pp) {
    if (pp.port_mode == 2) pp.port_mode = 0;
  }
  if (param_hooks.snmp_encode_ip_oid) param_hooks.snmp_encode_ip_oid();
}
