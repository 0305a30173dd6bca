// DNS query building and answer decoding (RFC 1035), with every offset,
// label and record length checked against the received length.
#include "services/address/dns_wire.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"

namespace {

constexpr uint16_t kFlagsRecursion = 0x0100;
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint16_t kOpcodeAndRcode = 0x780F;
constexpr uint16_t kTypeCname = 5;
constexpr int kRecordFixed = 10;  // type, class, TTL, RDLENGTH
constexpr int kQuestionTail = 4;  // QTYPE, QCLASS
constexpr int kIpv4Size = 4;

// The RDATA size of an address record of type, 0 for a type that is none.
int address_size(uint16_t type) {
  if (type == kDnsTypeA) return kIpv4Size;
  return type == kDnsTypeAaaa ? kDnsAddressSize : 0;
}

// Labels of name written at out: the bytes written, 0 when a label is empty
// or too long.
int encode_name(uint8_t* out, const char* name, size_t name_length) {
  int n = 0;
  size_t start = 0;
  while (start <= name_length) {
    const char* dot = static_cast<const char*>(memchr(name + start, '.', name_length - start));
    size_t end = dot ? static_cast<size_t>(dot - name) : name_length;
    size_t label = end - start;
    if (label == 0 || label > static_cast<size_t>(kDnsLabelMax)) return 0;
    out[n++] = static_cast<uint8_t>(label);
    memcpy(out + n, name + start, label);
    n += static_cast<int>(label);
    start = end + 1;
  }
  out[n++] = 0;
  return n;
}

// One resource record's fixed part behind its owner name at *at: type,
// class, TTL and the RDATA range, all within the message.
struct Record {
  uint16_t type;
  uint16_t klass;
  uint32_t ttl;
  int rdata;
  int rdlength;
};

bool read_record(const uint8_t* msg, int length, int* at, char* owner, Record* r) {
  int p = dns_decode_name(msg, length, *at, owner);
  if (p < 0 || length - p < kRecordFixed) return false;
  r->type = get_be16(msg + p);
  r->klass = get_be16(msg + p + 2);
  r->ttl = get_be32(msg + p + 4);
  r->rdlength = get_be16(msg + p + 8);
  r->rdata = p + kRecordFixed;
  if (r->rdlength > length - r->rdata) return false;
  *at = r->rdata + r->rdlength;
  return true;
}

}  // namespace

int dns_answers_query(const uint8_t* msg, int length, const uint8_t* query, int query_length) {
  if (length < query_length || query_length < kDnsHeaderSize) return 0;
  if (get_be16(msg) != get_be16(query) || !(get_be16(msg + 2) & kFlagResponse)) return 0;
  // The question section as sent.
  return memcmp(msg + kDnsHeaderSize, query + kDnsHeaderSize, query_length - kDnsHeaderSize) == 0;
}

int dns_build_query(uint8_t* out, size_t size, uint16_t id, const char* name, uint16_t type) {
  size_t n = name ? strnlen(name, kDnsNameMax + 1) : 0;
  if (n == 0 || n > static_cast<size_t>(kDnsNameMax) || address_size(type) == 0) return 0;
  if (size < static_cast<size_t>(kDnsHeaderSize) + n + 6) return 0;
  memset(out, 0, kDnsHeaderSize);
  put_be16(out, id);
  put_be16(out + 2, kFlagsRecursion);
  put_be16(out + 4, 1);
  int q = encode_name(out + kDnsHeaderSize, name, n);
  if (q == 0) return 0;
  uint8_t* tail = out + kDnsHeaderSize + q;
  put_be16(tail, type);
  put_be16(tail + 2, kDnsClassIn);
  return kDnsHeaderSize + q + kQuestionTail;
}

int dns_decode_name(const uint8_t* msg, int length, int offset, char* out) {
  // Within the wire limit a dotted name is two bytes shorter, so it fits out.
  DnsNameWalk walk(msg, length, offset);
  const uint8_t* label;
  int n, step, written = 0;
  out[0] = '\0';
  while ((step = walk.next(&label, &n)) > 0) {
    if (written) out[written++] = '.';
    memcpy(out + written, label, n);
    written += n;
    out[written] = '\0';
  }
  return step < 0 ? -1 : walk.end();
}

int dns_parse_answer(const uint8_t* msg, int length, const uint8_t* query, int query_length, const char* name,
                     DnsAnswer* out) {
  if (!dns_answers_query(msg, length, query, query_length) || (get_be16(msg + 2) & kOpcodeAndRcode)) return 0;
  if (get_be16(msg + 2) & kFlagTruncated) return kDnsTruncated;
  if (query_length < kDnsHeaderSize + kQuestionTail) return 0;
  uint16_t type = get_be16(query + query_length - kQuestionTail);
  int size = address_size(type);
  if (size == 0) return 0;
  int answers = get_be16(msg + 6);
  int at = query_length;
  char owner[kDnsNameBuffer], target[kDnsNameBuffer];
  out->count = 0;
  // The walk ends at the first record that is not the next link of the
  // chain or another address of the name it ended at; the addresses found
  // by then stand.
  for (int i = 0; i < answers && out->count < kDnsAnswerAddresses; ++i) {
    Record r;
    if (!read_record(msg, length, &at, owner, &r)) break;
    // Each record is of the name the one before it named: another name's
    // address is no address of this one. The first is the name asked for,
    // as asked; the server spells a link of its chain as it likes.
    if (i == 0 ? strcmp(owner, name) != 0 : strcasecmp(owner, target) != 0) break;
    if (r.klass != kDnsClassIn) break;
    if (r.type == type) {
      if (r.rdlength != size) break;
      memcpy(out->address[out->count], msg + r.rdata, size);
      uint32_t ttl = r.ttl < kDnsTtlMax ? r.ttl : kDnsTtlMax;
      if (out->count == 0 || ttl < out->ttl) out->ttl = ttl;
      ++out->count;
      snprintf(target, sizeof target, "%s", owner);
      continue;
    }
    if (out->count > 0 || r.type != kTypeCname || dns_decode_name(msg, length, r.rdata, target) < 0) break;
  }
  return out->count > 0 ? 1 : 0;
}
