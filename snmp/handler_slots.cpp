// The special handlers this agent has so far: the up time, on/off shown as
// 1/2, printer-language codes, printer port numbers and passwords.
#include "snmp/handler_slots.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/params.h"
#include "core/timer.h"
#include "print/port_config.h"
#include "snmp/message.h"

namespace {

constexpr int kColumnUpTime = 3;

void put_text(SnmpValue* value, const char* text) {
  size_t n = strlen(text);
  memcpy(value->bytes, text, n + 1);
  value->length = static_cast<int16_t>(n);
  value->type = kBerOctetString;
}

int times(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  if (v->suffix[0] != kColumnUpTime) return kSnmpErrNoSuchName;
  value->integer = static_cast<int32_t>(ticks_now());
  value->length = 4;
  return kSnmpErrNone;
}

int on_off(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return kSnmpErrReadOnly;
  value->integer = *static_cast<const uint8_t*>(v->storage) == 1 ? 1 : 2;
  value->length = 4;
  return kSnmpErrNone;
}

struct LanguageCode {
  int32_t code;
  const char* word;
};
constexpr LanguageCode kLanguages[] = {{0, "ASCII"},   {1, "PostScript"}, {2, "Tolmarine"}, {5, "Auto"},
                                       {6, "DATAMAX"}, {7, "Taldrix-Z"},  {9, "EPL2"}};

int language(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (!is_set) {
    value->integer = *static_cast<const uint8_t*>(v->storage);
    value->length = 4;
    return kSnmpErrNone;
  }
  for (const LanguageCode& l : kLanguages) {
    if (l.code != value->integer) continue;
    // A word this edition does not offer is refused by the store: badValue.
    return snmp_set_param(v->name, l.word);
  }
  return kSnmpErrBadValue;
}

int password(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (is_set) return snmp_set_param(v->name, reinterpret_cast<const char*>(value->bytes));
  const char* stored = *static_cast<const char* const*>(v->storage);
  put_text(value, stored && *stored ? kParamSecretMask : "");
  return kSnmpErrNone;
}

int printer_port(SnmpVariable* v, SnmpValue* value, int is_set) {
  if (!is_set) {
    value->integer = *static_cast<const uint8_t*>(v->storage) + 1;
    value->length = 4;
    return kSnmpErrNone;
  }
  if (value->integer < 1 || value->integer > printer_port_count()) return kSnmpErrBadValue;
  char text[4];
  snprintf(text, sizeof text, "%d", static_cast<int>(value->integer));
  return snmp_set_param(v->name, text);
}

constexpr std::array<SnmpSpecial, kSpecialSlots> special_slots() {
  std::array<SnmpSpecial, kSpecialSlots> slots{};
  slots[kSpecialTimes] = times;
  slots[kSpecialOnOff] = on_off;
  slots[kSpecialLanguage] = language;
  slots[kSpecialPassword] = password;
  slots[kSpecialPrinterPort] = printer_port;
  return slots;
}

}  // namespace

const std::array<SnmpSpecial, kSpecialSlots> snmp_special_handlers = special_slots();

int snmp_special_call(SnmpVariable* variable, SnmpValue* value, int is_set) {
  SnmpSpecial handler = variable->special < kSpecialSlots ? snmp_special_handlers[variable->special] : nullptr;
  if (!handler) return kSnmpErrNoSuchName;
  return handler(variable, value, is_set);
}
