// The agent's MIB: one table of subtrees, each served by a sorted array of
// typed variables or by code, and the GET / GETNEXT / SET that walk it.
#pragma once
#include <cstdint>

#include "snmp/ber.h"
#include "snmp/mib_rows.h"

class ParamBatch;
class SenderListChange;

// Variable access.
constexpr uint8_t kAccessAbsent = 0;
constexpr uint8_t kAccessReadOnly = 1;
constexpr uint8_t kAccessReadWrite = 3;
constexpr uint8_t kAccessWriteOnly = 4;

constexpr int kSnmpSuffixMax = 6;
constexpr int kSnmpPrefixMax = 14;
constexpr int kSnmpTextMax = 511;  // longest text a SET stores

struct SnmpVariable {
  void* storage;
  const char* name;  // parameter name, or an object name for set-up
  uint8_t type;
  uint8_t access;
  uint16_t max_length;
  uint8_t special;  // slot of the special handler, 0 none
  uint8_t suffix_length;
  uint8_t suffix[kSnmpSuffixMax];
};

struct SnmpSubtree;
using SnmpRowHandler = int (*)(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);

// A table inside an array row whose rows come and go, so code serves its
// instances: get answers an OID under sub (below the row's prefix),
// getnext sets the table's first instance after the OID, which may lie
// before the table. Both answer an SNMP status.
struct SnmpCodeTable {
  uint8_t length;
  uint8_t sub[kSnmpSuffixMax];
  int (*get)(SnmpOid* oid, int prefix_length, SnmpValue* value);
  int (*getnext)(SnmpOid* oid, int prefix_length, SnmpValue* value);
};

struct SnmpSubtree {
  SnmpVariable* variables;
  int count;
  SnmpRowHandler get;
  SnmpRowHandler set;
  SnmpRowHandler getnext;
  uint8_t enabled;
  uint8_t prefix_length;
  uint8_t prefix[kSnmpPrefixMax];
  const SnmpCodeTable* table = nullptr;  // served beside the variables
};

// Rows of the table (1-based, in table order), as snmp/mib_rows.h lists them.
enum SnmpRow {
  kRowNone = 0,
#define SNMP_ROW_NAME(name, ...) name,
  SNMP_ROWS(SNMP_ROW_NAME)
#undef SNMP_ROW_NAME
  kSnmpRowEnd,
  kSnmpRowCount = kSnmpRowEnd - 1
};
extern SnmpSubtree snmp_subtrees[kSnmpRowCount + 1];

int snmp_get(SnmpOid* oid, SnmpValue* value, int port);
int snmp_getnext(SnmpOid* oid, SnmpValue* value, int port);
int snmp_set(SnmpOid* oid, SnmpValue* value, int port);
// A SET request takes effect whole or not at all, so the agent serves its
// bindings twice: first only judged (while this is set), each handler
// answering what its write would answer without touching a variable, a
// setting, a printer or a task; then, when every binding was judged
// settable, written. Outside a request's judging round a SET writes; the
// round is the serving task's own (a handler that waits lets other tasks
// run, and their SETs write).
bool snmp_set_judging();
void snmp_set_judge(bool on, SenderListChange* senders = nullptr);
// The change of the allowed hosts that the round's bindings name rows of,
// judged as one once the round is over; null when none is gathered.
SenderListChange* snmp_set_judged_senders();
// The settings a SET's round names join the batch: in the judging round to
// check that the store can take them all, in the writing round to be
// stored together once it is over (null: each is stored at once). The
// task's own.
void snmp_set_store_in(ParamBatch* batch);
ParamBatch* snmp_set_batch();
// An action a SET asks for that starts a task (a status page, a mail
// poll): its status, setting the marker it is given when there is one.
using SnmpActionStart = int (*)(int32_t code, void* marker);
// The actions of one SET, held while its bindings are written and started
// once every binding was taken and its settings stored, so that a SET
// answered with an error prints and polls nothing.
class SnmpSetActions {
public:
  // Hold one for the binding being written: false when no room is left.
  bool hold(SnmpActionStart start, int32_t code, void* marker);
  // The binding (1-based) the next ones held belong to.
  void at_binding(int binding) { binding_ = binding; }
  // Start those held, in order: the status of the first that did not
  // start (the rest are not started), its binding in *index.
  int start(int* index);

private:
  struct Held {
    SnmpActionStart start;
    int32_t code;
    void* marker;
    int binding;
  };
  static constexpr int kMax = 8;
  Held held_[kMax] = {};
  int count_ = 0;
  int binding_ = 0;
};
// Where the task's writing round holds its actions (null: none is held).
void snmp_set_actions_in(SnmpSetActions* actions);
SnmpSetActions* snmp_set_actions();
// Start the action now, or hold it in the task's writing round: its status.
int snmp_set_action(SnmpActionStart start, int32_t code, void* marker);
// 1 when a SET of the OID goes to the printer first: the printer alone
// can tell whether it takes the value, so the agent writes those before
// any of its own.
int snmp_set_asks_printer(const SnmpOid* oid);

int snmp_array_get(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int snmp_array_set(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int snmp_array_getnext(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);
int snmp_set_readonly(SnmpOid* oid, const SnmpSubtree* row, SnmpValue* value, int port);

int snmp_variable_get(const SnmpVariable* variable, SnmpValue* value);
int snmp_variable_set(SnmpVariable* variable, SnmpValue* value);
// A parameter set from SNMP: badValue when the text is invalid for it,
// genErr when the store fails; a changed setting that is read only at
// start requests the deferred restart.
int snmp_set_param(const char* name, const char* text);

int snmp_find_var(const SnmpVariable* array, int count, const uint8_t* suffix, int length);
void snmp_sort_vars(SnmpVariable* array, int count);

// Set-up, once per start; then the hooks of the parameter store.
void snmp_init_mib();
void snmp_set_access(const char* name, uint8_t access);
void snmp_bind_param(const char* name, const char* value);
void snmp_encode_ip_oid();
void snmp_set_emulation(int kind, int on);
// 1 when the first enabled subtree matching the OID is a local array.
int snmp_is_local_oid(const uint8_t* content, int length);

// The port of the request being served, for the special handlers.
extern int snmp_current_port;
// What the agent does once the response has left (request_shutdown code;
// SHUTDOWN_NONE for nothing), set while a message is served.
extern int snmp_deferred_action;
// The print-server status variable: 2 once SNMP has changed a setting.
extern int32_t snmp_server_status;
