// PML answers from an HP printer's management channel: the input is taken
// as a value and as an OID (each read within the bytes given), and a value
// decoded is written back in every type a SET offers.
#include <cstring>

#include "harness.h"
#include "snmp/pml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint8_t kSetTypes[] = {kPmlSigned, kPmlString, kPmlCollection, kPmlBinary, kPmlEnum, kPmlReal};
  int available = size > 4096 ? 4096 : static_cast<int>(size);
  static SnmpValue value;
  static SnmpOid oid;
  value = {};
  oid = {};
  int decoded = pml_decode_value(data, available, &value);
  int named = pml_oid_to_ber(data, available, &oid);
  if (!decoded || !named) return 0;
  static uint8_t out[2048];
  for (uint8_t type : kSetTypes) pml_encode_request(out, sizeof out, &oid, &value, type);
  return 0;
}
