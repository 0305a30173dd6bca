// Special variable handlers: values that are not a plain stored number or
// text. A variable names its handler by slot; a slot without a handler in
// this build answers noSuchName, so a walk passes over its variables.
#pragma once
#include <array>

#include "snmp/mib.h"

constexpr int kSpecialSlots = 40;
constexpr uint8_t kSpecialTimes = 2;
constexpr uint8_t kSpecialOnOff = 6;
constexpr uint8_t kSpecialLanguage = 7;
constexpr uint8_t kSpecialSwitch = 9;
constexpr uint8_t kSpecialPassword = 15;
constexpr uint8_t kSpecialPrinterPort = 25;

// A read (is_set 0) writes the value; a write takes it. An SNMP status.
using SnmpSpecial = int (*)(SnmpVariable* variable, SnmpValue* value, int is_set);
extern const std::array<SnmpSpecial, kSpecialSlots> snmp_special_handlers;

int snmp_special_call(SnmpVariable* variable, SnmpValue* value, int is_set);
