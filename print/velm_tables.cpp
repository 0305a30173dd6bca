// The mirrored tables of a VELM printer and the lookups their readers share.
#include "print/velm_tables.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

VelmAlert velm_alerts[kVelmAlertRows];
VelmCounter velm_counters[kVelmCounterRows];

// A row is held once the mirror wrote its own index into it.
VelmAlert* velm_alert(int code) {
  if (code < 1 || code >= kVelmAlertRows || velm_alerts[code].index != code) return nullptr;
  return &velm_alerts[code];
}

const VelmCounter* velm_counter(int index) {
  if (index < 1 || index >= kVelmCounterRows || velm_counters[index].index != index) return nullptr;
  return &velm_counters[index];
}

int velm_cell_oid(uint8_t* out, uint8_t table, uint8_t column, int row) {
  memcpy(out, kVelmTablePrefix, sizeof kVelmTablePrefix);
  out[kVelmTableAt] = table;
  out[sizeof kVelmTablePrefix] = column;
  out[sizeof kVelmTablePrefix + 1] = static_cast<uint8_t>(row & 0x7F);
  return kVelmCellOidMax;
}

int velm_list_has(const char* list, int index) {
  if (!list) return 0;
  for (const char* p = list; *p;) {
    if (!isdigit(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    char* after;
    long n = strtol(p, &after, 10);
    if (n == index) return 1;
    p = after;
  }
  return 0;
}
