// The parameter table: rows, factory values, name lookup and text conversion.
#include "core/params.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/host_param.h"
#include "core/lang.h"
#include "core/param_internal.h"
#include "core/param_types.h"
#include "platform/paths.h"

namespace {

// Layout generated from the rows.

template <ParamFamily F>
constexpr auto& param_record(ParamValues& v, int m) {
// Each family expands to an "if constexpr ... else", and the last else takes the block after the
// include. That block serves PLAIN, whose record is ParamValues itself, so plain and family
// members are reached by the same expression.
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) \
  if constexpr (F == ParamFamily::id) {                              \
    return v.array[m];                                               \
  } else
#include "core/param_rows.def"
  {
    (void)m;
    return v;
  }
}

// The call stands inside decltype and is not evaluated. The reference is stripped because offsetof
// needs the bare record type.
template <ParamFamily F>
using ParamRecord = std::remove_reference_t<decltype(param_record<F>(std::declval<ParamValues&>(), 0))>;

template <ParamFamily F>
constexpr uint32_t param_base() {
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) \
  if constexpr (F == ParamFamily::id) {                              \
    return offsetof(ParamValues, array);                             \
  } else
#include "core/param_rows.def"
  {
    // Plain members are measured from the start of ParamValues, so their base is 0.
    return 0;
  }
}

constexpr uint32_t kAllFamilyBits = 0
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) | (bits)
#include "core/param_rows.def"
    ;

constexpr uint32_t param_family_bits(ParamFamily family) {
  switch (family) {
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) \
  case ParamFamily::id:                                               \
    return bits;
#include "core/param_rows.def"
    default:
      return 0;
  }
}

// A row's flags name its own family and no other.
constexpr bool param_flags_fit(ParamFamily family, uint32_t flags) {
  uint32_t own = param_family_bits(family);
  // PLAIN has no bits of its own, so the test below, which demands one, would refuse every plain
  // row.
  if (family == ParamFamily::PLAIN) return (flags & kAllFamilyBits) == 0;
  return (flags & own) != 0 && (flags & kAllFamilyBits & ~own) == 0;
}

constexpr const char* param_row_prefix(ParamFamily family) {
  switch (family) {
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) \
  case ParamFamily::id:                                               \
    return (in_row) ? prefix : nullptr;
#include "core/param_rows.def"
    default:
      return nullptr;
  }
}

#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...) \
  static_assert(param_flags_fit(ParamFamily::fam, flags), name " carries another family's flag");
#include "core/param_rows.def"
// param_format_text and ParamStrings::set treat a text value's position as a const char*. For a
// host row that holds only while name is the first member.
static_assert(offsetof(HostParam, name) == 0, "a host row's value is the name pointer");
// Host rows are exempt: their type code is PT_TEXT, whose size is one pointer, while a HostParam
// also holds addresses.
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...)                                        \
  static_assert(PARAM_IS_HOST(type) || sizeof(PARAM_CTYPE(type)) == param_value_size_of(PARAM_CODE(type)), \
                name " is stored in another size than its type");
#include "core/param_rows.def"

constexpr void param_assign(const char*& dst, const char* v) { dst = v; }
constexpr void param_assign(HostParam& dst, const char* v) { dst.name = v; }
constexpr void param_assign(Ipv4Addr& dst, Ipv4Addr v) { dst = v; }
// The remaining types are numeric; the cast narrows a factory value written as a plain int to the
// width of its member.
template <typename T, typename V>
constexpr void param_assign(T& dst, V v) {
  dst = static_cast<T>(v);
}

// Evaluated at compile time. Members without a factory value stay zero or null from v{}. The def
// expression is expanded inside the loop, so it may use m to give members of a family different
// values.
constexpr ParamValues param_factory() {
  ParamValues v{};
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...)  \
  for (int m = 0; m < param_family_members(ParamFamily::fam); ++m) { \
    param_assign(param_record<ParamFamily::fam>(v, m).member, def);  \
  }
#define PARAM_FIELD(fam, member, ctype, def)                                      \
  for (int m = 0; m < param_family_members(ParamFamily::fam); ++m) {              \
    param_assign(param_record<ParamFamily::fam>(v, m).member, def);               \
  }
#include "core/param_rows.def"
  return v;
}

constexpr ParamValues kFactoryValues = param_factory();

