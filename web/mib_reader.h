// Printer MIB lookups for status pages and mails. The SNMP agent answers
// them through mib_link, which it fills at start-up; until it does, every
// lookup answers "unknown" (0).
#pragma once
#include <cstddef>

// What a get answers: an integer, or an octet string copied into the
// caller's buffer (at most size bytes; length tells how many).
struct MibAnswer {
  long integer = 0;
  unsigned char* octets = nullptr;
  int size = 0;
  int length = 0;
};

struct MibLink {
  // Asks the port's printer (or the local agent) for the variable named by
  // the OBJECT IDENTIFIER value (tag 6, length, sub-identifiers): 1 or 0.
  int (*get)(int port, const unsigned char* oid_value, int length, MibAnswer* answer);
  // 1 when the agent answers the encoded OID itself.
  int (*is_local_oid)(const unsigned char* oid, int length);
};
extern MibLink mib_link;

// The encoded OID (sub-identifiers, no tag) asked of the port: 1 or 0.
int snmp_get_int(int port, const unsigned char* oid, int length, long* result);
int snmp_get_octets(int port, const unsigned char* oid, int length, MibAnswer* answer);
// prtMarkerLifeCount.1.1 of the port's printer.
int mib_get_pagecount(int port, long* result);
// hrStorageSize.1 of the port's printer, in KByte.
int mib_get_memory(int port, long* result);
