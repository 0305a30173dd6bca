// The parameter table: rows, factory values, name lookup, text conversion and
// the text export.
#include "core/params.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/param_internal.h"
#include "net/utils.h"
#include "platform/paths.h"

namespace {

// ---- Layout generated from the rows ----

template <ParamFamily F>
constexpr auto& param_record(ParamValues& v, int m) {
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

#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def) \
  static_assert(param_flags_fit(ParamFamily::fam, flags), name " carries another family's flag");
#include "core/param_rows.def"
static_assert(offsetof(HostParam, name) == 0, "a host row's value is the name pointer");

constexpr void param_assign(const char*& dst, const char* v) { dst = v; }
constexpr void param_assign(HostParam& dst, const char* v) { dst.name = v; }
constexpr void param_assign(Ipv4Addr& dst, Ipv4Addr v) { dst = v; }
template <typename T, typename V>
constexpr void param_assign(T& dst, V v) {
  dst = static_cast<T>(v);
}

constexpr ParamValues param_factory() {
  ParamValues v{};
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def)                   \
  for (int m = 0; m < param_family_members(ParamFamily::fam); ++m) {              \
    param_assign(param_record<ParamFamily::fam>(v, m).member, def);               \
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
constexpr ParamRow kFactoryRows[kParamRowCount + 1] = {
#define PARAM_SECTION(kind, text, flags) \
  {nullptr, text, PARAM_SECTION_TYPE_##kind, flags, 0, 0, 0, ParamFamily::PLAIN, false},
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def)                                  \
  {param_row_prefix(ParamFamily::fam),                                                          \
   name,                                                                                         \
   PARAM_CODE_##type,                                                                            \
   flags,                                                                                        \
   static_cast<uint32_t>(param_base<ParamFamily::fam>() + offsetof(ParamRecord<ParamFamily::fam>, member)), \
   lo,                                                                                           \
   hi,                                                                                           \
   ParamFamily::fam,                                                                             \
   PARAM_IS_HOST_##type},
#include "core/param_rows.def"
    {},
};

constexpr ParamFamilyInfo kFamilies[] = {
    {nullptr, 1, 0},
#define PARAM_FAMILY(id, prefix, bits, members, type, array, in_row) {prefix, members, sizeof(type)},
#include "core/param_rows.def"
};

// ---- Export sizes, checked at build time ----

constexpr size_t kNameCutFamily = 20;
constexpr size_t kNameCutPlain = 23;
constexpr size_t kEolMax = 2;
constexpr size_t kLineMax = 640;

constexpr size_t value_text_max(std::string_view name, uint32_t type, uint32_t flags, int64_t max) {
  switch (type) {
    case PT_TEXT:
      if (flags & PF_SECRET) return std::string_view(kParamSecretMask).size();
      return name == "nf_smtp_sign" ? 2 * static_cast<size_t>(max) : static_cast<size_t>(max);
    case PT_PORT:
      return 1;
    case PT_SWITCH:
      return 3;
    case PT_NUMBER:
      return 5;
    case PT_MODE:
      return 10;
    case PT_HEX:
      return 8;
    case PT_IPV4:
      return 15;
    case PT_SIGNED:
      return 11;
    default:
      return 7;
  }
}

constexpr size_t row_line_max(ParamFamily family, std::string_view name, uint32_t type, uint32_t flags,
                              int64_t max) {
  size_t prefix = 0;
  size_t cut = kNameCutPlain;
  if (family != ParamFamily::PLAIN) {
    cut = kNameCutFamily;
    prefix = std::string_view(kFamilies[static_cast<int>(family)].prefix).size() + 2;
  }
  return prefix + (name.size() < cut ? name.size() : cut) + 3 + value_text_max(name, type, flags, max) +
         kEolMax;
}

constexpr size_t kExportWorstCase = 1
#define PARAM_SECTION(kind, text, flags) +std::string_view(text).size() + 2 * kEolMax
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def)             \
  +param_family_members(ParamFamily::fam) *                                \
      row_line_max(ParamFamily::fam, name, PARAM_CODE_##type, flags, hi)
#include "core/param_rows.def"
    ;
static_assert(kExportWorstCase <= kParamsExportSize, "a full export must fit kParamsExportSize");

#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def)                                  \
  static_assert(row_line_max(ParamFamily::fam, name, PARAM_CODE_##type, flags, hi) < kLineMax, \
                name " exports a line longer than the line buffer");
#include "core/param_rows.def"

// ---- Text conversion helpers ----

struct ModeWord {
  const char* word;
  uint8_t mode;
  bool standard_only;  // label-printer modes of the standard edition
};
const ModeWord kModeWords[] = {
    {"ASCII", kModeAscii, false},         {"PostScript", kModePostScript, false},
    {"Tolmarine", kModeTolmarine, false}, {"Auto", kModeAuto, false},
    {"DATAMAX", kModeDatamax, true},      {"Taldrix-Z", kModeTaldrixZ, true},
};

// The user-interface language codes; the texts unit's lang_code_ok takes
// over this check when it lands.
const char* const kUiLanguageCodes[] = {"en", "de", "fr", "es", "it", "pt", "jp", "cn", "zh", "kr"};

int language_code_ok(const char* text) {
  for (const char* code : kUiLanguageCodes) {
    if (strncmp(text, code, 2) == 0) return 1;
  }
  return 0;
}

// Bytes that would split a line of the parameter file or resolv.conf, and
// the erased-flash byte that ends the log.
bool text_bytes_ok(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20 || *p == 0x7F || *p == 0xFF) return false;
  }
  return true;
}

bool all_digits(const char* text) {
  if (!*text) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

int parse_unsigned(const char* text, int base, uint64_t limit, uint64_t* out) {
  if (!*text || *text == '-' || *text == '+' || *text == ' ') return -1;
  errno = 0;
  char* end;
  unsigned long long v = strtoull(text, &end, base);
  if (*end || errno || v > limit) return -1;
  *out = v;
  return 0;
}

int parse_signed(const char* text, int64_t* out) {
  if (!*text || *text == ' ') return -1;
  errno = 0;
  char* end;
  long long v = strtoll(text, &end, 10);
  if (*end || errno || v < INT32_MIN || v > INT32_MAX) return -1;
  *out = v;
  return 0;
}

int parse_ipv4(const char* text, Ipv4Addr* out) {
  Ipv4Addr a = {};
  if (!*text) {
    *out = a;
    return 0;
  }
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    size_t n = strspn(p, "0123456789");
    if (n == 0 || n > 3) return -1;
    int v = atoi(p);
    if (v > 255) return -1;
    a.b[i] = static_cast<uint8_t>(v);
    p += n;
    if (i < 3 && *p++ != '.') return -1;
  }
  if (*p) return -1;
  *out = a;
  return 0;
}

bool is_language_row(const ParamRow* row) {
  return row->family == ParamFamily::PLAIN && strcmp(row->name, "language") == 0;
}

int parse_text(const ParamRow* row, void* destination, const char* text) {
  if (!text_bytes_ok(text)) return -1;
  if ((row->flags & PF_SECRET) && strcmp(text, kParamSecretMask) == 0) return -1;
  if (is_language_row(row) && !language_code_ok(text)) return -1;
  *static_cast<const char**>(destination) = text;
  return 0;
}

int parse_port(void* destination, const char* text) {
  if (text[0] < '0' || text[0] > '9' || text[1]) return -1;
  uint32_t digit = static_cast<uint32_t>(text[0] - '0');
  // "0" and digits beyond the port count are taken and change nothing.
  if (digit >= 1 && digit <= product_params.printer_ports) {
    *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(digit - 1);
  }
  return 0;
}

int parse_switch(void* destination, const char* text) {
  if (strcmp(text, "on") == 0) {
    *static_cast<uint8_t*>(destination) = 1;
  } else if (strcmp(text, "off") == 0) {
    *static_cast<uint8_t*>(destination) = 0;
  } else {
    return -1;
  }
  return 0;
}

int parse_mode(void* destination, const char* text) {
  for (const ModeWord& w : kModeWords) {
    if (strcmp(text, w.word) != 0) continue;
    if (w.standard_only && !is_standard_edition()) return -1;
    *static_cast<uint8_t*>(destination) = w.mode;
    return 0;
  }
  return -1;
}

bool in_range(const ParamRow* row, int64_t v) { return v >= row->min && v <= row->max; }

const char* mode_word(uint8_t mode) {
  for (const ModeWord& w : kModeWords) {
    if (w.mode == mode) return w.word;
  }
  return "";
}

// ---- Export ----

// A bounded line under construction.
class Line {
public:
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf_ + len_, sizeof buf_ - len_, fmt, ap);
    va_end(ap);
    if (n > 0) len_ += static_cast<size_t>(n) < sizeof buf_ - len_ ? static_cast<size_t>(n) : sizeof buf_ - len_ - 1;
  }
  void add_char(char c) {
    if (len_ + 1 < sizeof buf_) {
      buf_[len_++] = c;
      buf_[len_] = '\0';
    }
  }
  const char* text() const { return buf_; }
  size_t length() const { return len_; }

private:
  char buf_[kLineMax] = {};
  size_t len_ = 0;
};

// The output buffer: whole lines only, always terminated.
class Output {
public:
  Output(char* buffer, size_t size) : buf_(buffer), size_(size) {
    if (size_) buf_[0] = '\0';
  }
  bool put(const Line& line) {
    if (full_ || len_ + line.length() >= size_) {
      full_ = true;
      return false;
    }
    memcpy(buf_ + len_, line.text(), line.length() + 1);
    len_ += line.length();
    return true;
  }
  int length() const { return static_cast<int>(len_); }

private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
  bool full_ = false;
};

void add_signature(Line* line, size_t limit) {
  size_t written = 0;
  for (const char* p = param_mail_signature(); *p && written + 2 <= limit; ++p) {
    if (*p == '\r') {
      line->add("\\r");
      written += 2;
    } else if (*p == '\n') {
      line->add("\\n");
      written += 2;
    } else {
      line->add_char(*p);
      ++written;
    }
  }
}

void add_value(Line* line, const ParamRow* row, const void* value) {
  switch (row->type) {
    case PT_TEXT: {
      const char* text = *static_cast<const char* const*>(value);
      if (!text) text = "";
      if (row->flags & PF_SECRET) {
        if (*text) line->add("%s", kParamSecretMask);
      } else if (param_is_signature(row)) {
        add_signature(line, 2 * static_cast<size_t>(row->max));
      } else {
        line->add("%s", text);
      }
      return;
    }
    case PT_PORT:
      line->add("%d", *static_cast<const uint8_t*>(value) + 1);
      return;
    case PT_SWITCH:
      line->add("%s", *static_cast<const uint8_t*>(value) ? "on" : "off");
      return;
    case PT_NUMBER:
      line->add("%u", *static_cast<const uint16_t*>(value));
      return;
    case PT_MODE:
      line->add("%s", mode_word(*static_cast<const uint8_t*>(value)));
      return;
    case PT_HEX:
      line->add("%08" PRIx32, *static_cast<const uint32_t*>(value));
      return;
    case PT_IPV4: {
      const uint8_t* b = static_cast<const Ipv4Addr*>(value)->b;
      line->add("%03d.%03d.%03d.%03d", b[0], b[1], b[2], b[3]);
      return;
    }
    case PT_SIGNED:
      line->add("%" PRId32, *static_cast<const int32_t*>(value));
      return;
    default:
      line->add("__TBD__");
      return;
  }
}

int exported_members(ParamFamily family) {
  if (family == ParamFamily::PP || family == ParamFamily::NF) {
    return static_cast<int>(product_params.printer_ports);
  }
  return param_family_info(family).members;
}

bool member_exported(const ParamRow* row, int m) {
  if (row->flags & PF_PP_PARALLEL) return port_kinds[m] == PORT_PARALLEL;
  if (row->flags & PF_PP_SERIAL) return port_kinds[m] == PORT_SERIAL;
  return true;
}

const void* export_value(const ParamRow* row, int m, int printer, const LogicalPrinter* record) {
  if (record && row->family == ParamFamily::LP && m == printer) {
    return reinterpret_cast<const uint8_t*>(record) + (row->offset - param_base<ParamFamily::LP>());
  }
  return param_value_at(row->offset + static_cast<uint32_t>(m) * param_family_info(row->family).stride);
}

bool export_row(Output* out, const ParamRow* row, const char* eol, int printer, const LogicalPrinter* record) {
  if (row->type == PT_FIRST_SECTION || row->type == PT_SECTION) {
    Line line;
    line.add("%s%s%s", row->type == PT_SECTION ? eol : "", row->name, eol);
    return out->put(line);
  }
  const ParamFamilyInfo& family = param_family_info(row->family);
  for (int m = 0; m < exported_members(row->family); ++m) {
    if (!member_exported(row, m)) continue;
    Line line;
    if (row->family == ParamFamily::PLAIN) {
      line.add("%.*s = ", static_cast<int>(kNameCutPlain), row->name);
    } else {
      line.add("%s%d%.*s = ", family.prefix, m + 1, static_cast<int>(kNameCutFamily), row->name);
    }
    add_value(&line, row, export_value(row, m, printer, record));
    line.add("%s", eol);
    if (!out->put(line)) return false;
  }
  return true;
}

// ---- Lookup ----

// Split a full name into family, member and row name; false when it names
// no member (digit 0, a number beyond the family).
bool split_name(const char* name, ParamFamily* family, int* member, const char** rest) {
  *family = ParamFamily::PLAIN;
  *member = 0;
  *rest = name;
  for (int f = 1; f < static_cast<int>(sizeof kFamilies / sizeof kFamilies[0]); ++f) {
    const ParamFamilyInfo& info = kFamilies[f];
    size_t n = strlen(info.prefix);
    const char* digits = name + n;
    if (strncmp(name, info.prefix, n) != 0 || digits[0] < '0' || digits[0] > '9') continue;
    *family = static_cast<ParamFamily>(f);
    if (info.members > 9) {  // a number of one or two digits
      int number = digits[0] - '0';
      int used = 1;
      if (digits[1] >= '0' && digits[1] <= '9') number = number * 10 + (digits[used++] - '0');
      if (number < 1 || number > info.members) return false;
      *member = number - 1;
      *rest = digits + used;
      return true;
    }
    int digit = digits[0] - '0';
    if (digit == 0) return false;
    *member = (digit - 1) % info.members;
    *rest = digits + 1;
    return true;
  }
  return true;
}

int set_hidden(const char* name, bool hidden) {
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

const char* const kWlanRows[] = {"# Wireless Parameters", "wifi_mode", "wifi_name", "wifi_encrypt",
                                 "wifi_keyid", "wifi_wepkey1", "wifi_wepkey2", "wifi_wepkey3",
                                 "wifi_wepkey4", "wifi_psk", "wifi_roaming", "wifi_roamthold"};
const char* const kWlanIntervalRows[] = {"wifi_roamivalshort", "wifi_roamivallong"};

}  // namespace

ParamRow param_table[kParamRowCount + 1];
constinit ParamValues param_values = param_factory();
SoftwareParams software_params;
ParamHooks param_hooks;
ParamStrings param_strings;

namespace {
// The table starts as the factory rows (before main, before any reader).
[[maybe_unused]] const bool table_loaded = (memcpy(param_table, kFactoryRows, sizeof param_table), true);
}  // namespace

const ParamFamilyInfo& param_family_info(ParamFamily family) { return kFamilies[static_cast<int>(family)]; }

void params_restore_factory() {
  memcpy(param_table, kFactoryRows, sizeof param_table);
  param_values = kFactoryValues;
  param_strings.init();
}

void* param_value_at(uint32_t position) { return reinterpret_cast<uint8_t*>(&param_values) + position; }

size_t param_value_size(const ParamRow* row) {
  switch (row->type) {
    case PT_TEXT:
      return sizeof(const char*);
    case PT_NUMBER:
      return sizeof(uint16_t);
    case PT_HEX:
    case PT_SIGNED:
      return sizeof(uint32_t);
    case PT_IPV4:
      return sizeof(Ipv4Addr);
    case PT_PORT:
    case PT_SWITCH:
    case PT_MODE:
      return sizeof(uint8_t);
    default:
      return 0;
  }
}

int ParamRow::parse(void* destination, const char* text) const {
  size_t len = strlen(text);
  bool numeric = type == PT_NUMBER || type == PT_HEX || type == PT_SIGNED;
  if (!numeric && (static_cast<int64_t>(len) < min || static_cast<int64_t>(len) > max)) return -1;
  uint64_t u;
  int64_t s;
  switch (type) {
    case PT_TEXT:
      return parse_text(this, destination, text);
    case PT_PORT:
      return parse_port(destination, text);
    case PT_SWITCH:
      return parse_switch(destination, text);
    case PT_MODE:
      return parse_mode(destination, text);
    case PT_IPV4:
      return parse_ipv4(text, static_cast<Ipv4Addr*>(destination));
    case PT_NUMBER:
      if (!all_digits(text) || parse_unsigned(text, 10, UINT16_MAX, &u) || !in_range(this, static_cast<int64_t>(u))) {
        return -1;
      }
      *static_cast<uint16_t*>(destination) = static_cast<uint16_t>(u);
      return 0;
    case PT_HEX:
      if (parse_unsigned(text, 16, UINT32_MAX, &u) || !in_range(this, static_cast<int64_t>(u))) return -1;
      *static_cast<uint32_t*>(destination) = static_cast<uint32_t>(u);
      return 0;
    case PT_SIGNED:
      if (parse_signed(text, &s) || !in_range(this, s)) return -1;
      *static_cast<int32_t*>(destination) = static_cast<int32_t>(s);
      return 0;
    default:
      return -1;
  }
}

const ParamRow* params_lookup(const char* name, uint32_t* position) {
  ParamFamily family;
  int member;
  const char* rest;
  if (!name || !split_name(name, &family, &member, &rest)) return nullptr;
  for (const ParamRow* row = param_table; row->name; ++row) {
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

int params_export(char* buffer, size_t size, int set, int printer, const LogicalPrinter* record) {
  Output out(buffer, size);
  const char* eol = param_hooks.export_crlf && param_hooks.export_crlf() ? "\r\n" : "\n";
  uint32_t wanted = set ? PF_SET2 : 0;
  for (const ParamRow* row = param_table; row->name; ++row) {
    if ((row->flags & PF_HIDDEN) || (row->flags & PF_SET2) != wanted) continue;
    if (!export_row(&out, row, eol, printer, record)) break;
  }
  return out.length();
}

int params_get_text(const char* name, char* buffer, size_t size) {
  uint32_t position;
  const ParamRow* row = params_lookup(name, &position);
  if (!row || size == 0) return -1;
  Line line;
  add_value(&line, row, param_value_at(position));
  snprintf(buffer, size, "%s", line.text());
  return static_cast<int>(line.length());
}

int params_hide(const char* name) { return set_hidden(name, true); }
int params_unhide(const char* name) { return set_hidden(name, false); }

void params_show_wlan() {
  bool active = param_hooks.wlan_active && param_hooks.wlan_active();
  for (const char* name : kWlanRows) set_hidden(name, !active);
  for (const char* name : kWlanIntervalRows) set_hidden(name, true);
}

const char* param_mail_signature() {
  if (param_hooks.mail_signature) return param_hooks.mail_signature();
  return param_values.nf_smtp_sign ? param_values.nf_smtp_sign : "";
}

bool param_is_signature(const ParamRow* row) {
  return row->family == ParamFamily::PLAIN && strcmp(row->name, "nf_smtp_sign") == 0;
}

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
    if (row->parse(param_value_at(position), text) != 0) return -1;
  } else {
    const char* scratch;
    if (row->parse(&scratch, text) != 0) return -1;
    const char* copy;
    if (param_is_signature(row)) {
      char plain[kLineMax];
      param_unescape_signature(text, plain);
      copy = param_strings.set(position, plain);
    } else {
      copy = param_strings.set(position, text);
    }
    if (!copy) {
      fprintf(stderr, "%s MEM FAULT ERROR\n", "params_set");
      return -1;
    }
    if (row->host) {
      auto* host = static_cast<HostParam*>(param_value_at(position));
      host->ipv6 = 0;
      memset(host->ipv4, 0, sizeof host->ipv4);
    }
  }
  resolv_conf_write(row->name);
  return 0;
}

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
    *entry = {position, nullptr};
  }
  char* copy = strdup(text);
  if (!copy) return nullptr;
  free(entry->copy);
  entry->copy = copy;
  *static_cast<const char**>(param_value_at(position)) = copy;
  return copy;
}

void resolv_conf_write(const char* name) {
  if (strncmp(name, "dns", 3) != 0) return;
  rename(PlatformPath("/var/resolv.conf"), PlatformPath("/var/resolv.conf.old"));
  char text[512];
  size_t n = 0;
  text[0] = '\0';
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
