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

// What the printing core asks of the units above it or not built yet (the
// clock, mDNS, SNMP, PJL, the text pages, the vendor protocol). Each owner
// sets its members when it starts; until then the defaults answer: no text,
// no counters, nothing to tell.
struct SnmpOid;
struct SnmpValue;

size_t print_no_time(char* out, size_t size, const char* format, int64_t seconds);
size_t print_no_page(char* out, size_t size, int port, int printer_language);
void print_no_port_event(int port);
void print_no_emulation(int kind, int on);
int print_no_language(int port);
int print_no_mib(SnmpOid* oid, SnmpValue* value, int port);
void print_no_counters(int* first, int* second);
int print_no_page_counter(int port, int* pages);
int print_no_memory(int port, long* kbytes);

struct PrintHooks {
  // The local time of a tick count as text ("" before the clock is set).
  size_t (*tick_strftime)(char* out, size_t size, const char* format, int64_t seconds) = print_no_time;
  // The mDNS responder rebuilds a port's service names.
  void (*port_names_changed)(int port) = print_no_port_event;
  // The SNMP agent switches an emulated printer MIB on or off.
  void (*snmp_set_emulation)(int kind, int on) = print_no_emulation;
  // The printer language detected on a port (0 ASCII when unknown).
  int (*port_printer_language)(int port) = print_no_language;
  // The status page text of the text status pages for a port; its length.
  size_t (*status_page_text)(char* out, size_t size, int port, int printer_language) = print_no_page;
  // The sections of the text service page one after the other; its length.
  size_t (*service_page_text)(char* out, size_t size, int port, int printer_language) = print_no_page;
  // The EPSON printer MIB emulation answers a GET for an EPSON printer.
  int (*printer_mib_emulate)(SnmpOid* oid, SnmpValue* value, int port) = print_no_mib;
  // The agent's GETNEXT of a Printer-MIB object as the port's printer alone
  // answers it (by PML on HP printers), without the agent's own variables.
  int (*printer_mib_getnext)(SnmpOid* oid, SnmpValue* value, int port) = print_no_mib;
  // The two private counters of the vendor configuration protocol.
  void (*vendor_counters)(int* first, int* second) = print_no_counters;
  // The page counter of a port's printer from its printer MIB: 1 and the
  // count, or 0 when there is none.
  int (*page_counter)(int port, int* pages) = print_no_page_counter;
  // The memory of a port's printer in KByte, asked as its maker reports it:
  // 1 and the size, or 0 when the printer does not tell it.
  int (*printer_memory)(int port, long* kbytes) = print_no_memory;
};
extern PrintHooks print_hooks;
