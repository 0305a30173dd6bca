// The port tables' sizes, and what the printing core asks of the units
// beside it that are not joined yet. Each of those answers through one small
// function here with a sane default until its unit is there.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/product.h"

constexpr int kPortCount = 8;          // port tables always have eight rows
constexpr int kLogicalPrinters = 8;    // lp1 .. lp8
constexpr int kAcctRecipients = 2;     // accounting mail recipients

// The printer ports the product has (0 .. kPortCount).
inline int printer_port_count() {
  return product_params.printer_ports < kPortCount ? static_cast<int>(product_params.printer_ports) : kPortCount;
}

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
// The sections of the text service page one after the other; its length.
size_t cfg_service_page_text(char* out, size_t size, int port, int printer_language);
// The serial number the PJL parser read from the printer ("" when none).
class PJL_Parser;
const char* cfg_pjl_serial_number(const PJL_Parser* parser);
// The EPSON printer MIB emulation answers a GET for an EPSON printer.
struct SnmpOid;
struct SnmpValue;
int cfg_printer_mib_emulate(SnmpOid* oid, SnmpValue* value, int port);
// The two private counters of the vendor configuration protocol.
void cfg_vendor_counters(int* first, int* second);
// The page counter of a port's printer: from the printer's own counter
// table (row index) when it has its own services, else from its printer
// MIB. 1 and the count, or 0 when there is none. The SNMP side sets the
// reader when it starts.
using PageCounterRead = int (*)(int port, int index, int* pages);
extern PageCounterRead cfg_page_counter_read;
int cfg_page_counter(int port, int index, int* pages);
