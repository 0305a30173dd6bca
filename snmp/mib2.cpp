// The MIB-II groups from /proc. Each group walks its objects in OID order
// and offers each to a visit: a GET takes the object equal to the request,
// a GETNEXT the first one after it whose value can be read. Files are read
// only for the part of the group the request can land in.
#include "snmp/mib2.h"

#include <linux/if.h>  // the system header; "net/if.h" is ours
#include <net/if_arp.h>
#include <net/route.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/timer.h"
#include "print/mib_objects.h"
#include "snmp/message.h"
#include "snmp/mib2_proc.h"

namespace {

// Objects' names below their group; a request may be as long as an OID
// the agent holds (every sub-identifier takes at least one byte).
constexpr int kSubidsMax = 24;
constexpr int kRequestSubidsMax = kSnmpOidMax;

// The state of one search. req is the decoded request and cand the object offered last; once done
// is set, cand is the name of the answer and value holds its contents.
struct Visit {
  uint32_t req[kRequestSubidsMax];
  int req_len;
  bool next;
  uint32_t cand[kSubidsMax];
  int cand_len;
  SnmpValue* value;
  bool done;
};

// Compares numerically, sub-identifier by sub-identifier; when one name begins the other, the
// shorter sorts first, so {2} comes before {2, 0}.
int compare(const uint32_t* a, int a_len, const uint32_t* b, int b_len) {
  for (int i = 0; i < a_len && i < b_len; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a_len - b_len;
}

// Offer the object head + index: true when the visit wants its value.
bool offer(Visit& v, std::initializer_list<uint32_t> head, const uint32_t* index = nullptr, int index_len = 0) {
  // Once the visit is done, cand must not be overwritten, as encode_found still needs it.
  if (v.done) return false;
  v.cand_len = 0;
  for (uint32_t s : head) v.cand[v.cand_len++] = s;
  for (int i = 0; i < index_len && v.cand_len < kSubidsMax; ++i) v.cand[v.cand_len++] = index[i];
  int c = compare(v.cand, v.cand_len, v.req, v.req_len);
  // For a GETNEXT the first object past the request is accepted, so the walks must offer objects
  // in rising OID order. Acceptance does not end the visit: if the value cannot be read, take is
  // not called and the walk goes on to later objects.
  return v.next ? c > 0 : c == 0;
}

// The value was read: the visit ends with this object.
void take(Visit& v) { v.done = true; }

// A part of the group starting at `first` can hold the answer.
bool relevant(const Visit& v, uint32_t first) {
  if (v.done) return false;
  // A part is also worth reading when the request starts inside it, hence <=. For a request under
  // 20, the part at 21 is relevant and the one at 2 is not. An empty request can be followed by
  // any part.
  if (v.next) return v.req_len == 0 || v.req[0] <= first;
  return v.req_len > 0 && v.req[0] == first;
}

void put_int(SnmpValue* value, uint8_t type, uint32_t x) {
  value->type = type;
  value->length = 4;
  // The 32 bits are kept as they are and the type tells how to read them: a counter of 3000000000
  // is held as -1294967296.
  value->integer = static_cast<int32_t>(x);
}

// The length is not checked here, so callers must keep n within value->bytes.
void put_bytes(SnmpValue* value, uint8_t type, const void* bytes, int n) {
  value->type = type;
  value->length = static_cast<int16_t>(n);
  memcpy(value->bytes, bytes, n);
}

// The bytes are copied as they lie in memory, so the address must be in network order, first octet
// first.
void put_ip(SnmpValue* value, uint32_t address) { put_bytes(value, kBerIpAddress, &address, 4); }

void put_null_oid(SnmpValue* value) {
  static constexpr uint8_t kZeroDotZero[] = {0};  // 0.0
  put_bytes(value, kBerOid, kZeroDotZero, sizeof kZeroDotZero);
}

// --- scalars of /proc/net/snmp ---

struct Scalar {
  // The object's number below the group, offered as column.0. field is the name looked up in
  // /proc/net/snmp. Each list must rise by column, because offer takes the first match.
  uint32_t column;
  const char* field;
  uint8_t type;
};

constexpr Scalar kIpScalars[] = {
    {1, "Forwarding", kBerInteger},     {2, "DefaultTTL", kBerInteger},     {3, "InReceives", kBerCounter},
    {4, "InHdrErrors", kBerCounter},    {5, "InAddrErrors", kBerCounter},   {6, "ForwDatagrams", kBerCounter},
    {7, "InUnknownProtos", kBerCounter}, {8, "InDiscards", kBerCounter},    {9, "InDelivers", kBerCounter},
    {10, "OutRequests", kBerCounter},   {11, "OutDiscards", kBerCounter},   {12, "OutNoRoutes", kBerCounter},
    {13, "ReasmTimeout", kBerInteger},  {14, "ReasmReqds", kBerCounter},    {15, "ReasmOKs", kBerCounter},
    {16, "ReasmFails", kBerCounter},    {17, "FragOKs", kBerCounter},       {18, "FragFails", kBerCounter},
    {19, "FragCreates", kBerCounter},
};
constexpr Scalar kIcmpScalars[] = {
    {1, "InMsgs", kBerCounter},          {2, "InErrors", kBerCounter},         {3, "InDestUnreachs", kBerCounter},
    {4, "InTimeExcds", kBerCounter},     {5, "InParmProbs", kBerCounter},      {6, "InSrcQuenchs", kBerCounter},
    {7, "InRedirects", kBerCounter},     {8, "InEchos", kBerCounter},          {9, "InEchoReps", kBerCounter},
    {10, "InTimestamps", kBerCounter},   {11, "InTimestampReps", kBerCounter}, {12, "InAddrMasks", kBerCounter},
    {13, "InAddrMaskReps", kBerCounter}, {14, "OutMsgs", kBerCounter},         {15, "OutErrors", kBerCounter},
    {16, "OutDestUnreachs", kBerCounter}, {17, "OutTimeExcds", kBerCounter},   {18, "OutParmProbs", kBerCounter},
    {19, "OutSrcQuenchs", kBerCounter},  {20, "OutRedirects", kBerCounter},    {21, "OutEchos", kBerCounter},
    {22, "OutEchoReps", kBerCounter},    {23, "OutTimestamps", kBerCounter},   {24, "OutTimestampReps", kBerCounter},
    {25, "OutAddrMasks", kBerCounter},   {26, "OutAddrMaskReps", kBerCounter},
};
// Column 13 is left out because MIB-II has the connection table there; walk_tcp goes through the
// scalars on either side of it.
constexpr Scalar kTcpScalars[] = {
    {1, "RtoAlgorithm", kBerInteger}, {2, "RtoMin", kBerInteger},      {3, "RtoMax", kBerInteger},
    {4, "MaxConn", kBerInteger},      {5, "ActiveOpens", kBerCounter}, {6, "PassiveOpens", kBerCounter},
    {7, "AttemptFails", kBerCounter}, {8, "EstabResets", kBerCounter}, {9, "CurrEstab", kBerGauge},
    {10, "InSegs", kBerCounter},      {11, "OutSegs", kBerCounter},    {12, "RetransSegs", kBerCounter},
    {14, "InErrs", kBerCounter},      {15, "OutRsts", kBerCounter},
};
constexpr Scalar kUdpScalars[] = {
    {1, "InDatagrams", kBerCounter}, {2, "NoPorts", kBerCounter},
    {3, "InErrors", kBerCounter},    {4, "OutDatagrams", kBerCounter},
};
// The scalars with columns from `from` up to, not including, `to`.
template <size_t N>
void walk_scalars(Visit& v, const char* group, const Scalar (&scalars)[N], uint32_t from = 0,
                  uint32_t to = 0xFFFFFFFFu) {
  for (const Scalar& s : scalars) {
    // The value is read only after the object is accepted, so scalars the request passes over cost
    // no read.
    if (s.column < from || s.column >= to || v.done || !offer(v, {s.column, 0})) continue;
    int64_t x;
    // A field that cannot be read is passed over: a GETNEXT tries the next scalar, while a GET
    // finds no other match and ends with noSuchName.
    if (!mib2_read_proc_snmp(group, s.field, &x)) continue;
    // Only the low 32 bits are kept, so a counter wraps: 4294967301 is answered as 5. A field of
    // -1 stays -1 when read as an integer.
    put_int(v.value, s.type, static_cast<uint32_t>(x));
    take(v);
  }
}

// --- tables ---

ProcRow rows[kProcRowsMax];

// A walk asks for a table's next object request after request, and reading
// the kernel's socket tables walks its whole connection hash each time: the
// snapshot of the last table read serves the requests of the next moment.
constexpr Ticks kSnapshotTicks = kTicksPerSecond / 5;
// There is a single snapshot for all tables, since they share the rows array; reading another
// table replaces it.
struct Snapshot {
  // The reader's address also serves as the key that tells which table the rows belong to; null
  // means nothing has been read yet.
  int (*read)(ProcRow*) = nullptr;
  Ticks taken = 0;
  int count = 0;
};
Snapshot snapshot;

int snapshot_rows(int (*read)(ProcRow*)) {
  Ticks now = ticks_now();
  // Read again for another table, after a fifth of a second, or when the tick count is lower than
  // at the last reading.
  if (snapshot.read != read || now - snapshot.taken >= kSnapshotTicks || now < snapshot.taken) {
    // The reader fills the shared rows and returns their number. A negative result is kept as well
    // and leaves the loops over the rows with nothing to do until the snapshot expires.
    snapshot = {read, now, read(rows)};
  }
  return snapshot.count;
}

// Offer every column of a snapshot, each over the rows in index order.
template <typename Fill>
void walk_table(Visit& v, uint32_t table, std::initializer_list<uint32_t> columns, int (*read)(ProcRow*), Fill fill) {
  // Tested before the snapshot, so a request that cannot land in this table does not cause a read.
  if (!relevant(v, table)) return;
  int n = snapshot_rows(read);
  // An OID has the column before the index, so columns form the outer loop: all rows of column 1
  // come before the first row of column 2. The reader must deliver the rows sorted by index, and
  // the column list must rise.
  for (uint32_t c : columns) {
    for (int r = 0; r < n && !v.done; ++r) {
      if (!offer(v, {table, 1, c}, rows[r].index, rows[r].index_length)) continue;
      // When fill returns false the visit stays open, and a GETNEXT moves on to the next row or
      // column.
      if (fill(rows[r], c, v.value)) take(v);
    }
  }
}

// --- interfaces ---

int if_type_of(const char* name) {
  struct Prefix {
    const char* prefix;
    int type;
  };
  static constexpr Prefix kByName[] = {{"lo", 24}, {"eth", 6}, {"tr", 9}, {"ppp", 23}, {"sl", 28}};
  struct HwType {
    int hw;
    int type;
  };
  static constexpr HwType kByHw[] = {{ARPHRD_ETHER, 6},   {ARPHRD_ARCNET, 35}, {ARPHRD_ATM, 37}, {ARPHRD_PPP, 23},
                                     {ARPHRD_TUNNEL, 131}, {ARPHRD_TUNNEL6, 131}, {ARPHRD_SIT, 131},
                                     {ARPHRD_IPGRE, 131},  {ARPHRD_LOOPBACK, 24}, {773, 42}, {774, 15}, {780, 47}};
  struct ifreq req;
  // An interface that cannot be queried gets type 1, "other" in MIB-II, the same as one that
  // matches nothing below.
  if (mib2_ifreq(name, SIOCGIFHWADDR, &req) < 0) return 1;
  int hw = req.ifr_hwaddr.sa_family;
  if (hw >= 256 && hw <= 259) return 28;
  for (const HwType& t : kByHw) {
    if (t.hw == hw) return t.type;
  }
  // The name is consulted only when the hardware type is not in the list; a name such as eth0 then
  // gives 6 by its prefix.
  for (const Prefix& p : kByName) {
    if (strncmp(name, p.prefix, strlen(p.prefix)) == 0) return p.type;
  }
  return 1;
}

// Counter columns and the /proc/net/dev field each reads (-1: constant 0).
int if_counter_field(uint32_t column) {
  // Indexed by column - 10: column 13 reads field 3 and column 14 field 2, while column 12 is a
  // constant 0. The -2 for other columns must stay distinct from -1, as if_fill takes everything
  // from -1 up for a counter.
  static constexpr int kFields[] = {0, 1, -1, 3, 2, -1, 8, 9, -1, 11, 10};  // columns 10 .. 20
  return column >= 10 && column <= 20 ? kFields[column - 10] : -2;
}

bool if_fill(const ProcInterface& itf, uint32_t column, uint32_t row, SnmpValue* value) {
  struct ifreq req;
  int field = if_counter_field(column);
  if (field >= -1) {
    put_int(value, kBerCounter, field < 0 ? 0 : itf.counters[field]);
    return true;
  }
  switch (column) {
    case 1: put_int(value, kBerInteger, row); return true;
    case 2: put_bytes(value, kBerOctetString, itf.name, static_cast<int>(strlen(itf.name))); return true;
    case 3: put_int(value, kBerInteger, static_cast<uint32_t>(if_type_of(itf.name))); return true;
    case 4:
      // On failure the object is treated as unreadable, so a GETNEXT goes on to the next
      // interface.
      if (mib2_ifreq(itf.name, SIOCGIFMTU, &req) < 0) return false;
      put_int(value, kBerInteger, static_cast<uint32_t>(req.ifr_mtu));
      return true;
    case 5: {
      int type = if_type_of(itf.name);
      // The figure depends on the type alone: 4000000 for type 9, 10000000 for type 24 and 0 for
      // the rest.
      put_int(value, kBerGauge, type == 9 ? 4000000 : type == 24 ? 10000000 : 0);
      return true;
    }
    case 6: {
      if (mib2_ifreq(itf.name, SIOCGIFHWADDR, &req) < 0) return false;
      static constexpr uint8_t kZero[6] = {};
      // An address of six zero bytes, as the loopback interface has, is answered as an empty
      // string.
      bool zero = memcmp(req.ifr_hwaddr.sa_data, kZero, 6) == 0;
      put_bytes(value, kBerOctetString, req.ifr_hwaddr.sa_data, zero ? 0 : 6);
      return true;
    }
    case 7:
    case 8: {
      if (mib2_ifreq(itf.name, SIOCGIFFLAGS, &req) < 0) return false;
      // Operationally up only while it passes packets: an interface set up
      // whose link is gone (cable pulled) is up but not running.
      int up = column == 7 ? IFF_UP : IFF_UP | IFF_RUNNING;
      // All bits of the mask must be set. With IFF_UP set but IFF_RUNNING clear, column 7 answers
      // 1 (up) and column 8 answers 2 (down).
      put_int(value, kBerInteger, (req.ifr_flags & up) == up ? 1 : 2);
      return true;
    }
    case 9: put_int(value, kBerTimeTicks, 0); return true;
    case 21: put_int(value, kBerGauge, 0); return true;
    case 22: put_null_oid(value); return true;
    default: return false;
  }
}

ProcInterface interfaces[kProcRowsMax];

void walk_if(Visit& v) {
  // Read before any test of relevance, because the interface count is an object of its own. On
  // failure nothing is offered and the request ends with noSuchName.
  int n = mib2_read_interfaces(interfaces, kProcRowsMax);
  if (n < 0) return;
  if (offer(v, {kIfNumber, 0})) {
    put_int(v.value, kBerInteger, static_cast<uint32_t>(n));
    take(v);
  }
  if (!relevant(v, kIfTable)) return;
  for (uint32_t c = 1; c <= 22; ++c) {
    // The row number is the 1-based position in the list just read, so an interface's index shifts
    // when one listed before it goes away.
    for (int r = 1; r <= n && !v.done; ++r) {
      uint32_t row = static_cast<uint32_t>(r);
      // The order of the two tests matters: if_fill may query the interface, so it runs only for
      // an object the visit wants.
      if (offer(v, {kIfTable, 1, c, row}) && if_fill(interfaces[r - 1], c, row, v.value)) take(v);
    }
  }
}

// --- at, ip, tcp, udp tables ---

bool arp_fill(const ProcRow& r, uint32_t column, SnmpValue* value, bool media) {
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) address |= r.index[1 + i] << (8 * i);
  switch (column) {
    case 1: put_int(value, kBerInteger, r.index[0]); return true;
    case 2: put_bytes(value, kBerOctetString, r.hwaddr, 6); return true;
    case 3: put_ip(value, address); return true;
    case 4: {
      uint32_t flags = r.column[1];
      // Permanent is tested first, since an entry can be both permanent and complete. The answers
      // are MIB-II's static (4), dynamic (3) and invalid (2).
      put_int(value, kBerInteger, (flags & ATF_PERM) ? 4 : (flags & ATF_COM) ? 3 : 2);
      return media;
    }
    default: return false;
  }
}

bool addr_fill(const ProcRow& r, uint32_t column, SnmpValue* value) {
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) address |= r.index[i] << (8 * i);
  switch (column) {
    case 1: put_ip(value, address); return true;
    case 2: put_int(value, kBerInteger, r.column[1]); return true;
    case 3: put_ip(value, r.column[2]); return true;
    case 4: put_int(value, kBerInteger, r.column[3] & 1); return true;
    default: return false;
  }
}

