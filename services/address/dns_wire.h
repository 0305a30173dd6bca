// The DNS messages of the stub resolver: the A or AAAA query it sends and
// the checks and decoding of the answer. Pure functions over byte ranges, so
// every bound is checked against what was received.
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/dns_name.h"

constexpr int kDnsNameMax = kDnsNameWireMax - 2;  // longest dotted name, sent or decoded
constexpr int kDnsNameBuffer = kDnsNameMax + 1;   // decoded names, terminator included
constexpr int kDnsQueryMax = kDnsHeaderSize + kDnsNameWireMax + 4;
constexpr uint32_t kDnsTtlMax = 7 * 24 * 3600;  // longest time an answer is cached
constexpr int kDnsAddressSize = 16;    // the room for an address of either type
constexpr int kDnsAnswerAddresses = 4;  // addresses taken from one answer

// The query for the record of type (A or AAAA) of name with id: its length,
// or 0 when the name is empty, too long, has an empty or too long label,
// or does not fit.
int dns_build_query(uint8_t* out, size_t size, uint16_t id, const char* name, uint16_t type);

// Decode the name at offset of a message of length bytes into out (dotted,
// always terminated): the offset behind the name in place, or -1 for a name
// DnsNameWalk refuses. A label's own dots and bytes are copied as they are.
int dns_decode_name(const uint8_t* msg, int length, int offset, char* out);

struct DnsAnswer {
  // Network order: 4 bytes of each for A, 16 for AAAA.
  uint8_t address[kDnsAnswerAddresses][kDnsAddressSize];
  int count;     // 1 .. kDnsAnswerAddresses once parsed
  uint32_t ttl;  // seconds, the shortest of the records taken, capped at kDnsTtlMax
};

// 1 when the message is an answer to the query (its id and question), so
// its verdict counts; anything else is no answer of ours and is ignored.
int dns_answers_query(const uint8_t* msg, int length, const uint8_t* query, int query_length);

// An answer with the TC bit: the server cut it to fit a datagram, so its
// records may be incomplete; the whole answer comes over TCP.
constexpr int kDnsTruncated = -1;

// Check an answer to the query (query, query_length) for name: 1 with the
// addresses of the records of the type asked (A or AAAA) of the name that
// the chain of CNAME records leading from name ends at, the first
// kDnsAnswerAddresses of them in a row; kDnsTruncated for a cut answer,
// else 0.
int dns_parse_answer(const uint8_t* msg, int length, const uint8_t* query, int query_length,
                     const char* name, DnsAnswer* out);
