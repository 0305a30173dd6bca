// A DHCP or BOOTP reply as the client reads it: the match against our
// exchange, the message type and the walk of every option.
#include <cstring>
#include <vector>

#include "services/address/dhcp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The received length is all the decoder may read: an exact-size copy
  // lets the sanitizer see any read past it.
  std::vector<uint8_t> m(data, data + size);
  int length = static_cast<int>(size);
  uint32_t xid = 0;
  if (size >= 8) memcpy(&xid, data + 4, 4);
  const uint8_t mac[6] = {};
  dhcp_reply_matches(m.data(), length, xid, mac);
  dhcp_message_type(m.data(), length);
  DhcpLease l;
  dhcp_read_lease(m.data(), length, &l);
  if (l.lease && (l.t1 > l.t2 || l.t2 > l.lease)) __builtin_trap();
  return 0;
}