bool route_fill(const ProcRow& r, uint32_t column, SnmpValue* value) {
  uint32_t dest = 0;
  for (int i = 0; i < 4; ++i) dest |= r.index[i] << (8 * i);
  uint32_t flags = r.column[3];
  bool gateway = flags & RTF_GATEWAY;
  switch (column) {
    case 1: put_ip(value, dest); return true;
    case 2: put_int(value, kBerInteger, r.column[1]); return true;
    case 3: put_int(value, kBerInteger, gateway ? 1 : 0); return true;
    case 7: put_ip(value, r.column[2]); return true;
    // A route that is not up is invalid (2) whatever its other flags; otherwise it is indirect (4)
    // through a gateway or direct (3).
    case 8: put_int(value, kBerInteger, !(flags & RTF_UP) ? 2 : gateway ? 4 : 3); return true;
    // A route created by a redirect carries RTF_DYNAMIC and is answered as icmp (4), others as
    // local (2).
    case 9: put_int(value, kBerInteger, (flags & RTF_DYNAMIC) ? 4 : 2); return true;
    case 11: put_ip(value, r.column[4]); return true;
    case 13: put_null_oid(value); return true;
    default: return false;
  }
}

uint32_t tcp_state(uint32_t kernel) {
  // Indexed by the kernel's state number, giving MIB-II's: kernel 1 (established) becomes 5, and
  // kernel 10 (listen) becomes 2. A number past the end of the table is answered as 2.
  static constexpr uint32_t kStates[] = {1, 5, 3, 4, 6, 7, 11, 1, 8, 9, 2, 10};
  return kernel < sizeof kStates / sizeof kStates[0] ? kStates[kernel] : 2;
}

