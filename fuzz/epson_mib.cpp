// Replies and traps from a printer's MIB and trap nodes as the printer-slot
// card decodes them; a reply that decodes is sent back as a SET, so the
// encoder sees every value the decoder can give.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "print/ports/epson_mib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kEpsonReplyMax) return 0;
  std::vector<uint8_t> bytes(data, data + size);  // exact size: a read past it is caught
  int n = static_cast<int>(size);
  static EpsonOid oid;
  static EpsonMibValue value;
  static EpsonTrap trap;
  EpsonReplyBindings bindings;
  if (epson_mib_parse_reply(bytes.data(), n, &oid, &value, &bindings) == kEpsonOk) {
    uint8_t request[2048];
    epson_mib_set_request(request, sizeof request, oid, value);
    epson_mib_set_bindings(request, sizeof request, bindings.at, bindings.length);
    epson_mib_request(request, sizeof request, 1, oid);
  }
  if (size <= kEpsonTrapMax) epson_trap_parse(bytes.data(), n, &trap);
  return 0;
}
