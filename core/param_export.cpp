// The text form of the parameters: one line per setting under section
// lines, for the parameter files, mail replies and the service page.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/param_internal.h"
#include "core/param_types.h"
#include "core/params.h"

namespace {

// Export sizes, checked at build time.
constexpr size_t kNameCutFamily = 20;
constexpr size_t kNameCutPlain = 23;
constexpr size_t kEolMax = 2;
constexpr size_t kLineMax = 640;

// Upper bound for one exported line. The 2 beside the prefix is room for the member number, enough
// up to 99, and the 3 is " = ". The name cuts must match those in export_row.
constexpr size_t row_line_max(ParamFamily family, std::string_view name, uint32_t type, uint32_t flags,
                              ParamQuirk quirk, int64_t max) {
  size_t prefix = 0;
  size_t cut = kNameCutPlain;
  if (family != ParamFamily::PLAIN) {
    cut = kNameCutFamily;
    prefix = std::string_view(kParamFamilies[static_cast<int>(family)].prefix).size() + 2;
  }
  return prefix + (name.size() < cut ? name.size() : cut) + 3 + param_text_max(type, flags, quirk, max) +
         kEolMax;
}

// Starts at 1 for the closing NUL. It adds hidden rows and the rows of both sets, so it exceeds
// what a single call writes. A section counts two line ends because a blank line may precede it.
constexpr size_t kExportWorstCase = 1
#define PARAM_SECTION(kind, text, flags) +std::string_view(text).size() + 2 * kEolMax
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...) \
  +param_family_members(ParamFamily::fam) *                         \
      row_line_max(ParamFamily::fam, name, PARAM_CODE(type), flags, PARAM_QUIRK_OF(__VA_ARGS__), hi)
#include "core/param_rows.def"
    ;
static_assert(kExportWorstCase <= kParamsExportSize, "a full export must fit kParamsExportSize");

// Strictly less, because the line buffer also holds a NUL.
#define PARAM_ROW(fam, member, name, type, flags, lo, hi, def, ...)                                    \
  static_assert(                                                                                       \
      row_line_max(ParamFamily::fam, name, PARAM_CODE(type), flags, PARAM_QUIRK_OF(__VA_ARGS__), hi) < \
          kLineMax,                                                                                    \
      name " exports a line longer than the line buffer");
#include "core/param_rows.def"

// A bounded line under construction.
class Line {
public:
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf_ + len_, sizeof buf_ - len_, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it stored, so the sum is clamped. With 630
    // characters held, adding 20 stops at 639 and leaves the NUL in the last byte.
    if (n > 0) len_ = std::min(len_ + static_cast<size_t>(n), sizeof buf_ - 1);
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
    // The >= keeps a byte for the NUL: with size 10 and 6 used, 3 more characters fit and 4 do
    // not. Once a line is refused, full_ refuses all later ones, so a shorter line cannot follow a
    // gap.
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

void add_value(Line* line, const ParamRow* row, const void* value) {
  const ParamTypeInfo* t = param_type_info(row->type);
  if (!t) {
    line->add("%s", kParamUnknownTypeText);
    return;
  }
  char text[kParamValueTextSize];
  t->format(*row, value, text);
  line->add("%s", text);
}

// Families PP and NF stop at the number of ports the product has; the others use the member count
// of their family.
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

// For the LP member `printer`, a given record stands in for the live values. Row offsets count
// from the start of ParamValues, so subtracting that of lp gives the place inside the record: 1012
// less 1000 is byte 12.
const void* export_value(const ParamRow* row, int m, int printer, const LogicalPrinter* record) {
  if (record && row->family == ParamFamily::LP && m == printer) {
    return reinterpret_cast<const uint8_t*>(record) + (row->offset - offsetof(ParamValues, lp));
  }
  return param_value_at(row->offset + static_cast<uint32_t>(m) * param_family_info(row->family).stride);
}

bool export_row(Output* out, const ParamRow* row, const char* eol, int printer, const LogicalPrinter* record) {
  if (row->type == PT_FIRST_SECTION || row->type == PT_SECTION) {
    Line line;
    // The first section has no blank line before it; later ones do.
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
      // Numbers come from m, not from a count of lines written, so a port keeps its number when an
      // earlier one is skipped.
      line.add("%s%d%.*s = ", family.prefix, m + 1, static_cast<int>(kNameCutFamily), row->name);
    }
    add_value(&line, row, export_value(row, m, printer, record));
    line.add("%s", eol);
    if (!out->put(line)) return false;
  }
  return true;
}

}  // namespace

// Writes the rows of one set in table order and returns the length without the NUL. It stops at
// the first line that does not fit, leaving whole lines only.
int params_export(char* buffer, size_t size, int set, int printer, const LogicalPrinter* record) {
  Output out(buffer, size);
  const char* eol = param_hooks.export_crlf && param_hooks.export_crlf() ? "\r\n" : "\n";
  uint32_t wanted = set ? PF_SET2 : 0;
  for (const ParamRow* row = param_table; row->name; ++row) {
    // Section rows pass the same test, so a heading appears only in the set its own flags name.
    if ((row->flags & PF_HIDDEN) || (row->flags & PF_SET2) != wanted) continue;
    if (!export_row(&out, row, eol, printer, record)) break;
  }
  return out.length();
}

namespace {

// Returns the length of the whole text even when the copy is cut, as snprintf does: "hello" into 4
// bytes stores "hel" and returns 5.
int value_text(const ParamRow* row, const void* value, char* buffer, size_t size) {
  Line line;
  add_value(&line, row, value);
  snprintf(buffer, size, "%s", line.text());
  return static_cast<int>(line.length());
}

}  // namespace

int params_get_text(const char* name, char* buffer, size_t size) {
  uint32_t position;
  const ParamRow* row = params_lookup(name, &position);
  if (!row || size == 0) return -1;
  return value_text(row, param_value_at(position), buffer, size);
}

// Like params_get_text, but prefers the stored entry. Immediate rows, and names with no entry read
// back, give the live value.
int params_get_stored_text(const char* name, char* buffer, size_t size) {
  uint32_t position;
  const ParamRow* row = params_lookup(name, &position);
  if (!row || size == 0) return -1;
  const void* live = param_value_at(position);
  char stored[kParamTextMax];
  if ((row->flags & PF_IMMEDIATE) || params_stored_entry(name, stored, sizeof stored) != 1) {
    return value_text(row, live, buffer, size);
  }
  // Parsed over the live value, as a replay at start would take it.
  alignas(8) uint8_t value[kParamValueScratch];
  // The stored text is parsed and formatted again, so it reads the same as an exported value. If
  // parsing fails, the live value is shown.
  return value_text(row, param_parse_value(row, position, stored, value) ? value : live, buffer, size);
}

