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
// The memory size (KByte) of the Dromsel printer MIB, asked as it stands.
int mib_get_memory_vendor(int port, long* result);

// Whether the port's printer answers MIB requests (its own agent, a PJL
// parser on a USB or parallel port, an IEEE 1284.4 transport).
bool printer_answers_snmp(int port);
// The printer's memory in KByte, asked as its maker reports it: 1 or 0.
int printer_memory_kbytes(int port, long* kbytes);
// The firmware text that the printer's maker keeps in its own MIB (the
// Dromsel MIB's firmware table, for makers 2 and 8): 1 with the text in
// text (NUL-terminated, at most size - 1 bytes), or 0.
int printer_mib_firmware(int port, char* text, int size);
