// Special variable handlers: values that are not a plain stored number or
// text. A variable names its handler by slot; slot 0 is none. The handlers
// live in the slot_handlers_* units, grouped by what they read.
#pragma once
#include <array>
#include <cstddef>

#include "snmp/mib.h"

constexpr int kSpecialSlots = 40;
enum SpecialSlot : uint8_t {
  kSpecialPlaceholder = 1,
  kSpecialTimes = 2,
  kSpecialAction = 3,
  kSpecialNetShort = 4,
  kSpecialArpState = 5,
  kSpecialOnOff = 6,
  kSpecialLanguage = 7,
  kSpecialPsProtocol = 8,
  kSpecialSwitch = 9,
  kSpecialPortFacts = 10,
  kSpecialPpmPrinter = 11,
  kSpecialPpmPort = 12,
  kSpecialUtf16Name = 13,
  kSpecialPlusOne = 14,
  kSpecialPassword = 15,
  kSpecialPrinterNumber = 16,
  kSpecialHpPassword = 17,
  kSpecialHpIfType = 18,
  kSpecialHpCapability = 19,
  kSpecialTrapHost = 20,
  kSpecialUtf16Text = 21,
  kSpecialUtf16Tail = 22,
  kSpecialChannelRecord = 23,
  kSpecialHpEmptyText = 24,
  kSpecialPrinterPort = 25,
  kSpecialWlan = 26,
  kSpecialJobHistory = 27,
  kSpecialPortControl = 28,
  kSpecialPrinterMib = 29,
  kSpecialEpson = 30,
  kSpecialHostStatus = 31,
  kSpecialRdzvName = 32,
  kSpecialPrtGeneral = 33,
  kSpecialPop3Next = 34,
  kSpecialSignature = 35,
  kSpecialDromsel = 36,
  kSpecialServiceInfo = 37,
  kSpecialLabelSystem = 38,
  kSpecialLabelAction = 39,
};

// A read (is_set 0) writes the value; a write takes it. An SNMP status.
using SnmpSpecial = int (*)(SnmpVariable* variable, SnmpValue* value, int is_set);
extern const std::array<SnmpSpecial, kSpecialSlots> snmp_special_handlers;

int snmp_special_call(SnmpVariable* variable, SnmpValue* value, int is_set);

// Helpers the handler units share.
void special_put_text(SnmpValue* value, const char* text, size_t max);
void special_put_integer(SnmpValue* value, int32_t x);
// The last and second-last sub-identifiers of the variable's suffix.
inline int special_last(const SnmpVariable* v) { return v->suffix[v->suffix_length - 1]; }
inline int special_second_last(const SnmpVariable* v) {
  return v->suffix_length > 1 ? v->suffix[v->suffix_length - 2] : 0;
}

// System values, actions, settings and secrets (slot_handlers_system.cpp).
int special_placeholder(SnmpVariable*, SnmpValue*, int);
int special_times(SnmpVariable*, SnmpValue*, int);
int special_action(SnmpVariable*, SnmpValue*, int);
int special_net_short(SnmpVariable*, SnmpValue*, int);
int special_arp_state(SnmpVariable*, SnmpValue*, int);
int special_on_off(SnmpVariable*, SnmpValue*, int);
int special_language(SnmpVariable*, SnmpValue*, int);
int special_ps_protocol(SnmpVariable*, SnmpValue*, int);
int special_switch(SnmpVariable*, SnmpValue*, int);
int special_plus_one(SnmpVariable*, SnmpValue*, int);
int special_password(SnmpVariable*, SnmpValue*, int);
int special_printer_number(SnmpVariable*, SnmpValue*, int);
int special_hp_password(SnmpVariable*, SnmpValue*, int);
int special_hp_if_type(SnmpVariable*, SnmpValue*, int);
int special_hp_capability(SnmpVariable*, SnmpValue*, int);
int special_trap_host(SnmpVariable*, SnmpValue*, int);
int special_hp_empty_text(SnmpVariable*, SnmpValue*, int);
int special_printer_port(SnmpVariable*, SnmpValue*, int);
int special_pop3_next(SnmpVariable*, SnmpValue*, int);
int special_signature(SnmpVariable*, SnmpValue*, int);
int special_service_info(SnmpVariable*, SnmpValue*, int);
// UTF-16 texts (slot_handlers_text.cpp).
int special_utf16_name(SnmpVariable*, SnmpValue*, int);
int special_utf16_text(SnmpVariable*, SnmpValue*, int);
int special_utf16_tail(SnmpVariable*, SnmpValue*, int);
// Printer ports and their printers (slot_handlers_port.cpp).
int special_port_facts(SnmpVariable*, SnmpValue*, int);
int special_ppm_printer(SnmpVariable*, SnmpValue*, int);
int special_ppm_port(SnmpVariable*, SnmpValue*, int);
int special_channel_record(SnmpVariable*, SnmpValue*, int);
int special_rdzv_name(SnmpVariable*, SnmpValue*, int);
// Values asked of the printer (slot_handlers_printer.cpp).
int special_port_control(SnmpVariable*, SnmpValue*, int);
int special_printer_mib(SnmpVariable*, SnmpValue*, int);
int special_epson(SnmpVariable*, SnmpValue*, int);
int special_host_status(SnmpVariable*, SnmpValue*, int);
int special_prt_general(SnmpVariable*, SnmpValue*, int);
int special_dromsel(SnmpVariable*, SnmpValue*, int);
// WLAN, job history and the label-printer emulation (slot_handlers_device.cpp).
int special_wlan(SnmpVariable*, SnmpValue*, int);
int special_job_history(SnmpVariable*, SnmpValue*, int);
int special_label_system(SnmpVariable*, SnmpValue*, int);
int special_label_action(SnmpVariable*, SnmpValue*, int);
