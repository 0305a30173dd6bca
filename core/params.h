// The parameter table and the parameter store: every setting of the device is
// a named, typed row of param_table whose live value lives in param_values.
// Changes go through params_set, which validates them, appends them to the
// log in the parameter partition and applies immediate rows at once; the log
// is replayed over the factory values at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/host_param.h"
#include "core/product.h"
#include "core/timer.h"

constexpr int kParamPartitionSize = 8192;
constexpr const char* kParamPartitionPath = "/etc/params.dat";
constexpr const char* kParamPartitionNewPath = "/etc/params.dat.new";
// Buffer size for a complete export (every row at its longest fits).
constexpr size_t kParamsExportSize = 49152;
// The text a secret is shown as, and refused as a new value.
constexpr const char* kParamSecretMask = "*****";

// Row types.
enum ParamType : uint32_t {
  PT_TEXT = 0,
  PT_PORT = 1,
  PT_SWITCH = 2,
  PT_NUMBER = 3,
  PT_MODE = 4,
  PT_HEX = 5,
  PT_IPV4 = 11,
  PT_SECTION = 20,
  PT_SIGNED = 22,
  PT_FIRST_SECTION = 23,
};

// Row flags.
constexpr uint32_t PF_IMMEDIATE = 0x1;      // params_set also changes the live value
constexpr uint32_t PF_SET2 = 0x2;           // second export set (the "hidden" file)
constexpr uint32_t PF_LP = 0x4;
constexpr uint32_t PF_PP = 0x8;
constexpr uint32_t PF_HIDDEN = 0x20;        // not found by name, not exported
constexpr uint32_t PF_IP = 0x40;
constexpr uint32_t PF_NF = 0x80;
constexpr uint32_t PF_IPSEC_RULE = 0x1000;
constexpr uint32_t PF_IADDR_TMPL = 0x2000;
constexpr uint32_t PF_ISERV_TMPL = 0x4000;
constexpr uint32_t PF_IPSEC_TMPL = 0x8000;
constexpr uint32_t PF_PP_PARALLEL = 0x10000;  // pp row exported for parallel ports only
constexpr uint32_t PF_NAT = 0x20000;
constexpr uint32_t PF_PP_SERIAL = 0x40000;    // pp row exported for serial ports only
constexpr uint32_t PF_KEY_EXCHANGE = 0x200000;
constexpr uint32_t PF_SECRET = 0x10000000;    // exported as the mask, never in the clear

// Print modes (type PT_MODE).
constexpr uint8_t kModeAscii = 0;
constexpr uint8_t kModePostScript = 1;
constexpr uint8_t kModeTolmarine = 2;
constexpr uint8_t kModeAuto = 5;
constexpr uint8_t kModeDatamax = 6;
constexpr uint8_t kModeTaldrixZ = 7;

// An IPv4 address as four bytes in network order.
struct Ipv4Addr {
  uint8_t b[4];
};
constexpr Ipv4Addr ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {{a, b, c, d}}; }

constexpr const char* kSntpFactoryServer = "pool.ntp.org";

// Factory ports of the first forwarded port pairs (both directions alike).
constexpr uint16_t kNatFactoryPorts[] = {80,    23,    1063,  37100, 37101, 37450, 37169,
                                         46490, 37096, 37010, 37011, 49124, 49125};
constexpr uint16_t nat_factory_port(int m) {
  return m < static_cast<int>(sizeof kNatFactoryPorts / sizeof kNatFactoryPorts[0])
             ? kNatFactoryPorts[m]
             : 0;
}

// Each row type token of the table: its C storage, its type code, and
// whether the value is the name of a HostParam (a HOST row is a text row).
#define PARAM_TYPE_TEXT(X) X(const char*, PT_TEXT, false)
#define PARAM_TYPE_HOST(X) X(HostParam, PT_TEXT, true)
#define PARAM_TYPE_PORT(X) X(uint8_t, PT_PORT, false)
#define PARAM_TYPE_SWITCH(X) X(uint8_t, PT_SWITCH, false)
#define PARAM_TYPE_NUMBER(X) X(uint16_t, PT_NUMBER, false)
#define PARAM_TYPE_MODE(X) X(uint8_t, PT_MODE, false)
#define PARAM_TYPE_HEX(X) X(uint32_t, PT_HEX, false)
#define PARAM_TYPE_IPV4(X) X(Ipv4Addr, PT_IPV4, false)
#define PARAM_TYPE_SIGNED(X) X(int32_t, PT_SIGNED, false)
#define PARAM_PICK_CTYPE(ctype, code, host) ctype
#define PARAM_PICK_CODE(ctype, code, host) code
#define PARAM_PICK_HOST(ctype, code, host) host
#define PARAM_CTYPE(type) PARAM_TYPE_##type(PARAM_PICK_CTYPE)
#define PARAM_CODE(type) PARAM_TYPE_##type(PARAM_PICK_CODE)
#define PARAM_IS_HOST(type) PARAM_TYPE_##type(PARAM_PICK_HOST)

// The families of repeated rows; PLAIN is a row of its own.
enum class ParamFamily : uint8_t {
  PLAIN,
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) id,
#include "core/param_rows.def"
};

