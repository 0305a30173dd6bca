// The printer's "@BDC ST" status text as the card reads it: state, error and
// warning numbers, paper sources and the counter field. Every field is
// looked for within the text's own length.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "print/ports/epson_typeb.h"
#include "print/ports/epson_typeb_text.h"

namespace {

constexpr const char* kStateNames[] = {
    "error", "self printing", "busy", "waiting", "idle", "pause", "reserved", "cleaning",
    "factory defaults", "motor excitation", "shutdown",
};
constexpr int kStatePause = 5;
constexpr int kErJam = 4;
constexpr int kErCover = 2;
constexpr int kErPaper = 6;
constexpr int kMissing = 255;
// A number too large for its byte of the status word: one no table knows
// (an unknown error, an unexpected state), never missing or its low byte.
constexpr int kTooLarge = 254;

constexpr const char* kPaperSources[] = {
    "Unknown", "Auto sheet feeder", "Sheet feeder bin 1", "Sheet feeder bin 1", "Sheet feeder bin 2",
    "Sheet feeder bin 2", "Sheet feeder bin 3", "Sheet feeder bin 3", "Manual feed front", "Manual feed rear",
    "Manual", "Tractor front", "Tractor rear", "Tractor", "Roll",
};

// The number of at most digits characters at p (below end) in base; -1
// when there is no digit.
int number_at(const char* p, const char* end, int digits, int base) {
  int value = 0, seen = 0;
  for (; p < end && seen < digits; ++p, ++seen) {
    int c = static_cast<unsigned char>(*p), d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else break;
    value = value * base + d;
  }
  return seen ? value : -1;
}

}  // namespace

const char* epson_status_field(const char* text, int length, const char* key) {
  if (!text || length <= 0) return nullptr;
  const void* at = memmem(text, static_cast<size_t>(length), key, strlen(key));
  return at ? static_cast<const char*>(at) + strlen(key) : nullptr;
}

EpsonFields epson_fields(const char* text, int length) {
  EpsonFields f;
  const char* end = text + (length > 0 ? length : 0);
  if (const char* st = epson_status_field(text, length, "ST:")) f.st = number_at(st, end, 2, 16);
  if (const char* er = epson_status_field(text, length, "ER:")) f.er = number_at(er, end, 3, 10);
  if (const char* wr = epson_status_field(text, length, "WR:")) {
    f.wr1 = number_at(wr, end, 2, 10);
    f.wr2 = wr + 3 < end ? number_at(wr + 3, end, 2, 10) : -1;
  }
  return f;
}

EpsonStatus epson_status_flags(const char* text, int length) {
  EpsonStatus s;
  EpsonFields f = epson_fields(text, length);
  if (f.st < 0) return s;
  int names = static_cast<int>(sizeof kStateNames / sizeof kStateNames[0]);
  s.state = f.st < names ? kStateNames[f.st] : "unexpected";
  if (f.st == kStatePause || (f.st == 0 && f.er != 1)) s.flags |= 0x80;
  if (f.er == kErJam) s.flags |= 0x1;
  if (f.er == kErCover) s.flags |= 0x8;
  if (f.er == kErPaper) s.flags |= 0x2;
  if (f.wr1 == 0 && f.wr2 == 1) s.flags |= 0x400;
  return s;
}

uint32_t epson_status_word(const char* text, int length) {
  EpsonFields f = epson_fields(text, length);
  auto byte = [](int v) { return static_cast<uint32_t>(v < 0 ? kMissing : v >= kMissing ? kTooLarge : v); };
  return byte(f.st) | byte(f.er) << 8 | byte(f.wr2) << 16 | byte(f.wr1) << 24;
}

// The n-th entry of the "IG:" list (comma separated, ended by ';').
const char* epson_tray_entry(const char* text, int length, int n, int* entry_length) {
  const char* p = epson_status_field(text, length, "IG:");
  if (!p) return nullptr;
  const char* end = text + length;
  const char* list_end = static_cast<const char*>(memchr(p, ';', static_cast<size_t>(end - p)));
  if (!list_end) list_end = end;
  for (int i = 0; i < n; ++i) {
    const char* comma = static_cast<const char*>(memchr(p, ',', static_cast<size_t>(list_end - p)));
    if (!comma) return nullptr;
    p = comma + 1;
  }
  const char* comma = static_cast<const char*>(memchr(p, ',', static_cast<size_t>(list_end - p)));
  *entry_length = static_cast<int>((comma ? comma : list_end) - p);
  return p;
}

const char* epson_paper_source(const char* text, int length, int tray) {
  int n = 0;
  const char* entry = epson_tray_entry(text, length, tray, &n);
  if (!entry) return nullptr;
  int code = number_at(entry, entry + n, 2, 16);
  if (code < 0) return nullptr;
  int names = static_cast<int>(sizeof kPaperSources / sizeof kPaperSources[0]);
  return code < names ? kPaperSources[code] : kPaperSources[0];
}

int epson_tray_capacity(const char* text, int length, int tray) {
  int n = 0;
  const char* entry = epson_tray_entry(text, length, tray, &n);
  if (!entry || n < 4) return -2;
  int pair = number_at(entry + 2, entry + n, 2, 16);
  return pair < 0 ? -2 : pair * 1000;
}

// "CD:" with '0' then '1' or '2', and the counter 11 characters on.
int epson_counter(const char* text, int length, uint32_t* value) {
  const char* cd = epson_status_field(text, length, "CD:");
  const char* end = text + length;
  if (!cd || end - cd < 2 || cd[0] != '0' || (cd[1] != '1' && cd[1] != '2')) return 0;
  const char* at = cd - 3 + 11;
  if (end - at < 8) return 0;
  char hex[9] = {};
  memcpy(hex, at, 8);
  char* stop;
  unsigned long v = strtoul(hex, &stop, 16);
  if (stop == hex) return 0;
  *value = static_cast<uint32_t>(v);
  return 1;
}
