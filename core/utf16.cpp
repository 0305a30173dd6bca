// UTF-8 and UTF-16 conversions.
#include "core/utf16.h"

namespace {

// Converts text both ways between zero-ended UTF-8 and 16-bit units, in buffers the caller owns.
// Decoding sizes each sequence by its lead byte; encoding first counts the units, then copies
// head, elision mark and tail. Both keep room for the terminator.
constexpr size_t kMaxUnits = 256;
constexpr size_t kMinSize = 6;
constexpr char kElision[] = "+++";

bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The sequence's length by its lead byte: 1..3, or 0 for another form.
int sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 0;
}

// Must agree with put_utf8, which writes without a bounds check of its own.
size_t encoded_length(uint16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

size_t put_utf8(uint16_t unit, char* out) {
  if (unit < 0x80) {
    out[0] = static_cast<char>(unit);
    return 1;
  }
  if (unit < 0x800) {
    out[0] = static_cast<char>(0xC0 | (unit >> 6));
    out[1] = static_cast<char>(0x80 | (unit & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (unit >> 12));
  out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (unit & 0x3F));
  return 3;
}

}  // namespace

size_t utf8_to_utf16(const char* text, uint16_t* destination, size_t capacity) {
  if (capacity == 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t n = 0;
  while (*p && n + 1 < capacity) {
    int length = sequence_length(*p);
    if (length == 0) {
      // Continuation bytes also have length 0, so F0 9F 98 80 is dropped whole, one byte a turn.
      ++p;
      continue;
    }
    // E2 82 AC: 2, then 0x82, then 0x20AC.
    uint16_t unit = length == 1 ? *p : length == 2 ? (*p & 0x1F) : (*p & 0x0F);
    for (int i = 1; i < length; ++i) {
      // Checking in order stops at the text's end; destination is left without its zero unit.
      if (!continuation(p[i])) return 0;  // a zero byte is no continuation either
      unit = static_cast<uint16_t>((unit << 6) | (p[i] & 0x3F));
    }
    destination[n++] = unit;
    p += length;
  }
  destination[n] = 0;
  return (n + 1) * sizeof(uint16_t);
}

size_t utf16_to_utf8(const uint16_t* units, char* destination, size_t size) {
  if (size < kMinSize) return 0;
  size_t count = 0;
  while (count < kMaxUnits && units[count]) ++count;
  // Leave out a middle stretch when the units alone outnumber the bytes.
  size_t skip_from = count, skip = 0;
  if (count > size) {
    // 20 units into 10 bytes: skip 14 from index 3, giving 3 + "+++" + 3 and the zero. kMinSize
    // keeps skip below count.
    skip = (count - size + 4) & ~static_cast<size_t>(1);
    skip_from = (count - skip) / 2;
  }
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i == skip_from) {
      // sizeof counts the mark's own zero, which reserves the terminator's byte.
      if (written + sizeof kElision > size) break;
      for (const char* e = kElision; *e; ++e) destination[written++] = *e;
      // The loop's ++i supplies the last step.
      i += skip - 1;
      continue;
    }
    if (written + encoded_length(units[i]) >= size) break;
    written += put_utf8(units[i], destination + written);
  }
  destination[written] = '\0';
  return written + 1;
}