uint32_t index_address(const ProcRow& r, int at) {
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) address |= r.index[at + i] << (8 * i);
  return address;
}

// The index holds ten numbers: local address at 0 to 3, local port at 4, remote address at 5 to 8,
// remote port at 9. All columns but the state come from it.
bool tcp_fill(const ProcRow& r, uint32_t column, SnmpValue* value) {
  switch (column) {
    case 1: put_int(value, kBerInteger, tcp_state(r.column[1])); return true;
    case 2: put_ip(value, index_address(r, 0)); return true;
    case 3: put_int(value, kBerInteger, r.index[4]); return true;
    case 4: put_ip(value, index_address(r, 5)); return true;
    case 5: put_int(value, kBerInteger, r.index[9]); return true;
    default: return false;
  }
}

bool udp_fill(const ProcRow& r, uint32_t column, SnmpValue* value) {
  if (column == 1) put_ip(value, index_address(r, 0));
  if (column == 2) put_int(value, kBerInteger, r.index[4]);
  return column == 1 || column == 2;
}

void walk_at(Visit& v) {
  walk_table(v, kAtTable, {1, 2, 3}, mib2_arp_rows,
             [](const ProcRow& r, uint32_t c, SnmpValue* value) { return arp_fill(r, c, value, false); });
}

