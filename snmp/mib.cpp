// Finding a subtree and a variable for GET, GETNEXT and SET, and reading
// and writing one variable.
#include "snmp/mib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "print/mib_objects.h"
#include "print/port.h"
#include "snmp/message.h"
#include "snmp/handler_slots.h"
#include "snmp/mib_epson.h"

// The array handlers set this just before they read or write a variable and leave it set
// afterwards. Rows served by code get the port as an argument instead.
int snmp_current_port;
int snmp_deferred_action = SHUTDOWN_NONE;
int32_t snmp_server_status = 1;

namespace {

// One GET may run inside another of the same task. The outer raises the count to 1, the inner to
// 2, and a third, finding 2, is answered noSuchName, which stops endless recursion.
constexpr int kGetNestMax = 2;
uint8_t get_nesting[kMaxTasks];
uint8_t getnext_busy[kMaxTasks];
// A task's judging round of a SET, and the change of the allowed hosts
// the round's bindings gather (null when none is gathered).
struct SetJudging {
  // While on is set the handlers only judge. A null batch or null actions means that settings are
  // stored, or tasks started, at once.
  bool on;
  SenderListChange* senders;
  ParamBatch* batch;
  SnmpSetActions* actions;
};
SetJudging set_judging[kMaxTasks];

// An id outside the table falls back to slot 0, so the index is in bounds, but such a caller
// shares its state with task 0.
int task_slot_index() {
  int id = task_self();
  return id >= 0 && id < kMaxTasks ? id : 0;
}

// Comparing encoded bytes is enough, since equal bytes decode to equal sub-identifiers. An OID
// equal to the prefix matches too.
bool row_matches(const SnmpSubtree* row, const SnmpOid* oid) {
  return row->enabled && oid->length >= row->prefix_length &&
         memcmp(oid->content, row->prefix, row->prefix_length) == 0;
}

// The first enabled match wins, so the table's order decides between overlapping prefixes. A row
// with prefix_length 0 ends the table.
const SnmpSubtree* find_row(const SnmpOid* oid) {
  for (const SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) {
    if (row_matches(row, oid)) return row;
  }
  return nullptr;
}

// The fixed ipAdEntIfIndex.a.b.c.d of the device's own address.
SnmpOid own_address_oid;
constexpr uint8_t kIpAdEntIfIndex[] = {MIB_IP, kIpAddrTable, 1, 2};

enum class Relation { kBefore, kWithin, kAfter };

// Where the request stands against a row's prefix, sub-identifier by
// sub-identifier.
Relation relate(const SnmpOid* oid, const SnmpSubtree* row) {
  // The request is cut to the prefix's length, so whatever lies below the prefix compares as equal
  // to it.
  int c = ber_compare_oid(oid->content, std::min<int>(oid->length, row->prefix_length), row->prefix,
                          row->prefix_length);
  if (c < 0) return Relation::kBefore;
  if (c > 0) return Relation::kAfter;
  return oid->length >= row->prefix_length ? Relation::kWithin : Relation::kBefore;
}

// Byte order, with the shorter first on a tie: {1} against {1, 0} gives 1 - 2 = -1. Sorting and
// both searches must share this one order, or the halving misses entries.
int var_compare(const uint8_t* a, int a_length, const uint8_t* b, int b_length) {
  int c = memcmp(a, b, std::min(a_length, b_length));
  return c ? c : a_length - b_length;
}

bool readable(const SnmpVariable& v) { return v.access != kAccessAbsent && v.access != kAccessWriteOnly; }

// The first variable strictly after the suffix, found by halving: a walk
// asks for each variable in turn, and a scan from the start made the
// printer groups' later rows the dearest.
int first_after(const SnmpVariable* array, int count, const uint8_t* suffix, int length) {
  // Entries below lo are at or before the suffix, and entries from hi up are after it; the loop
  // ends when the two meet.
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    // Equality moves lo past the match, which makes the result strictly later. With {1,0}, {2,0},
    // {3,0} and a request for {2,0}, mid 1 is equal, so lo becomes 2; mid 2 is greater, so hi
    // becomes 2, and 2 is returned. Past the last entry the result is count.
    if (var_compare(array[mid].suffix, array[mid].suffix_length, suffix, length) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The first variable after the OID that can be read now.
int variables_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  const uint8_t* suffix = oid->content + row->prefix_length;
  int length = oid->length - row->prefix_length;
  // A request for the bare prefix has no suffix, so the walk starts at the first variable.
  int i = length > 0 ? first_after(row->variables, row->count, suffix, length) : 0;
  snmp_current_port = port;
  // A variable that cannot be read now is passed over, so a walk goes on.
  // An EPSON printer's emulated objects answer before the variables.
  bool epson = port >= 0 && port < kPortCount && port_maker(port) == kMakerEpson;
  for (; i < row->count; ++i) {
    SnmpVariable* v = &row->variables[i];
    if (!readable(*v)) continue;
    // The name is built in a copy, so the caller's OID changes only once a value was read.
    SnmpOid found = *oid;
    found.length = static_cast<uint8_t>(row->prefix_length + v->suffix_length);
    memcpy(found.content + row->prefix_length, v->suffix, v->suffix_length);
    // The variable itself is read only when the emulation does not answer; the entry is skipped
    // only when both fail.
    if (!(epson && printer_mib_emulate(&found, value, port) == kSnmpErrNone) &&
        snmp_variable_get(v, value) != kSnmpErrNone) {
      continue;
    }
    *oid = found;
    return kSnmpErrNone;
  }
  return kSnmpErrNoSuchName;
}

// The length must be strictly greater: the table's own name, with nothing below it, is no
// instance. With a 7-byte prefix and a 2-byte sub, an OID needs at least 10 bytes.
bool in_table(const SnmpSubtree* row, const SnmpOid* oid) {
  const SnmpCodeTable* t = row->table;
  return t && oid->length > row->prefix_length + t->length &&
         memcmp(oid->content + row->prefix_length, t->sub, t->length) == 0;
}

}  // namespace

// Exact match by halving, -1 when there is none. The array must already be in snmp_sort_vars
// order.
int snmp_find_var(const SnmpVariable* array, int count, const uint8_t* suffix, int length) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = var_compare(array[mid].suffix, array[mid].suffix_length, suffix, length);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return -1;
}

