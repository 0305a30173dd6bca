// Product record: parsed from the platform's key=value lines before main.
#include "core/product.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/buffer.h"
#include "core/params.h"
#include "platform/paths.h"

// Zero before any dynamic initialiser runs, so nothing clears it again after product_loaded has
// filled it.
ProductParams product_params;
// Only the own-printer flag starts set.
uint8_t edition_flags[kEditionFlagCount] = {0, 0, 0, 1};
static_assert(kEditionLabelOwn == 3, "the start value sets the own-printer flag");
// Each port starts at 0, which is PORT_NONE.
int port_kinds[kMaxPrinterPorts];

namespace {

// fgets stores at most 511 characters and the terminator.
constexpr size_t kLineMax = 512;

enum class Field { NUMBER, TEXT, ETHADDR, DEVICE_TYPES };

// One accepted key: how its value is parsed and the byte offset in ProductParams where the result
// goes.
struct ProductKey {
  const char* key;
  Field field;
  bool anywhere;  // found anywhere in the line, not only at its start
  size_t offset;
};

// The member name gives both the key text and the offset, so the two cannot drift apart.
#define PRODUCT_NUMBER(name) {#name, Field::NUMBER, false, offsetof(ProductParams, name)}
#define PRODUCT_TEXT(name) {#name, Field::TEXT, false, offsetof(ProductParams, name)}
const ProductKey kProductKeys[] = {
    PRODUCT_TEXT(product_name),
    PRODUCT_TEXT(default_name),
    PRODUCT_NUMBER(network_type),
    PRODUCT_NUMBER(phy0_addr),
    PRODUCT_NUMBER(phy1_addr),
    PRODUCT_NUMBER(printer_ports),
    PRODUCT_NUMBER(usb_ports_phy),
    PRODUCT_NUMBER(hw_major),
    PRODUCT_NUMBER(hw_minor),
    PRODUCT_NUMBER(hw_project),
    PRODUCT_NUMBER(year),
    PRODUCT_NUMBER(month),
    PRODUCT_NUMBER(serial_no),
    PRODUCT_NUMBER(creation_time),
    {"ethaddr0", Field::ETHADDR, true, offsetof(ProductParams, ethaddr0)},
    {"device_types", Field::DEVICE_TYPES, true, offsetof(ProductParams, device_types)},
};
#undef PRODUCT_NUMBER
#undef PRODUCT_TEXT

// The first hit in table order wins. The two keys matched anywhere stand last, so a line that
// starts with another key keeps that key even when its value contains "device_types".
const ProductKey* key_of(const char* line) {
  for (const ProductKey& k : kProductKeys) {
    bool hit = k.anywhere ? strstr(line, k.key) != nullptr : strncmp(line, k.key, strlen(k.key)) == 0;
    if (hit) return &k;
  }
  return nullptr;
}

// Unsigned decimal that fits 32 bits; 0 when it does not.
int parse_number(const char* text, uint32_t* out) {
  // strtoul would also take leading blanks and a sign, so the first character must be a digit.
  if (!isdigit(static_cast<unsigned char>(text[0]))) return 0;
  // strtoul reports overflow through errno and does not clear it on success, so an old value must
  // go first.
  errno = 0;
  char* end;
  unsigned long v = strtoul(text, &end, 10);
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  // Only trailing blanks may follow the digits: "12 \r" gives 12, "12x" is refused. The range test
  // matters where unsigned long has 64 bits.
  if (*end || errno || v > UINT32_MAX) return 0;
  *out = static_cast<uint32_t>(v);
  return 1;
}

// Up to eight "%02x" values at every third character.
void parse_ethaddr(const char* text, uint8_t* out) {
  // For "00:1a", i = 1 reads at offset 3 and stores 1 * 16 + 10 = 26. Bytes after the point where
  // parsing stops keep their old value.
  for (int i = 0; i < kEthAddrBytes; ++i) {
    const char* p = text + 3 * i;
    int hi = hex_digit(p[0]);
    // The second digit is read only after a good first one, so the scan does not pass the
    // terminator.
    int lo = hi < 0 ? -1 : hex_digit(p[1]);
    if (lo < 0) return;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
    if (p[2] != ':') return;
  }
}

void copy_text(char* dst, const char* value) {
  size_t n = strcspn(value, "\r");
  // Text fields have kProductTextMax + 1 bytes, which leaves room for the terminator.
  if (n > kProductTextMax) n = kProductTextMax;
  memcpy(dst, value, n);
  dst[n] = '\0';
}

void set_port_count(ProductParams* r, uint32_t count) {
  // Port loops index arrays of kMaxPrinterPorts entries, so a larger count, say 12, is cut to 8
  // here.
  if (count > kMaxPrinterPorts) {
    fprintf(stderr, "product_params: %u printer ports, using %d\n", count, kMaxPrinterPorts);
    count = kMaxPrinterPorts;
  }
  r->printer_ports = count;
}

void apply_line(ProductParams* r, const char* line) {
  const char* eq = strchr(line, '=');
  if (!eq) return;
  const ProductKey* k = key_of(line);
  if (!k) return;
  const char* value = eq + 1;
  auto* field = reinterpret_cast<unsigned char*>(r) + k->offset;
  switch (k->field) {
    case Field::TEXT:
      copy_text(reinterpret_cast<char*>(field), value);
      return;
    case Field::ETHADDR:
      parse_ethaddr(value, field);
      return;
    case Field::DEVICE_TYPES: {
      copy_text(r->device_types, value);
      // "UUC" gives three ports and two USB ports. A later printer_ports line replaces the count
      // but leaves usb_ports as it is.
      set_port_count(r, static_cast<uint32_t>(strlen(r->device_types)));
      r->usb_ports = 0;
      for (uint32_t i = 0; i < r->printer_ports; ++i) r->usb_ports += r->device_types[i] == 'U';
      return;
    }
    case Field::NUMBER: {
      uint32_t v;
      if (!parse_number(value, &v)) {
        fprintf(stderr, "product_params: bad number for %s\n", k->key);
        return;
      }
      // printer_ports must go through the limit, so it may not take the plain copy below.
      if (k->offset == offsetof(ProductParams, printer_ports)) {
        set_port_count(r, v);
        return;
      }
      memcpy(field, &v, sizeof v);
      return;
    }
  }
}

// The comma expression turns a void call into an initialiser, so the record is read during static
// initialisation.
[[maybe_unused]] const bool product_loaded = (product_params_read(&product_params), true);

}  // namespace