// The calls follow the order of the objects in the group, which a GETNEXT relies on. The address
// translation table uses the same reader as walk_at, so a fresh snapshot can serve both.
void walk_ip(Visit& v) {
  walk_scalars(v, "Ip", kIpScalars);
  walk_table(v, kIpAddrTable, {1, 2, 3, 4}, mib2_addr_rows, addr_fill);
  walk_table(v, kIpRouteTable, {1, 2, 3, 7, 8, 9, 11, 13}, mib2_route_rows, route_fill);
  walk_table(v, kIpNetToMediaTable, {1, 2, 3, 4}, mib2_arp_rows,
             [](const ProcRow& r, uint32_t c, SnmpValue* value) { return arp_fill(r, c, value, true); });
  if (offer(v, {kIpRoutingDiscards, 0})) {
    put_int(v.value, kBerCounter, 0);
    take(v);
  }
}

void walk_icmp(Visit& v) { walk_scalars(v, "Icmp", kIcmpScalars); }

void walk_tcp(Visit& v) {
  // The upper bound is exclusive: this call covers columns 1 to 12, then comes the table, then 14
  // and 15. Walking all scalars at once would offer 14 before the table and make a GETNEXT skip
  // it.
  walk_scalars(v, "Tcp", kTcpScalars, 0, 13);
  walk_table(v, kTcpConnTable, {1, 2, 3, 4, 5}, mib2_tcp_rows, tcp_fill);
  walk_scalars(v, "Tcp", kTcpScalars, 14);
}

