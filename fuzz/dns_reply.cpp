// A DNS answer to the resolver's query for "printer.test": the checks
// against the question, the records and names with compression pointers.
#include <cstring>
#include <vector>

#include "services/address/dns_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kName[] = "printer.test";
  uint8_t query[kDnsQueryMax];
  int query_length = dns_build_query(query, sizeof query, 0x1234, kName);
  // The answer's head is the query, so most inputs reach the records.
  std::vector<uint8_t> m(query, query + query_length);
  m.insert(m.end(), data, data + size);
  if (size > 0 && data[0] & 1) m.assign(data, data + size);
  DnsAnswer answer;
  dns_parse_answer(m.data(), static_cast<int>(m.size()), query, query_length, kName, &answer);
  char name[kDnsNameBuffer];
  for (int at = 0; at < static_cast<int>(m.size()) && at < 64; ++at) {
    if (dns_decode_name(m.data(), static_cast<int>(m.size()), at, name) >= 0 && strlen(name) >= kDnsNameBuffer) {
      __builtin_trap();
    }
  }
  return 0;
}
