// The certificate work object: its value slots, the form rows, the check
// of a filled form and the state of a generation.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "net/security/cert.h"
#include "net/security/cert_internal.h"

// The slot functions share this one object, and null means that no certificate work is open:
// setters then return 0 and cert_value gives null. A successful cert_validate sets cert_state to
// kCertValidated, and from then until the state has moved past kCertGenerating, cert_data_free
// leaves the object in place.
CertData* cert_data;
int cert_state;
int cert_removing;

namespace {

constexpr int kNoLabel = -1;
// The longest int, -2147483648, takes 11 characters and the terminator.
constexpr int kNumberText = 12;
constexpr int kMinYear = 2000;
constexpr int kDaysPerMonthKey = 31;  // dates compare as year * 372 + month * 31 + day
constexpr int kDaysPerYearKey = 372;

struct FieldRow {
  int label;  // text id
  const char* key;
  unsigned flags;
};

// A row's index is also its slot number: cert_validate reads cert_value(row), so the order here
// must follow the slot constants. In the flags, 0x340 is required, marked and at most 64
// characters; 0x302 is the same with at most 2; 0x28 is optional with at most 40.
const FieldRow kFields[kCertFieldRows] = {
    {0, "cert_cn", 0x340},          {1, "cert_o", 0x340},           {2, "cert_ou", 0x40},
    {3, "cert_l", 0x340},           {4, "cert_st", 0x40},           {5, "cert_c", 0x302},
    {6, "cert_dom", 0x40},          {7, "cert_v3s", 0x40},          {8, "cert_serial", 0x40},
    {9, "cert_kid", 0x40},          {10, "cert_email", 0x28},       {kNoLabel, "cert_val_start_y", 0},
    {kNoLabel, "cert_val_start_m", 0}, {kNoLabel, "cert_val_start_d", 0}, {kNoLabel, "cert_val_end_y", 0},
    {kNoLabel, "cert_val_end_m", 0}, {kNoLabel, "cert_val_end_d", 0}, {11, "cert_val_start", 0},
    {12, "cert_val_end", 0},        {13, "cert_file", 0},           {14, "sha1", 0},
    {15, "sha2", 0},
};

const char* const kFormNames[kCertSlots] = {
    "cn",   "on",   "ou",   "ln",    "sn",   "ctry", "dc",   "san",  "ser",  "kid",  "mail",
    "syear", "smon", "sday", "eyear", "emon", "eday", "start", "end", "ct",   "sha1", "sha2",
    "i_cn", "i_on", "i_ou", "i_ln",  "i_sn", "i_ctry", "i_dc", "i_kid", "i_mail",
};

// A missing, empty or non-numeric value counts as 0, which cert_date_valid rejects as year, month
// or day.
int slot_number(int slot) {
  const char* v = cert_value(slot);
  return v ? atoi(v) : 0;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Keys grow with the date, which is enough to order two of them, though they are no day count:
// 2023-12-31 gives 752959 and 2024-01-01 gives 752960, but 2024-02-29 gives 753019 and 2024-03-01
// gives 753022.
int date_key(int first_slot) {
  return slot_number(first_slot) * kDaysPerYearKey + slot_number(first_slot + 1) * kDaysPerMonthKey +
         slot_number(first_slot + 2);
}

bool slot_date_valid(int first_slot) {
  return cert_date_valid(slot_number(first_slot), slot_number(first_slot + 1), slot_number(first_slot + 2));
}

int64_t now_seconds() { return ticks_now() / kTicksPerSecond; }

}  // namespace

CertData* CertData::create() {
  if (cert_data) return nullptr;
  cert_data = new CertData;
  cert_data->init();
  return cert_data;
}

// The value area is not wiped. With the cursor at 0 and the slots null its old text is out of
// reach, and later values overwrite it, so pointers taken from cert_value before this call must
// not be kept.
void CertData::init() {
  pem[0] = '\0';
  pem_length = 0;
  cursor = 0;
  for (int i = 0; i < kCertSlots; ++i) {
    slot[i] = nullptr;
    form_name[i] = kFormNames[i];
  }
  key_bits = kCertDefaultBits;
  request = 0;
  subject_hash = issuer_hash = 0;
}

// A validated form counts as busy too, since the generation still has to read its slots.
void cert_data_free() {
  if (cert_state == kCertValidated || cert_state == kCertGenerating) return;
  delete cert_data;
  cert_data = nullptr;
  cert_state = kCertIdle;
}

// Values are only appended to the area: replacing or joining writes a new copy at the cursor, and
// the old copy keeps its space until init. Joining "com" to the domain "example" needs 8 + 0 + 3 +
// 1 = 12 bytes and stores "example/com".
int cert_set_value(int slot, const char* text, int length, int join, const char* prefix) {
  if (slot < 0 || slot >= kCertSlots) {
    fprintf(stderr, "ERROR: illegal idx:%d\n", slot);
    return 0;
  }
  CertData* d = cert_data;
  if (!d || !text) return 0;
  // strnlen stops at length, so the text may be a piece of a longer string without its own
  // terminator.
  size_t n = length < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(length));
  const char* old = join ? d->slot[slot] : nullptr;
  const char* separator = slot == kSlotDomain ? "/" : ",";
  size_t old_n = old ? strlen(old) + 1 : 0;
  size_t prefix_n = prefix ? strlen(prefix) : 0;
  size_t need = old_n + prefix_n + n + 1;
  // Checked before anything is written, so a refused value changes neither slot nor cursor.
  if (need > static_cast<size_t>(kCertValueArea - d->cursor)) return 0;
  char* out = d->values + d->cursor;
  int written = snprintf(out, need, "%s%s%s%.*s", old ? old : "", old ? separator : "", prefix ? prefix : "",
                         static_cast<int>(n), text);
  d->slot[slot] = out;
  d->cursor += written + 1;
  return 1;
}