// Members of a family (1 for a plain row).
constexpr int param_family_members(ParamFamily family) {
  switch (family) {
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) \
  case ParamFamily::id:                                               \
    return members;
#include "core/param_rows.def"
    default:
      return 1;
  }
}

// One record per family member, generated from the rows.
struct LogicalPrinter {
#define PARAM_MEMBER_LP(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct PortParams {
#define PARAM_MEMBER_PP(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct AllowedHost {
#define PARAM_MEMBER_IP(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct PortNotify {
#define PARAM_MEMBER_NF(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct NatForward {
#define PARAM_MEMBER_NAT(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct IpsecRule {
#define PARAM_MEMBER_IRULE(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct IpsecAddrTemplate {
#define PARAM_MEMBER_IADDR(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct IpsecServiceTemplate {
#define PARAM_MEMBER_ISERV(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct IpsecTemplate {
#define PARAM_MEMBER_ITMPL(member, ctype) ctype member;
#include "core/param_members.inc"
};
struct IpsecKeyExchange {
#define PARAM_MEMBER_IKEX(member, ctype) ctype member;
#include "core/param_members.inc"
};

// The live values; the factory values are its initial content.
struct ParamValues {
  const char* product_name;  // in the product record
  const char* default_name;
#define PARAM_MEMBER_PLAIN(member, ctype) ctype member;
#include "core/param_members.inc"
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) type array[members];
#include "core/param_rows.def"
};

struct SoftwareParams {
  int shutdown_requester = -1;  // task that first asked for a shutdown, -1 none
  const char* build_tag = "nk7_1524666-2022-07-13-10-45";
  const char* version = "10.4.31";
  uint32_t software_release = 0x0A04001F;  // major 31-24, minor 23-16, build 15-0
  const char* wired_interface = "eth0";
  const char* wlan_interface = "wlan0";
};

// What a row needs beyond its type.
enum class ParamQuirk : uint8_t {
  NONE,
  LANGUAGE,     // the text must begin with a user-interface language code
  SIGNATURE,    // the mail signature: stored plain, written with \n and \r escapes
  RESOLVER,     // a new value rewrites resolv.conf
  OWN_ADDRESS,  // a stored value re-encodes the SNMP address OID
};
// The quirk column of a row: empty, or one ParamQuirk name.
constexpr ParamQuirk param_quirk() { return ParamQuirk::NONE; }
constexpr ParamQuirk param_quirk(ParamQuirk quirk) { return quirk; }
#define PARAM_QUIRK_OF(...) param_quirk(__VA_OPT__(ParamQuirk::__VA_ARGS__))

struct ParamRow {
  const char* prefix;  // set on the IPsec family rows: the front of the full name
  const char* name;    // row name, member suffix ("_mode") or section line
  uint32_t type;
  uint32_t flags;
  uint32_t offset;     // value position of member 0 in param_values
  int64_t min;
  int64_t max;
  ParamFamily family;
  bool host;           // the value is the name of a HostParam
  ParamQuirk quirk;

  // Convert text into the row's storage at destination (a text row stores
  // the pointer itself): 0, or -1 when the text is not a valid value.
  int parse(void* destination, const char* text) const;
};

constexpr int kParamRowCount = 0
#define PARAM_SECTION(kind, text, flags) +1
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...) +1
#include "core/param_rows.def"
    ;

extern ParamRow param_table[kParamRowCount + 1];  // ends with an all-zero row
extern ParamValues param_values;
extern SoftwareParams software_params;

// Hooks of subsystems the store calls into; each is set by its subsystem at
// start-up and may stay null (the store then does the plain thing noted).
struct ParamHooks {
  // The flash device serves one client at a time (parameter store or image
  // upload): 0 when taken, -1 when busy. Null: the store is the only client.
  int (*flash_claim)();
  void (*flash_release)();
  // A text row's value moved to a new buffer (SNMP rebinds its variables).
  void (*snmp_bind_param)(const char* name, const char* value);
  // ip_addr changed (SNMP rewrites its address OID).
  void (*snmp_encode_ip_oid)();
  // The mail signature as mails use it. Null: the nf_smtp_sign value.
  const char* (*mail_signature)();
  // 1 while a WLAN interface is active. Null: none is.
  int (*wlan_active)();
  // 1 when the export is for a mail (lines end with CR LF). Null: LF.
  int (*export_crlf)();
};
extern ParamHooks param_hooks;

// Settings that take effect at once change under the tasks that read them.
// Each live value changed counts one change and wakes the tasks waiting
// for EV_SETTINGS_CHANGED. A task keeps the count it last acted on and
// compares it before it waits: a change made while it was busy elsewhere
// reached no wait.
uint32_t params_changes();
// A live value changed: counted and told. The store calls it for every
// value it applies; code that writes a live value itself (the address
// set-up) calls it too.
void params_changed();

// Row of a name (hidden rows are not found) and the value position of the
// member named; null when the name names no row.
const ParamRow* params_lookup(const char* name, uint32_t* position);
// The live value at a value position.
void* param_value_at(uint32_t position);

