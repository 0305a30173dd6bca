// What the printing core reads from the settings, the product record and
// the units that sit beside it. Each value comes through one small function
// here, so the printing code never reaches into those units directly; until
// a unit is joined the function answers a sane default.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPortCount = 8;          // port tables always have eight rows
constexpr int kLogicalPrinters = 8;    // lp1 .. lp8
constexpr int kAcctRecipients = 2;     // accounting mail recipients
constexpr int kEditionFlags = 15;

// Product record.
int cfg_hw_project();
int cfg_printer_ports();  // ports the product has (1 .. kPortCount)
const char* cfg_default_name();

// Edition flags (read and set: the device ID scan raises some of them).
uint8_t cfg_edition_flag(int n);
void cfg_set_edition_flag(int n, uint8_t value);

// Settings.
int cfg_bonjour();                       // bonjour
int cfg_lp_port(int lp);                 // lpN_prt_port
int cfg_lp_binary_ps(int lp);            // lpN_binary_ps
int cfg_acct_hist_count(int recipient);  // nf_mAccHistCnt1 / 2
int cfg_sp_mode();                       // sp_mode
void cfg_set_sp_mode(int mode);

// The printer port rows shown on the information page (ppN_...).
struct PortSettings {
  uint8_t dot4;       // _1284_4
  uint8_t pjl;        // _pjl
  uint8_t ecp;        // _ecp
  uint8_t rev_imm;    // _rev_imm
  int compat_poll;    // _compat_poll
  int strobe;         // _strobe
  int sethold;        // _sethold
  int wq_limit;       // _wq_limit
  int rq_limit;       // _rq_limit
  uint32_t critical;  // _critical_error
  int port_mode;      // _port_mode: 0 bidirectional, 1 unidirectional
};
PortSettings cfg_port_settings(int port);

// Units beside the printing core.
// The local time of a tick count as text ("" before the clock is set).
size_t cfg_tick_strftime(char* out, size_t size, const char* format, int64_t seconds);
// The mDNS responder rebuilds a port's service names.
void cfg_port_names_changed(int port);
// The SNMP agent switches an emulated printer MIB on or off.
void cfg_snmp_set_emulation(int kind, int on);
// The printer language detected on a port (0 ASCII when unknown).
int cfg_port_printer_language(int port);
// The status page text of the text status pages for a port; its length.
size_t cfg_status_page_text(char* out, size_t size, int port, int printer_language);
// The serial number the PJL parser read from the printer ("" when none).
class PJL_Parser;
const char* cfg_pjl_serial_number(const PJL_Parser* parser);
// The binary PostScript encoding of a buffer for the session's protocol
// bits: 1 and a new buffer in out, 0 when nothing came out.
struct IoBuffer;
int cfg_bcp_encode(int port, uint32_t flags, IoBuffer* in, IoBuffer* out);

// The data filters of a port's print channel switch on or off.
void cfg_port_filters(int port, int handle, int on);
// The EPSON printer MIB emulation answers a GET for an EPSON printer.
struct SnmpOid;
struct SnmpValue;
int cfg_printer_mib_emulate(SnmpOid* oid, SnmpValue* value, int port);
// A packet of the IEEE 1284.4 pool goes back to its pool.
void cfg_dot4_packet_done(IoBuffer* packet);
// The USB port task stops and the USB device tree is freed (shutdown).
void cfg_usb_stop();
// The two private counters of the vendor configuration protocol.
void cfg_vendor_counters(int* first, int* second);

// Tests and the simulated device set the defaults above.
void cfg_test_set_ports(int ports);
void cfg_test_set_hw_project(int project);
void cfg_test_set_lp_port(int lp, int port);
void cfg_test_set_acct_hist_count(int recipient, int count);
void cfg_test_reset();