void product_params_read(ProductParams* record) {
  memset(record, 0, sizeof *record);
  FILE* f = fopen(PlatformPath(kProductParamsPath), "r");
  if (!f) return;
  char line[kLineMax];
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    // A missing newline means either an overlong line or an unterminated last line; feof below
    // tells them apart. In both cases the part already read is applied.
    bool whole = n > 0 && line[n - 1] == '\n';
    if (whole) line[n - 1] = '\0';
    apply_line(record, line);
    if (whole || feof(f)) continue;
    // An overlong line: skip the rest of it.
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
  }
  fclose(f);
}

int is_standard_edition() {
  // kEditionLabelOwn is not in the list: it starts set, yet the start state still counts as
  // standard.
  for (EditionFlag flag : {kEditionCustomA, kEditionLabel, kEditionCompat, kEditionOem, kEditionCustomB}) {
    if (edition_flags[flag]) return 0;
  }
  return 1;
}

int product_serial_text(char* buffer, size_t size) {
  const ProductParams& p = product_params;
  // The remainders hold each number to its width, so the text has 14 digits: project 7, year 2024,
  // month 3, serial 42 give "00720240300042". The buffer needs 15 bytes for all of it.
  return snprintf(buffer, size, "%03u%04u%02u%05u", p.hw_project % 1000, p.year % 10000, p.month % 100,
                  p.serial_no % 100000);
}

int version_path(char* buffer, size_t size) {
  // Major is the top byte, minor the next, build the low 16 bits: 0x0102000A prints as 1/2/10.
  uint32_t release = software_params.software_release;
  const ProductParams& p = product_params;
  return snprintf(buffer, size, "/%d/%d/%d/%d/-/%d.%d/%d/%d.%d/", static_cast<int>(p.hw_project),
                  static_cast<int>(release >> 24), static_cast<int>((release >> 16) & 0xFF),
                  static_cast<int>(release & 0xFFFF), static_cast<int>(p.year),
                  static_cast<int>(p.month), static_cast<int>(p.serial_no),
                  static_cast<int>(p.hw_major), static_cast<int>(p.hw_minor));
}
