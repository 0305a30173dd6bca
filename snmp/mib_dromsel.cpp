// GETNEXT of the Dromsel subtree: the next of the array's variables and the
// media columns (43.8.1.1.4 and .6 per in-tray, 43.21.1.1.2 and .3 per
// media type, each instance port.row), whichever sorts first, so a walk
// passes every column in OID order.
#include "snmp/mib_dromsel.h"

#include <cstring>

#include "print/port.h"
#include "print/port_config.h"
#include "snmp/message.h"

namespace {

constexpr int kColumnLength = 4;
constexpr int kMaxPorts = 8;
constexpr int kMaxRow = 0x7F;  // one sub-identifier byte

struct MediaColumn {
  uint8_t sub[kColumnLength];
  int column;
};
// In OID order.
constexpr MediaColumn kColumns[] = {
    {{8, 1, 1, 4}, kPjlTrayMediaType},
    {{8, 1, 1, 6}, kPjlTrayPaper},
    {{21, 1, 1, 2}, kPjlMediaName},
    {{21, 1, 1, 3}, kPjlMediaWeight},
};

// The instance after which the column's walk goes on: port and row, each
// 0 when the request gives none.
struct Instance {
  uint32_t port = 0;
  uint32_t row = 0;
};

// Where the request stands against the column: <0 before it (from its
// start), 0 within it (instance set), >0 after it.
int locate(const SnmpOid* oid, int prefix_length, const MediaColumn& c, Instance* at) {
  uint8_t column[kSnmpPrefixMax + kColumnLength];
  memcpy(column, oid->content, prefix_length);  // the row's prefix, matched by the caller
  memcpy(column + prefix_length, c.sub, kColumnLength);
  int n = prefix_length + kColumnLength;
  int head = oid->length < n ? oid->length : n;
  int order = ber_compare_oid(oid->content, head, column, n);
  if (order != 0) return order;
  if (oid->length <= n) return -1;
  const uint8_t* p = oid->content + n;
  const uint8_t* end = oid->content + oid->length;
  if (!ber_next_subid(&p, end, &at->port)) return 1;
  if (p < end && !ber_next_subid(&p, end, &at->row)) return 1;
  return 0;
}

// The column's first value after the instance: 1 with oid and value set.
int next_in_column(const MediaColumn& c, Instance after, SnmpOid* oid, int prefix_length, SnmpValue* value) {
  PjlMediaValue v;
  uint32_t port = after.port ? after.port : 1;
  uint32_t row = after.port ? after.row + 1 : 1;
  for (; port <= kMaxPorts && port <= static_cast<uint32_t>(printer_port_count()); ++port, row = 1) {
    if (row > kMaxRow || !pjl_media_value(c.column, static_cast<int>(port) - 1, static_cast<int>(row), &v)) continue;
    int n = prefix_length;
    memcpy(oid->content + n, c.sub, kColumnLength);
    n += kColumnLength;
    oid->content[n++] = static_cast<uint8_t>(port);
    oid->content[n++] = static_cast<uint8_t>(row);
    oid->length = static_cast<uint8_t>(n);
    if (v.is_text) {
      value->type = kBerOctetString;
      memcpy(value->bytes, v.text, v.length);
      value->length = static_cast<int16_t>(v.length);
    } else {
      value->type = kBerInteger;
      value->integer = v.number;
      value->length = 4;
    }
    return 1;
  }
  return 0;
}

}  // namespace

int pjl_media_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  SnmpOid media = *oid;
  SnmpValue media_value;
  bool found = false;
  for (const MediaColumn& c : kColumns) {
    Instance at;
    int where = locate(oid, row->prefix_length, c, &at);
    if (where > 0) continue;
    if (where < 0) at = Instance{};
    if (next_in_column(c, at, &media, row->prefix_length, &media_value)) {
      found = true;
      break;
    }
  }
  SnmpOid local = *oid;
  int status = row->count ? snmp_array_getnext(&local, row, value, port) : kSnmpErrNoSuchName;
  bool local_first = status == kSnmpErrNone &&
                     (!found || ber_compare_oid(local.content, local.length, media.content, media.length) < 0);
  if (local_first || !found) {
    if (status == kSnmpErrNone) *oid = local;
    return status;
  }
  *oid = media;
  *value = media_value;
  return kSnmpErrNone;
}