#define PARAM_SECTION_TYPE_FIRST PT_FIRST_SECTION
#define PARAM_SECTION_TYPE_LINE PT_SECTION
// A section has no storage. Its offset of 0 is a filler, and params_lookup skips it by type so
// that nobody writes through it.
#define PARAM_TABLE_SECTION(kind, text, flags) \
  {nullptr, text, PARAM_SECTION_TYPE_##kind, flags, 0, 0, 0, ParamFamily::PLAIN, false, ParamQuirk::NONE},
// The offset is that of member 0: the start of the family's array plus the place within one
// record. params_lookup adds the stride for later members, so the third lies at offset + 2 *
// stride.
#define PARAM_TABLE_ROW(fam, member, name, type, flags, lo, hi, def, ...)                                   \
  {param_row_prefix(ParamFamily::fam),                                                                      \
   name,                                                                                                    \
   PARAM_CODE(type),                                                                                        \
   flags,                                                                                                   \
   static_cast<uint32_t>(param_base<ParamFamily::fam>() + offsetof(ParamRecord<ParamFamily::fam>, member)), \
   lo,                                                                                                      \
   hi,                                                                                                      \
   ParamFamily::fam,                                                                                        \
   PARAM_IS_HOST(type),                                                                                     \
   PARAM_QUIRK_OF(__VA_ARGS__)},

// The factory rows, for params_init to start from.
constexpr ParamRow kFactoryRows[kParamRowCount + 1] = {
#define PARAM_SECTION(...) PARAM_TABLE_SECTION(__VA_ARGS__)
#define PARAM_ROW(...) PARAM_TABLE_ROW(__VA_ARGS__)
#include "core/param_rows.def"
    {},
};

// The strict "less than" leaves room for the terminator in param_apply's buffer of kParamTextMax
// bytes.
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...)                        \
  static_assert((hi) < static_cast<int64_t>(kParamTextMax) || PARAM_CODE(type) != PT_TEXT, \
                name " is longer than the store's text limit");
#include "core/param_rows.def"

// Lookup.

// Split a full name into family, member and row name; false when it names
// no member (digit 0, a number beyond the family).
bool split_name(const char* name, ParamFamily* family, int* member, const char** rest) {
  *family = ParamFamily::PLAIN;
  *member = 0;
  *rest = name;
  // Index 0 stands for PLAIN, which is the answer when no prefix matches.
  for (int f = 1; f < static_cast<int>(sizeof kParamFamilies / sizeof kParamFamilies[0]); ++f) {
    const ParamFamilyInfo& info = kParamFamilies[f];
    size_t n = strlen(info.prefix);
    const char* digits = name + n;
    // A prefix counts only with a digit behind it; otherwise the search goes on and the name may
    // still be a plain row. The prefix is compared first, so digits is not read beyond the end of
    // a shorter name.
    if (strncmp(name, info.prefix, n) != 0 || digits[0] < '0' || digits[0] > '9') continue;
    *family = static_cast<ParamFamily>(f);
    if (info.members > 9) {  // a number of one or two digits
      // For a family of 16, "12_mode" after the prefix gives number 12, member 11 and rest
      // "_mode", while "17_mode" is refused.
      int number = digits[0] - '0';
      int used = 1;
      if (digits[1] >= '0' && digits[1] <= '9') number = number * 10 + (digits[used++] - '0');
      if (number < 1 || number > info.members) return false;
      *member = number - 1;
      *rest = digits + used;
      return true;
    }
    // In families of up to nine, digits past the last member wrap around instead of failing: with
    // 3 members, digit 5 gives (5 - 1) % 3 = 1, the second member.
    int digit = digits[0] - '0';
    if (digit == 0) return false;
    *member = (digit - 1) % info.members;
    *rest = digits + 1;
    return true;
  }
  return true;
}

int set_hidden(const char* name, bool hidden) {
  // Compares the row's own name, without family or member, and looks at hidden rows too, since
  // params_lookup would not find one to show it again. Section lines match by their text. The null
  // name of the closing row ends the loop.
  for (ParamRow* row = param_table; row->name; ++row) {
    if (strcmp(row->name, name) != 0) continue;
    if (hidden) {
      row->flags |= PF_HIDDEN;
    } else {
      row->flags &= ~PF_HIDDEN;
    }
    return 1;
  }
  return 0;
}

// The section heading is in the list so that it disappears and returns with its rows.
const char* const kWlanRows[] = {"# Wireless Parameters", "wifi_mode", "wifi_name", "wifi_encrypt",
                                 "wifi_keyid", "wifi_wepkey1", "wifi_wepkey2", "wifi_wepkey3",
                                 "wifi_wepkey4", "wifi_psk", "wifi_roaming", "wifi_roamthold"};
