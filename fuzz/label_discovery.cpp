// Label-printer discovery requests: discover lists, set-address and
// restart commands, and the reply a discover leads to.
#include <arpa/inet.h>

#include <cstdlib>

#include "harness.h"
#include "net/if.h"
#include "services/discovery/zebra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  net_set_up(htonl(0xC000020A));
  static uint8_t reply[kZebraReplyMax];
  uint32_t address = 0;
  ZebraClient from = {htonl(0xC0000201), static_cast<uint16_t>(size > 0 ? data[0] : 0)};
  if (zebra_request(data, static_cast<int>(size), from, &address) == kZebraReply &&
      zebra_build_reply(reply) > kZebraReplyMax) {
    abort();
  }
  return 0;
}