// Sorting moves the entries, so indexes and pointers into the array taken earlier no longer name
// the same variable.
void snmp_sort_vars(SnmpVariable* array, int count) {
  std::sort(array, array + count, [](const SnmpVariable& a, const SnmpVariable& b) {
    return var_compare(a.suffix, a.suffix_length, b.suffix, b.suffix_length) < 0;
  });
}

int snmp_get(SnmpOid* oid, SnmpValue* value, int port) {
  uint8_t& nesting = get_nesting[task_slot_index()];
  if (nesting >= kGetNestMax) return kSnmpErrNoSuchName;
  ++nesting;
  const SnmpSubtree* row = find_row(oid);
  int status = row ? row->get(oid, row, value, port) : kSnmpErrNoSuchName;
  // Row names count from 1, hence the - 1. This answers interface index 1 for the device's own
  // address when the IP row itself found nothing. Until snmp_encode_ip_oid has run, the stored
  // length is 0 and cannot equal that of a matched OID.
  if (status == kSnmpErrNoSuchName && row == &snmp_subtrees[kRowIp - 1] &&
      oid->length == own_address_oid.length &&
      memcmp(oid->content, own_address_oid.content, oid->length) == 0) {
    value->type = kBerInteger;
    value->length = 4;
    value->integer = 1;
    status = kSnmpErrNone;
  }
  // Each path past the increment comes through here; a return added in between would use up the
  // task's nesting for good.
  --nesting;
  return status;
}

int snmp_set(SnmpOid* oid, SnmpValue* value, int port) {
  const SnmpSubtree* row = find_row(oid);
  return row ? row->set(oid, row, value, port) : kSnmpErrNoSuchName;
}

bool snmp_set_judging() { return set_judging[task_slot_index()].on; }
// The whole slot is replaced, so batch and actions are cleared as well: call snmp_set_store_in and
// snmp_set_actions_in after this, not before.
void snmp_set_judge(bool on, SenderListChange* senders) {
  set_judging[task_slot_index()] = {on, on ? senders : nullptr, nullptr, nullptr};
}
SenderListChange* snmp_set_judged_senders() { return set_judging[task_slot_index()].senders; }
void snmp_set_store_in(ParamBatch* batch) { set_judging[task_slot_index()].batch = batch; }
ParamBatch* snmp_set_batch() { return set_judging[task_slot_index()].batch; }

void snmp_set_actions_in(SnmpSetActions* actions) { set_judging[task_slot_index()].actions = actions; }
SnmpSetActions* snmp_set_actions() { return set_judging[task_slot_index()].actions; }

int snmp_set_action(SnmpActionStart start, int32_t code, void* marker) {
  SnmpSetActions* actions = snmp_set_actions();
  if (!actions) return start(code, marker);
  // A held action reports success before it has run; its real status comes later from
  // SnmpSetActions::start.
  return actions->hold(start, code, marker) ? kSnmpErrNone : kSnmpErrGenErr;
}

bool SnmpSetActions::hold(SnmpActionStart start, int32_t code, void* marker) {
  if (count_ == kMax) return false;
  held_[count_++] = {start, code, marker, binding_};
  return true;
}

// The list is not emptied, so this is to be called once per SET. *index is written only when an
// action fails.
int SnmpSetActions::start(int* index) {
  for (int i = 0; i < count_; ++i) {
    const Held& h = held_[i];
    int status = h.start(h.code, h.marker);
    if (status != kSnmpErrNone) {
      *index = h.binding;
      return status;
    }
  }
  return kSnmpErrNone;
}

