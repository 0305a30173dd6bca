// Received mDNS messages through the responder: questions, known answers,
// conflicting records, legacy queries, and the answers they lead to. Every
// message the responder builds must stay within its size and read back:
// classes, TTLs, and a legacy reply's id, flags and short TTLs.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/params.h"
#include "harness.h"
#include "reply_check.h"
#include "net/if.h"
#include "services/discovery/mdns.h"

namespace {

void check_sent(const uint8_t* m, int n, const MdnsPeer* to) {
  if (n < kDnsHeaderSize || n > kMdnsMessageMax) abort();
  // A unicast answer to an mDNS querier is one as to the group.
  bool legacy = to && to->port != kMdnsPort;
  MdnsQuery query;
  if (legacy) query = {to->id, to->flags};
  std::string why = check_mdns_message(m, static_cast<size_t>(n), legacy ? &query : nullptr);
  reply_require(why, "mDNS", std::string(reinterpret_cast<const char*>(m), static_cast<size_t>(n)));
  int at = kDnsHeaderSize;
  DnsName name;
  int entries = get_be16(m + 4) + get_be16(m + 6) + get_be16(m + 8) + get_be16(m + 10);
  for (int i = 0; i < entries; ++i) {
    if (!dns_name_read(m, n, &at, &name)) abort();
    at += i < get_be16(m + 4) ? 4 : 10 + get_be16(m + at + 8);
    if (at > n) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MdnsResponder* responder = nullptr;
  fuzz_start();
  if (!responder) {
    net_set_up(htonl(0xC000020A));
    param_values.pp[0].rdzv_name = "Office";
    responder = new MdnsResponder;
    responder->reset();
    responder->transmit = check_sent;
    responder->make_names(kPortCount);
  }
  if (size < 1) return 0;
  // The first byte: the probe state and whether the querier is a legacy one.
  responder->probe_state = data[0] & 1 ? kMdnsRunning : 0;
  uint16_t from_port = data[0] & 2 ? 53000 : kMdnsPort;
  MdnsInput in = responder->input(data + 1, static_cast<int>(size - 1), 0xC0000201, from_port);
  if (in.legacy) responder->send(kMdnsSendLegacy, &in.peer);
  if (in.direct) responder->send(kMdnsSendDirect, &in.peer);
  responder->next_answer = 0;
  responder->answer_step();
  if (in.conflict) responder->make_names(kPortCount);
  responder->conflicts = 0;
  return 0;
}