void walk_udp(Visit& v) {
  walk_scalars(v, "Udp", kUdpScalars);
  walk_table(v, kUdpTable, {1, 2}, mib2_udp_rows, udp_fill);
}

// The request below the row's prefix as sub-identifiers, all of them: a
// GETNEXT of a name longer than any object's still lands among the
// objects it sorts between. A malformed tail sorts after every object.
void decode_request(Visit& v, const SnmpOid* oid, const SnmpSubtree* row) {
  const uint8_t* p = oid->content + row->prefix_length;
  const uint8_t* end = oid->content + oid->length;
  v.req_len = 0;
  while (p < end) {
    if (v.req_len == kRequestSubidsMax || !ber_next_subid(&p, end, &v.req[v.req_len])) {
      // The largest first sub-identifier lies beyond every object, so a GETNEXT finds nothing
      // after it, a GET matches nothing, and relevant turns the tables away unread.
      v.req[0] = 0xFFFFFFFFu;
      v.req_len = 1;
      return;
    }
    ++v.req_len;
  }
}

bool encode_found(const Visit& v, SnmpOid* oid, const SnmpSubtree* row) {
  uint8_t content[kSnmpOidMax + 8];
  int n = row->prefix_length;
  memcpy(content, row->prefix, n);
  for (int i = 0; i < v.cand_len; ++i) {
    // A 32-bit sub-identifier takes up to 5 bytes at 7 bits each, so that much room must be left
    // before encoding the next one.
    if (n + 5 > kSnmpOidMax) return false;
    int used = ber_encode_subid(v.cand[i], content + n);
    if (!used) return false;
    n += used;
  }
  // The caller's OID is written only after the whole name has been encoded; a failure leaves it as
  // it was.
  memcpy(oid->content, content, n);
  oid->length = static_cast<uint8_t>(n);
  return true;
}

