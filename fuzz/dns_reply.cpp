// A DNS answer to the resolver's query for "printer.test": the checks
// against the question, the records and names with compression pointers.
//   byte 0: bit 6 set, the query asks AAAA, else A;
//           bit 7 set, the rest of the input is the whole answer;
//           else its low four bits + 1 are the answer count of a header
//           built to match the query, and the rest are the records behind
//           its question.
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "services/address/dns_wire.h"

namespace {

constexpr uint8_t kRawAnswer = 0x80;
constexpr uint8_t kAskAaaa = 0x40;
constexpr uint16_t kResponseFlags = 0x8180;  // response, recursion desired and available

// The query turned into its answer's head: same id and question.
std::vector<uint8_t> matching_head(const uint8_t* query, int query_length, int answers) {
  std::vector<uint8_t> m(query, query + query_length);
  put_be16(m.data() + 2, kResponseFlags);
  put_be16(m.data() + 6, static_cast<uint16_t>(answers));
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kName[] = "printer.test";
  if (size < 1) return 0;
  uint8_t query[kDnsQueryMax];
  int query_length = dns_build_query(query, sizeof query, 0x1234, kName, data[0] & kAskAaaa ? kDnsTypeAaaa : kDnsTypeA);
  std::vector<uint8_t> m;
  if (data[0] & kRawAnswer) {
    m.assign(data + 1, data + size);
  } else {
    m = matching_head(query, query_length, (data[0] & 0x0F) + 1);
    m.insert(m.end(), data + 1, data + size);
  }
  DnsAnswer answer;
  if (dns_parse_answer(m.data(), static_cast<int>(m.size()), query, query_length, kName, &answer) == 1 &&
      (answer.ttl > kDnsTtlMax || answer.count < 1 || answer.count > kDnsAnswerAddresses)) {
    __builtin_trap();
  }
  char name[kDnsNameBuffer];
  for (int at = 0; at < static_cast<int>(m.size()) && at < 64; ++at) {
    if (dns_decode_name(m.data(), static_cast<int>(m.size()), at, name) >= 0 && strlen(name) >= kDnsNameBuffer) {
      __builtin_trap();
    }
  }
  return 0;
}