const char* const kWlanIntervalRows[] = {"wifi_roamivalshort", "wifi_roamivallong"};

}  // namespace

// Gives the one spelling of a name that may have several: where digits wrap in a family of 2,
// digit 3 is written back as 1. The row itself is not checked to exist.
bool param_own_name(const char* name, char* out, size_t size) {
  ParamFamily family;
  int member;
  const char* rest;
  if (!name || !split_name(name, &family, &member, &rest)) return false;
  int n = family == ParamFamily::PLAIN
              ? snprintf(out, size, "%s", name)
              : snprintf(out, size, "%s%d%s", param_family_info(family).prefix, member + 1, rest);
  // snprintf returns the length it needed, so n equal to size or more means the name was cut.
  return n > 0 && static_cast<size_t>(n) < size;
}

// Constant-initialised, so readers before main see the whole table.
constinit ParamRow param_table[kParamRowCount + 1] = {
#define PARAM_SECTION(...) PARAM_TABLE_SECTION(__VA_ARGS__)
#define PARAM_ROW(...) PARAM_TABLE_ROW(__VA_ARGS__)
#include "core/param_rows.def"
    {},
};
constinit ParamValues param_values = param_factory();
SoftwareParams software_params;
ParamHooks param_hooks;
ParamStrings param_strings;

// The order matters: the values go back to the factory pointers before init frees the heap copies,
// so no live value is left pointing at freed memory. Copying the table also resets hidden flags.
void params_restore_factory() {
  memcpy(param_table, kFactoryRows, sizeof param_table);
  param_values = kFactoryValues;
  param_strings.init();
}

// position is a byte offset into param_values and is not checked here; it should come from
// params_lookup.
void* param_value_at(uint32_t position) { return reinterpret_cast<uint8_t*>(&param_values) + position; }

int ParamRow::parse(void* destination, const char* text) const {
  const ParamTypeInfo* t = param_type_info(type);
  if (!t) return -1;
  int64_t len = static_cast<int64_t>(strlen(text));
  // For these types min and max bound the length of the text; for the others they bound the number
  // and the parser tests them. A "switch" row thus needs a range that admits both 2 and 3
  // characters.
  if (t->length_in_range && (len < min || len > max)) return -1;
  return t->parse(*this, destination, text);
}

const ParamRow* params_lookup(const char* name, uint32_t* position) {
  ParamFamily family;
  int member;
  const char* rest;
  if (!name || !split_name(name, &family, &member, &rest)) return nullptr;
  for (const ParamRow* row = param_table; row->name; ++row) {
    // Hidden rows are passed over, not treated as a failure, so a visible row of the same name
    // further down can still match.
    if (row->flags & PF_HIDDEN) continue;
    if (row->type == PT_SECTION || row->type == PT_FIRST_SECTION) continue;
    if (row->family != family || strcmp(row->name, rest) != 0) continue;
    if (position) {
      *position = row->offset + static_cast<uint32_t>(member) * param_family_info(family).stride;
    }
    return row;
  }
  return nullptr;
}

int params_hide(const char* name) { return set_hidden(name, true); }
int params_unhide(const char* name) { return set_hidden(name, false); }

void params_show_wlan() {
  bool active = param_hooks.wlan_active && param_hooks.wlan_active();
  // Must be read before the loops below change the flags. It limits the reload to the change from
  // hidden to shown, so repeated calls do not apply the stored settings again.
  bool was_hidden = params_lookup("wifi_mode", nullptr) == nullptr;
  for (const char* name : kWlanRows) set_hidden(name, !active);
  // These two stay hidden even while the interface is active.
  for (const char* name : kWlanIntervalRows) set_hidden(name, true);
  // The start-up replay skipped the stored WLAN settings while their rows
  // were hidden: the interface is known only later.
  if (active && was_hidden) params_load_rows(kWlanRows, sizeof kWlanRows / sizeof kWlanRows[0]);
}

const char* param_mail_signature() {
  if (param_hooks.mail_signature) return param_hooks.mail_signature();
  return param_values.nf_smtp_sign ? param_values.nf_smtp_sign : "";
}