int run(void (*walk)(Visit&), SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, bool next) {
  // Shared by all calls, like the rows and the snapshot, so one walk must finish before another
  // begins: nothing called from a walk may wait and let another task in. Each call sets the fields
  // anew, except cand, which offer fills.
  static Visit v;
  v.next = next;
  v.value = value;
  v.done = false;
  decode_request(v, oid, row);
  walk(v);
  if (!v.done) return kSnmpErrNoSuchName;
  // A GET needs no encoding, as the request already is the object's name.
  if (next && !encode_found(v, oid, row)) return kSnmpErrNoSuchName;
  return kSnmpErrNone;
}

}  // namespace

// Makes a group's two row handlers, which differ only in the last argument to run. The name given
// must match a walk_ function above; the port is ignored because these values belong to the whole
// device.
#define MIB2_GROUP(name)                                                                   \
  int mib2_##name##_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int) {     \
    return run(walk_##name, oid, row, value, false);                                       \
  }                                                                                        \
  int mib2_##name##_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int) { \
    return run(walk_##name, oid, row, value, true);                                        \
  }
MIB2_GROUP(if)
MIB2_GROUP(at)
MIB2_GROUP(ip)
MIB2_GROUP(icmp)
MIB2_GROUP(tcp)
MIB2_GROUP(udp)