int snmp_set_asks_printer(const SnmpOid* oid) {
  const SnmpSubtree* row = find_row(oid);
  // Neither an unknown OID nor a read-only row reaches the printer. A writable row served by code
  // other than snmp_array_set counts as the printer's.
  if (!row || row->set == snmp_set_readonly) return 0;
  if (row->set != snmp_array_set) return 1;
  // Of the local variables, the Dromsel asset number is written to the
  // printer (the handler's other variables are read-only).
  int i = snmp_find_var(row->variables, row->count, oid->content + row->prefix_length,
                        oid->length - row->prefix_length);
  return i >= 0 && row->variables[i].special == kSpecialDromsel ? 1 : 0;
}

// Rows are tried in table order, so they must stand in rising order of prefix for a walk to move
// forward. On noSuchName the OID may already have been replaced by a row's prefix; a caller that
// still needs the requested name must keep a copy.
int snmp_getnext(SnmpOid* oid, SnmpValue* value, int port) {
  uint8_t& busy = getnext_busy[task_slot_index()];
  if (busy) return kSnmpErrNoSuchName;
  busy = 1;
  int status = kSnmpErrNoSuchName;
  for (const SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) {
    if (!row->enabled) continue;
    Relation r = relate(oid, row);
    // The whole row sorts before the request, so nothing in it can be the next object.
    if (r == Relation::kAfter) continue;
    if (r == Relation::kBefore) {
      // Moving the request up to the bare prefix makes the row's handler answer with its first
      // object.
      oid->length = row->prefix_length;
      memcpy(oid->content, row->prefix, row->prefix_length);
    }
    status = row->getnext(oid, row, value, port);
    if (status != kSnmpErrNoSuchName) break;
    // The next row starts from this row's prefix, which sorts before it.
    oid->length = row->prefix_length;
    memcpy(oid->content, row->prefix, row->prefix_length);
  }
  busy = 0;
  return status;
}

// snmp_set_asks_printer knows this handler by its address, so a read-only row must point here
// directly and not at a wrapper.
int snmp_set_readonly(SnmpOid*, const SnmpSubtree*, SnmpValue*, int) { return kSnmpErrReadOnly; }

int snmp_array_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  if (in_table(row, oid)) return row->table->get(oid, row->prefix_length, value);
  int i = snmp_find_var(row->variables, row->count, oid->content + row->prefix_length,
                        oid->length - row->prefix_length);
  // A write-only variable is answered like a missing one.
  if (i < 0 || !readable(row->variables[i])) return kSnmpErrNoSuchName;
  snmp_current_port = port;
  return snmp_variable_get(&row->variables[i], value);
}

int snmp_array_set(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  int i = snmp_find_var(row->variables, row->count, oid->content + row->prefix_length,
                        oid->length - row->prefix_length);
  // Only absent variables are turned away here; other access values are passed on to
  // snmp_variable_set.
  if (i < 0 || row->variables[i].access == kAccessAbsent) return kSnmpErrNoSuchName;
  snmp_current_port = port;
  // The response carries the request's own value (the agent copies it).
  return snmp_variable_set(&row->variables[i], value);
}

// The next of the row's variables and of its code table, whichever sorts
// first.
int snmp_array_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port) {
  if (!row->table) return variables_getnext(oid, row, value, port);
  // Both searches overwrite the OID they are given, so each starts from its own copy of the
  // request.
  SnmpOid local = *oid, listed = *oid;
  SnmpValue listed_value;
  int status = variables_getnext(&local, row, value, port);
  bool table = row->table->getnext(&listed, row->prefix_length, &listed_value) == kSnmpErrNone;
  if (table && (status != kSnmpErrNone ||
                ber_compare_oid(listed.content, listed.length, local.content, local.length) < 0)) {
    *oid = listed;
    *value = listed_value;
    return kSnmpErrNone;
  }
  if (status == kSnmpErrNone) *oid = local;
  return status;
}

int snmp_is_local_oid(const uint8_t* content, int length) {
  SnmpOid oid{};
  // Checked before the copy and before the cast to one byte, which would cut a longer length.
  if (length > kSnmpOidMax) return 0;
  oid.length = static_cast<uint8_t>(length);
  memcpy(oid.content, content, length);
  const SnmpSubtree* row = find_row(&oid);
  return row && row->get == snmp_array_get ? 1 : 0;
}

void snmp_encode_ip_oid() {
  const uint8_t* b = param_values.ip_addr.b;
  SnmpOid& o = own_address_oid;
  memcpy(o.content, kIpAdEntIfIndex, sizeof kIpAdEntIfIndex);
  int n = sizeof kIpAdEntIfIndex;
  for (int i = 0; i < 4; ++i) n += ber_encode_subid(b[i], o.content + n);
  o.length = static_cast<uint8_t>(n);
}
