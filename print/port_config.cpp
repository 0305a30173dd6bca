// The printing core's reads from settings, product record and neighbour
// units, with their defaults.
#include "print/port_config.h"

#include "print/ports/usb_printer.h"

namespace {

// The factory values of the settings read here.
constexpr int kDefaultPorts = 1;
constexpr int kDefaultPjl = 1;
constexpr int kDefaultCompatPoll = 10;
constexpr int kDefaultQueueLimit = 8;
constexpr int kDefaultStrobe = 1640;
constexpr int kDefaultSethold = 2400;
constexpr uint32_t kDefaultCritical = 0xc301;
constexpr int kDefaultBonjour = 1;
constexpr int kDefaultHistoryCount = 60;
constexpr int kDefaultSpMode = 5;  // automatic
constexpr int kNoSuchObject = 2;   // the SNMP status noSuchName

struct Defaults {
  int ports = kDefaultPorts;
  int hw_project = 0;
  int lp_port[kLogicalPrinters] = {};
  int acct_hist_count[kAcctRecipients] = {kDefaultHistoryCount, kDefaultHistoryCount};
  int sp_mode = kDefaultSpMode;
  uint8_t edition[kEditionFlags] = {};
};

Defaults cfg;

}  // namespace

int cfg_hw_project() { return cfg.hw_project; }
int cfg_printer_ports() { return cfg.ports; }
const char* cfg_default_name() { return "PS-000000"; }

uint8_t cfg_edition_flag(int n) { return n >= 0 && n < kEditionFlags ? cfg.edition[n] : 0; }

void cfg_set_edition_flag(int n, uint8_t value) {
  if (n >= 0 && n < kEditionFlags) cfg.edition[n] = value;
}

int cfg_bonjour() { return kDefaultBonjour; }

int cfg_lp_port(int lp) { return lp >= 0 && lp < kLogicalPrinters ? cfg.lp_port[lp] : 0; }

int cfg_lp_binary_ps(int) { return 0; }

int cfg_acct_hist_count(int recipient) {
  return recipient >= 0 && recipient < kAcctRecipients ? cfg.acct_hist_count[recipient] : 0;
}

int cfg_sp_mode() { return cfg.sp_mode; }
void cfg_set_sp_mode(int mode) { cfg.sp_mode = mode; }

PortSettings cfg_port_settings(int) {
  PortSettings s{};
  s.pjl = kDefaultPjl;
  s.compat_poll = kDefaultCompatPoll;
  s.strobe = kDefaultStrobe;
  s.sethold = kDefaultSethold;
  s.wq_limit = kDefaultQueueLimit;
  s.rq_limit = kDefaultQueueLimit;
  s.critical = kDefaultCritical;
  return s;
}

size_t cfg_tick_strftime(char* out, size_t size, const char*, int64_t) {
  if (size) out[0] = '\0';
  return 0;
}

void cfg_port_names_changed(int) {}
void cfg_snmp_set_emulation(int, int) {}
int cfg_port_printer_language(int) { return 0; }

size_t cfg_status_page_text(char* out, size_t size, int, int) {
  if (size) out[0] = '\0';
  return 0;
}

const char* cfg_pjl_serial_number(const PJL_Parser*) { return ""; }

int cfg_bcp_encode(int, uint32_t, IoBuffer*, IoBuffer*) { return 0; }

void cfg_port_filters(int, int, int) {}
void cfg_usb_stop() { usb_ports_stop(); }
void cfg_dot4_packet_done(IoBuffer*) {}

int cfg_printer_mib_emulate(SnmpOid*, SnmpValue*, int) { return kNoSuchObject; }

void cfg_vendor_counters(int* first, int* second) {
  *first = 0;
  *second = 0;
}

void cfg_test_set_ports(int ports) { cfg.ports = ports; }
void cfg_test_set_hw_project(int project) { cfg.hw_project = project; }

void cfg_test_set_lp_port(int lp, int port) {
  if (lp >= 0 && lp < kLogicalPrinters) cfg.lp_port[lp] = port;
}

void cfg_test_set_acct_hist_count(int recipient, int count) {
  if (recipient >= 0 && recipient < kAcctRecipients) cfg.acct_hist_count[recipient] = count;
}

void cfg_test_reset() { cfg = Defaults{}; }