int cert_set_number(int slot, int value) {
  char text[kNumberText];
  snprintf(text, sizeof text, "%d", value);
  return cert_set_value(slot, text, -1);
}

int cert_set_hex(int slot, const uint8_t* bytes, int n, int reverse) {
  char text[kCertBufferSize];
  // Each byte takes three characters. At most 1365 bytes pass, which is 4095 characters, so the
  // last terminator still fits.
  if (n <= 0 || n * 3 > static_cast<int>(sizeof text)) return 0;
  char* p = text;
  for (int i = 0; i < n; ++i) p += snprintf(p, 4, "%02x:", bytes[reverse ? n - 1 - i : i]);
  // The terminator replaces the colon after the last byte: 01 af in reverse becomes "af:01".
  p[-1] = '\0';
  return cert_set_value(slot, text, -1);
}

// Null means no object, while an unset or illegal slot reads as an empty string.
const char* cert_value_of(const CertData* data, int slot) {
  if (!data) return nullptr;
  if (slot < 0 || slot >= kCertSlots || !data->slot[slot]) return "";
  return data->slot[slot];
}

const char* cert_value(int slot) { return cert_value_of(cert_data, slot); }

int cert_field_label(int row) { return row >= 0 && row < kCertFieldRows ? kFields[row].label : kNoLabel; }
const char* cert_field_key(int row) { return row >= 0 && row < kCertFieldRows ? kFields[row].key : ""; }
unsigned cert_field_flags(int row) { return row >= 0 && row < kCertFieldRows ? kFields[row].flags : 0; }
const char* cert_form_name(int slot) { return slot >= 0 && slot < kCertSlots ? kFormNames[slot] : ""; }
char* cert_pem_buffer() { return cert_data ? cert_data->pem : nullptr; }
int cert_key_bits() { return cert_data ? cert_data->key_bits : 0; }

void cert_pem_clear() {
  if (!cert_data) return;
  cert_data->pem[0] = '\0';
  cert_data->pem_length = 0;
}

int cert_date_valid(int year, int month, int day) {
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < kMinYear || month < 1 || month > 12 || day < 1) return 0;
  int last = kMonthDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
  return day <= last ? 1 : 0;
}

// The state changes only after the last check, so a refused form leaves cert_state as it was; the
// request kind is stored even then. Dates are checked for a certificate only, and an end equal to
// the start passes.
int cert_validate(int request) {
  if (!cert_data) return 0;
  cert_data->request = request;
  for (int row = 0; row < kCertFieldRows; ++row) {
    if ((kFields[row].flags & kFieldRequired) && !*cert_value(row)) return 0;
  }
  if (!request) {
    if (!slot_date_valid(kSlotStartYear) || !slot_date_valid(kSlotEndYear)) return 0;
    if (date_key(kSlotEndYear) < date_key(kSlotStartYear)) return 0;
  }
  if (!cert_form_buildable()) return 0;
  cert_state = kCertValidated;
  cert_make_failed = 0;
  cert_data->start_seconds = now_seconds();
  return 1;
}

int cert_generating_kind(int certificate, int request) {
  if (cert_state != kCertGenerating || !cert_data) return 0;
  return cert_data->request ? request : certificate;
}

int64_t cert_elapsed(int step) {
  if (!cert_data) return 0;
  int64_t s = now_seconds() - cert_data->start_seconds;
  // Rounds down to a multiple of step: 13 seconds with step 5 give 10.
  return step > 0 ? s - s % step : s;
}

int cert_generated() { return cert_state == kCertDone ? 1 : 0; }

// Writes three characters and no terminator; the returned cursor is where the next byte goes, and
// the caller ends the text.
char* cert_hex_byte(uint8_t byte, char* cursor) {
  static const char kDigits[] = "0123456789ABCDEF";
  cursor[0] = kDigits[byte >> 4];
  cursor[1] = kDigits[byte & 0xf];
  cursor[2] = ':';
  return cursor + 3;
}

// "/KEY = value/..." : the value of KEY, up to the next "/".
int cert_dn_get(const char* key, const char* name, char* out, int length) {
  size_t key_n = strlen(key);
  out[0] = '\0';
  for (const char* p = strchr(name, '/'); p; p = strchr(p + 1, '/')) {
    const char* k = p + 1;
    if (strncmp(k, key, key_n) != 0) continue;
    const char* v = k + key_n;
    while (*v == ' ') ++v;
    // The key must be followed by "=", or looking for "C" would stop at "CN = ...".
    if (*v != '=') continue;
    ++v;
    while (*v == ' ') ++v;
    size_t n = strcspn(v, "/");
    snprintf(out, static_cast<size_t>(length), "%.*s", static_cast<int>(n), v);
    return 1;
  }
  return 0;
}

// The time is fixed at midnight: 1 March 2024 becomes "20240301000000Z", which needs 16 bytes with
// the terminator.
void cert_validity_text(int first_slot, char* out, int size) {
  snprintf(out, static_cast<size_t>(size), "%04d%02d%02d%s%s%sZ", slot_number(first_slot),
           slot_number(first_slot + 1), slot_number(first_slot + 2), "00", "00", "00");
}