// out needs strlen(text) + 1 bytes at most, since an escape shrinks from two characters to one.
// Any other backslash, including one at the very end, is copied as it stands.
void param_unescape_signature(const char* text, char* out) {
  while (*text) {
    if (text[0] == '\\' && (text[1] == 'n' || text[1] == 'N')) {
      *out++ = '\n';
      text += 2;
    } else if (text[0] == '\\' && (text[1] == 'r' || text[1] == 'R')) {
      *out++ = '\r';
      text += 2;
    } else {
      *out++ = *text++;
    }
  }
  *out = '\0';
}

int param_apply(const ParamRow* row, uint32_t position, const char* text) {
  if (row->type != PT_TEXT) {
    // The parsers write only after the whole text has passed, so a refused text leaves the live
    // value as it was.
    if (row->parse(param_value_at(position), text) != 0) return -1;
  } else {
    // Parsing straight into the live value would leave it pointing at the caller's buffer, so the
    // text is checked here and copied afterwards.
    const char* scratch;
    if (row->parse(&scratch, text) != 0) return -1;
    const char* copy;
    if (row->quirk == ParamQuirk::SIGNATURE) {
      // The text passed the row's maximum length, which is below kParamTextMax, and unescaping
      // does not lengthen it, so it fits with its terminator.
      char plain[kParamTextMax];
      param_unescape_signature(text, plain);
      copy = param_strings.set(position, plain);
    } else {
      copy = param_strings.set(position, text);
    }
    if (!copy) {
      fprintf(stderr, "%s MEM FAULT ERROR\n", "params_set");
      return -1;
    }
    // Only the name was replaced, so the addresses beside it are cleared rather than kept with a
    // name they were not set for.
    if (row->host) {
      auto* host = static_cast<HostParam*>(param_value_at(position));
      host->ipv6 = 0;
      memset(host->ipv4, 0, sizeof host->ipv4);
    }
  }
  // Comes last because resolv_conf_write reads the live values, which must already be the new
  // ones.
  if (row->quirk == ParamQuirk::RESOLVER) resolv_conf_write();
  return 0;
}

// Does not touch the live values, so pointers to the copies must be replaced first. Stale entries
// do no harm: set resets an entry when it takes it into use again.
void ParamStrings::init() {
  for (int i = 0; i < count_; ++i) free(entries_[i].copy);
  count_ = 0;
}

const char* ParamStrings::set(uint32_t position, const char* text) {
  if (position + sizeof(const char*) > sizeof(ParamValues)) return nullptr;
  Entry* entry = nullptr;
  for (int i = 0; i < count_ && !entry; ++i) {
    if (entries_[i].position == position) entry = &entries_[i];
  }
  if (!entry) {
    if (count_ == kCapacity) return nullptr;
    entry = &entries_[count_++];
    *entry = {position, nullptr, 0};
  }
  size_t need = strlen(text) + 1;
  // room keeps the size of the largest text so far. After "abcd" (5 bytes), "xy" reuses the buffer
  // and "abcde" needs a new one. A new entry has room 0, so even an empty text gets its own byte.
  if (need <= entry->room) {
    // memmove, because text may be the held copy itself or a part of it.
    memmove(entry->copy, text, need);
  } else {
    auto* copy = static_cast<char*>(malloc(need));
    // The old copy and the live value stay in place when memory runs out.
    if (!copy) return nullptr;
    memcpy(copy, text, need);
    // Freed only after the copying, since text may point into the old buffer.
    free(entry->copy);
    entry->copy = copy;
    entry->room = need;
  }
  *static_cast<const char**>(param_value_at(position)) = entry->copy;
  return entry->copy;
}

void resolv_conf_write() {
  // The result is not looked at: with no earlier file there is simply nothing to keep, and the new
  // one is written anyway.
  rename(PlatformPath("/var/resolv.conf"), PlatformPath("/var/resolv.conf.old"));
  char text[512];
  size_t n = 0;
  text[0] = '\0';
  // With DNS off the text stays empty, and the file is still written, so old servers do not remain
  // in it.
  if (param_values.dns) {
    const char* domain = param_values.dns_domain;
    if (domain && *domain) n += snprintf(text + n, sizeof text - n, "domain %s\n", domain);
    for (const Ipv4Addr* server : {&param_values.dns_primary, &param_values.dns_secondary}) {
      static constexpr Ipv4Addr kUnset = {};
      if (memcmp(server, &kUnset, sizeof kUnset) == 0 || n >= sizeof text) continue;
      n += snprintf(text + n, sizeof text - n, "nameserver %s\n", ipv4_text(server->b, 0));
    }
  }
  write_text_file("/var/resolv.conf", text, 0644);
}
