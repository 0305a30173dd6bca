// Printer MIB lookups through the SNMP agent's link.
#include "web/mib_reader.h"

#include <cstring>

MibLink mib_link = {};

namespace {

constexpr int kOidValueMax = 64;
constexpr unsigned char kTagOid = 6;

// prtMarkerLifeCount.1.1 and hrStorageSize.1; the device index is the byte
// at the given position.
constexpr unsigned char kPageCountOid[] = {0x2b, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1};
constexpr int kPageCountIndexAt = 10;
constexpr unsigned char kMemoryOid[] = {0x2b, 6, 1, 2, 1, 25, 2, 3, 1, 5, 1};
constexpr int kMemoryIndexAt = 10;
constexpr long kKiloByte = 1024;

int ask(int port, const unsigned char* oid, int length, MibAnswer* answer) {
  if (!mib_link.get || length <= 0 || length > kOidValueMax - 2) return 0;
  unsigned char value[kOidValueMax];
  value[0] = kTagOid;
  value[1] = static_cast<unsigned char>(length);
  memcpy(value + 2, oid, static_cast<size_t>(length));
  return mib_link.get(port, value, length + 2, answer);
}

// A local OID names the port by its device index.
template <size_t N>
int get_indexed(int port, const unsigned char (&oid)[N], int index_at, long* result) {
  unsigned char copy[N];
  memcpy(copy, oid, N);
  if (mib_link.is_local_oid && mib_link.is_local_oid(copy, N)) {
    copy[index_at] = static_cast<unsigned char>(port + 1);
  }
  return snmp_get_int(port, copy, N, result);
}

}  // namespace

int snmp_get_int(int port, const unsigned char* oid, int length, long* result) {
  MibAnswer answer;
  if (!ask(port, oid, length, &answer)) return 0;
  *result = answer.integer;
  return 1;
}

int snmp_get_octets(int port, const unsigned char* oid, int length, MibAnswer* answer) {
  answer->length = 0;
  return ask(port, oid, length, answer);
}

int mib_get_pagecount(int port, long* result) {
  return get_indexed(port, kPageCountOid, kPageCountIndexAt, result);
}

int mib_get_memory(int port, long* result) {
  if (!get_indexed(port, kMemoryOid, kMemoryIndexAt, result)) return 0;
  *result /= kKiloByte;
  return 1;
}
