// SLP requests as the responder reads them: SLPv1 service requests with
// their predicates and address attributes, SLPv2 attribute requests.
#include <arpa/inet.h>

#include <cstdlib>

#include "harness.h"
#include "net/if.h"
#include "services/discovery/slp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  net_set_up(htonl(0xC000020A));
  static uint8_t reply[kSlpReplyMax];
  SlpChange change;
  int n = slp_reply(data, static_cast<int>(size), reply, sizeof reply, &change);
  if (n < 0 || n > kSlpReplyMax) abort();
  return 0;
}
