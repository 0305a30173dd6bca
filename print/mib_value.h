// The value holders of one SNMP variable binding, shared by the SNMP agent
// and the printer ports that carry SNMP requests to a printer's own agent.
#pragma once
#include <cstdint>

constexpr int kSnmpValueMax = 512;  // bytes of a string value holder
constexpr int kSnmpOidMax = 126;    // content bytes of an OID holder

// The value of one variable binding.
struct SnmpValue {
  uint8_t type;
  uint8_t spare;
  int16_t length;
  union {
    int32_t integer;
    uint8_t bytes[kSnmpValueMax];
  };
};

// An OID held as its BER content bytes (0x2b first for OIDs under 1.3).
struct SnmpOid {
  uint8_t type;
  uint8_t length;
  uint8_t content[kSnmpOidMax];
};
