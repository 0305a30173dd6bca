// The DNS messages of the stub resolver: the A query it sends and the
// checks and decoding of the answer. Pure functions over byte ranges, so
// every bound is checked against what was received.
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/dns_name.h"

constexpr int kDnsNameMax = kDnsNameWireMax - 2;  // longest dotted name, sent or decoded
constexpr int kDnsNameBuffer = kDnsNameMax + 1;   // decoded names, terminator included
constexpr int kDnsQueryMax = kDnsHeaderSize + kDnsNameWireMax + 4;
constexpr uint32_t kDnsTtlMax = 7 * 24 * 3600;  // longest time an answer is cached

// The query for the A record of name with id: its length, or 0 when the
// name is empty, too long, has an empty or too long label, or does not fit.
int dns_build_query(uint8_t* out, size_t size, uint16_t id, const char* name);

// Decode the name at offset of a message of length bytes into out (dotted,
// always terminated): the offset behind the name in place, or -1 for a name
// DnsNameWalk refuses. A label's own dots and bytes are copied as they are.
int dns_decode_name(const uint8_t* msg, int length, int offset, char* out);

struct DnsAnswer {
  uint8_t address[4];  // network order
  uint32_t ttl;        // seconds, capped at kDnsTtlMax
};

// 1 when the message is an answer to the query (its id and question), so
// its verdict counts; anything else is no answer of ours and is ignored.
int dns_answers_query(const uint8_t* msg, int length, const uint8_t* query, int query_length);

// An answer with the TC bit: the server cut it to fit a datagram, so its
// records may be incomplete; the whole answer comes over TCP.
constexpr int kDnsTruncated = -1;

// Check an answer to the query (query, query_length) for name: 1 with the
// address of name's A record, reached through the chain of CNAME records
// that lead from it, kDnsTruncated for a cut answer, else 0.
int dns_parse_answer(const uint8_t* msg, int length, const uint8_t* query, int query_length,
                     const char* name, DnsAnswer* out);
