// The enterprise numbers of the private subtrees, chosen so that the
// subtree table's order is OID order: 683 < maker < 1248 < Dromsel < 2001
// < 2699 < the DOT4 printers' < the VELM printers'. Each comes with its BER
// content bytes, checked against the number. The pages that ask a
// printer's private MIB need them too.
#pragma once
#include <cstdint>

constexpr uint32_t kEnterpriseMaker = 1040;
#define SNMP_MAKER_BYTES 0x88, 0x10
constexpr uint32_t kEnterpriseDromsel = 1500;
#define SNMP_DROMSEL_BYTES 0x8B, 0x5C
constexpr uint32_t kEnterpriseDot4 = 3000;
#define SNMP_DOT4_BYTES 0x97, 0x38
constexpr uint32_t kEnterpriseVelm = 3100;
#define SNMP_VELM_BYTES 0x98, 0x1C

constexpr uint32_t subid_of(uint8_t high, uint8_t low) { return (high & 0x7Fu) << 7 | low; }
static_assert(subid_of(SNMP_MAKER_BYTES) == kEnterpriseMaker);
static_assert(subid_of(SNMP_DROMSEL_BYTES) == kEnterpriseDromsel);
static_assert(subid_of(SNMP_DOT4_BYTES) == kEnterpriseDot4);
static_assert(subid_of(SNMP_VELM_BYTES) == kEnterpriseVelm);
