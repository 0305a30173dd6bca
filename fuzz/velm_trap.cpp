// Traps from a VELM printer's trap channel: the Trap-PDU parse, the
// bindings into the mirrored alert and page-counter tables (row indexes
// from the printer), at factory settings, which send no trap and no mail.
#include "harness.h"
#include "snmp/velm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  velm_handle_trap(0, data, size > 2048 ? 2048 : static_cast<int>(size));
  return 0;
}