// 0 stored; -3 unknown or hidden name, invalid or unchanged value; -1
// partition busy, full or not writable, or out of memory. force stores a
// value equal to the live one when the log holds none of that name yet.
int params_set(const char* name, const char* text, int force);
// 1 when params_set of the same arguments would store nothing because the
// value is the one already held (it tells "unchanged" apart from a refusal).
int params_holds(const char* name, const char* text, int force);

// 1 when name names a row and text is no value of it, so params_set would
// refuse it whatever the store holds. The mask an export writes for a
// stored secret is not refused: setting it keeps the secret. A file of
// settings is checked line by line with this before any line is set.
int params_refuses(const char* name, const char* text);
// Values stored together or not at all (a parameter file): each is
// judged when it is stored as params_set judges it, in order, a later
// value of a name over an earlier one; the log and the new values are
// written as one new image (compacted when they do not fit) beside the
// partition and renamed over it, then applied.
class ParamBatch {
public:
  ParamBatch() = default;
  ParamBatch(const ParamBatch&) = delete;
  ParamBatch& operator=(const ParamBatch&) = delete;
  ~ParamBatch();
  // Gather name = text: 0; -3 when params_refuses it (nothing is added);
  // -1 when the batch outgrows its bound or memory ran out (the commit
  // then stores nothing). An unknown name or a value held stores nothing.
  int add(const char* name, const char* text);
  // The same for a value stored only when the one added before it is (the
  // origin of a new address).
  int add_with_previous(const char* name, const char* text);
  // Whether commit would store what was gathered now, writing nothing: 0,
  // or -1 when the partition is busy or could not hold it, or memory ran
  // out (a caller checks before it does what it cannot undo).
  int check();
  // Store what was gathered: the number of values stored, or -1 with
  // nothing stored when the partition is busy, full or not writable, or
  // memory ran out.
  int commit();
  // Whether a value gathered is stored already but not yet in force (a row
  // that takes its value at the next start): saved again it stores
  // nothing, yet it still needs the start.
  bool awaits_start();
  // The values gathered so far.
  int gathered() const { return gathered_; }

private:
  int gather(char kind, const char* name, const char* text);
  char* entries_ = nullptr;  // a kind byte, name, NUL, text, NUL each
  int gathered_ = 0;
  size_t used_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

// Apply the entries of a log: mode 0 every entry, mode 1 only immediate text
// rows. A stored value that is no longer valid keeps the current value.
void params_replay(const uint8_t* log, size_t size, int mode);

// Write the parameter text of export set 0 or 1 into buffer (at most size
// bytes, always terminated, cut after the last whole line that fits);
// returns its length. With record, logical printer `printer` (0-based) is
// read from that copy instead of the live values.
int params_export(char* buffer, size_t size, int set, int printer, const LogicalPrinter* record);

// The value of a full name as the export writes it (secrets masked) into
// buffer: its length, or -1 when the name names no row.
int params_get_text(const char* name, char* buffer, size_t size);
// The same for the value the next start applies: a row that params_set does
// not apply at once runs on its old value until then, so a stored value of
// it is written in place of the live one (the value params_set takes as
// held). A form shows this one: saved again it changes nothing.
int params_get_stored_text(const char* name, char* buffer, size_t size);

// Start-up: factory values, rows shown or hidden by product, then the log.
void params_init();

// Set or clear the hidden flag of the row named exactly `name`; 0 when no
// row has that name, else 1.
int params_hide(const char* name);
int params_unhide(const char* name);
// Show the WLAN rows while a WLAN interface is active, else hide them.
void params_show_wlan();

// Rewrite /var/resolv.conf from the DNS rows.
void resolv_conf_write();

// The shutdown task holds the partition while it stops the device, and
// erases it for a factory reset: hold gives 0, or -1 while in use.
int params_partition_hold();
void params_partition_release();
int params_partition_erase();

// With an interval, changes that follow each other closely are written
// together: the first at once, the rest when the interval since the last
// write has passed (a timer of the main loop writes them). 0, the start
// value, writes every change at once. Holding the partition writes what is
// held back.
void params_set_write_interval(Ticks interval);
// The daemon's interval: a changed value is on the partition at most this
// long after its set was acknowledged.
constexpr Ticks kParamWriteInterval = kTicksPerSecond;

// Heap copies of text values, one slot per text row member.
class ParamStrings {
public:
  void init();
  // Make the value at position a copy of text: the copy, or null when the
  // position is no text slot or memory ran out. A text that fits the
  // previous copy is written into it, so a reader holding that copy (SNMP)
  // reads the new text; only a longer one moves it.
  const char* set(uint32_t position, const char* text);
  int count() const { return count_; }

private:
  struct Entry {
    uint32_t position;
    char* copy;
    size_t room;  // bytes of copy
  };
  static constexpr int kCapacity = 0
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...) \
  +(PARAM_CODE(type) == PT_TEXT ? param_family_members(ParamFamily::fam) : 0)
#include "core/param_rows.def"
      ;
  Entry entries_[kCapacity] = {};
  int count_ = 0;
};
extern ParamStrings param_strings;
