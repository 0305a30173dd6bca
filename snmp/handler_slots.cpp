// The table of special handler slots and the helpers the handlers share.
#include "snmp/handler_slots.h"

#include <cstring>

#include "snmp/message.h"

namespace {

// Connects a variable's slot number to the function that reads or writes its value. The pairs
// listed here are turned into an array indexed by slot, and snmp_special_call looks up the
// variable's slot there and passes the handler's status back unchanged. The two put helpers give
// handlers a common way to fill an SnmpValue with text or a number.
struct SlotEntry {
  uint8_t slot;
  SnmpSpecial handler;
};
// Row order is free, because special_slots places each handler by its slot number. Each slot must
// appear once: a repeat would replace the earlier handler and, at the same row count, leave
// another slot null.
constexpr SlotEntry kSlots[] = {
    {kSpecialPlaceholder, special_placeholder},     {kSpecialTimes, special_times},
    {kSpecialAction, special_action},               {kSpecialNetShort, special_net_short},
    {kSpecialArpState, special_arp_state},          {kSpecialOnOff, special_on_off},
    {kSpecialLanguage, special_language},           {kSpecialPsProtocol, special_ps_protocol},
    {kSpecialSwitch, special_switch},               {kSpecialPortFacts, special_port_facts},
    {kSpecialPpmPrinter, special_ppm_printer},      {kSpecialPpmPort, special_ppm_port},
    {kSpecialUtf16Name, special_utf16_name},        {kSpecialPlusOne, special_plus_one},
    {kSpecialPassword, special_password},           {kSpecialPrinterNumber, special_printer_number},
    {kSpecialHpPassword, special_hp_password},      {kSpecialHpIfType, special_hp_if_type},
    {kSpecialHpCapability, special_hp_capability},  {kSpecialTrapHost, special_trap_host},
    {kSpecialUtf16Text, special_utf16_text},        {kSpecialUtf16Tail, special_utf16_tail},
    {kSpecialChannelRecord, special_channel_record}, {kSpecialHpEmptyText, special_hp_empty_text},
    {kSpecialPrinterPort, special_printer_port},    {kSpecialWlan, special_wlan},
    {kSpecialJobHistory, special_job_history},      {kSpecialPortControl, special_port_control},
    {kSpecialPrinterMib, special_printer_mib},      {kSpecialEpson, special_epson},
    {kSpecialHostStatus, special_host_status},      {kSpecialRdzvName, special_rdzv_name},
    {kSpecialPrtGeneral, special_prt_general},      {kSpecialPop3Next, special_pop3_next},
    {kSpecialSignature, special_signature},         {kSpecialDromsel, special_dromsel},
    {kSpecialServiceInfo, special_service_info},    {kSpecialLabelSystem, special_label_system},
    {kSpecialLabelAction, special_label_action},
};
static_assert(sizeof kSlots / sizeof kSlots[0] == kSpecialSlots - 1, "every slot 1..39 has a handler");

constexpr std::array<SnmpSpecial, kSpecialSlots> special_slots() {
  // Value initialization makes every entry null first, which is how slot 0 stays without a
  // handler.
  std::array<SnmpSpecial, kSpecialSlots> slots{};
  for (const SlotEntry& e : kSlots) slots[e.slot] = e.handler;
  return slots;
}

}  // namespace

// The initializer is a constant expression, so the table is filled before any dynamic
// initialization runs.
const std::array<SnmpSpecial, kSpecialSlots> snmp_special_handlers = special_slots();

int snmp_special_call(SnmpVariable* variable, SnmpValue* value, int is_set) {
  // The bound is tested before indexing, so a slot of 40 or more ends as noSuchName, just like
  // slot 0.
  SnmpSpecial handler = variable->special < kSpecialSlots ? snmp_special_handlers[variable->special] : nullptr;
  if (!handler) return kSnmpErrNoSuchName;
  return handler(variable, value, is_set);
}

void special_put_text(SnmpValue* value, const char* text, size_t max) {
  // At most max characters are taken, and never more than kSnmpValueMax - 1, so the NUL always
  // fits. With max 4, "printer" is stored as "prin" with length 4; the NUL is not counted.
  size_t n = strnlen(text, max < kSnmpValueMax - 1 ? max : kSnmpValueMax - 1);
  // memmove allows text to point into value->bytes itself.
  memmove(value->bytes, text, n);
  value->bytes[n] = 0;
  value->length = static_cast<int16_t>(n);
  value->type = kBerOctetString;
}

// Unlike special_put_text, this leaves the type alone; it must already be an integer type for
// snmp_encode_value to send the number.
void special_put_integer(SnmpValue* value, int32_t x) {
  value->integer = x;
  value->length = 4;
}
