// The ThinPrint wire format. Every number on the wire is little-endian.
#include "services/thinprint/thinprint_wire.h"

#include <zlib.h>

#include <cstring>

#include "core/utf16.h"
#include "print/port_config.h"

namespace {

// Turns received bytes into commands, job texts and inflated blocks, and builds the answers that
// go back. The parsers take fixed-size records or check sizes and offsets before they read. The
// list and number answers are written through an Out over the caller's buffer, so one write that
// does not fit makes the whole result 0. A length that precedes its data goes out as zero and is
// patched once the data is written. Nothing is kept between calls.
constexpr size_t kClassBytes = 8;
constexpr size_t kClassUnits = 8;
constexpr size_t kNumberPadding = 11;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, because p[3] << 24 on a plain int would reach the sign
// bit.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Bounded little-endian output; a write past the end marks it failed.
class Out {
public:
  Out(uint8_t* base, size_t size) : base_(base), size_(size) {}
  void bytes(const void* data, size_t n) {
    if (!room(n)) return;
    memcpy(base_ + at_, data, n);
    at_ += n;
  }
  void zeros(size_t n) {
    if (!room(n)) return;
    memset(base_ + at_, 0, n);
    at_ += n;
  }
  void u16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  // Patches only bytes already written, so a placeholder must go out first; after a failure it
  // does nothing.
  void put16_at(size_t at, uint16_t v) {
    if (failed_ || at + 2 > at_) return;
    base_[at] = static_cast<uint8_t>(v);
    base_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void put32_at(size_t at, uint32_t v) {
    put16_at(at, static_cast<uint16_t>(v));
    put16_at(at + 2, static_cast<uint16_t>(v >> 16));
  }
  // Text of at most max_units UTF-16 units and a zero unit; a text that is
  // not UTF-8 goes as an empty one.
  void wide(const char* text, size_t max_units) {
    uint16_t units[kTpNameUnits + 1];
    size_t capacity = (max_units < kTpNameUnits ? max_units : kTpNameUnits) + 1;
    size_t n = utf8_to_utf16(text, units, capacity) / sizeof(uint16_t);
    if (n == 0) units[n++] = 0;
    for (size_t i = 0; i < n; ++i) u16(units[i]);
  }
  size_t at() const { return at_; }
  size_t result() const { return failed_ ? 0 : at_; }

private:
  // at_ never exceeds size_, so the subtraction cannot wrap. The failure sticks: a smaller write
  // that would still fit is dropped too, so no answer with a gap is reported as complete.
  bool room(size_t n) {
    if (failed_ || n > size_ - at_) failed_ = true;
    return !failed_;
  }
  uint8_t* base_;
  size_t size_;
  size_t at_ = 0;
  bool failed_ = false;
};

// The text at the u16 offset stored at `field`, when it ends inside the block.
const char* block_text(const uint8_t* block, size_t size, size_t field) {
  size_t at = get16(block + field);
  // The first test also keeps size - at from wrapping in the search for the zero byte.
  if (at >= size || !memchr(block + at, 0, size - at)) return nullptr;
  return reinterpret_cast<const char*>(block + at);
}

void narrow_record(Out& out, const TpPrinter& p) {
  uint8_t digit = static_cast<uint8_t>('0' + p.number);
  out.bytes(&digit, 1);
  out.zeros(kNumberPadding);
  uint8_t cls[kClassBytes] = {};
  size_t class_length = strlen(p.printer_class);
  memcpy(cls, p.printer_class, class_length < kClassBytes ? class_length : kClassBytes);
  out.bytes(cls, kClassBytes);
  size_t length_at = out.at();
  out.u16(0);
  out.bytes(p.name, strlen(p.name) + 1);
  if (*p.driver) out.bytes(p.driver, strlen(p.driver) + 1);
  out.zeros(1);
  // Counts what follows the length field, not the field itself: name "Lab" with driver "PCL" gives
  // 4 + 4 + 1 = 9.
  out.put16_at(length_at, static_cast<uint16_t>(out.at() - length_at - 2));
}

void wide_record(Out& out, const TpPrinter& p) {
  out.u16(static_cast<uint16_t>(p.number));
  size_t class_at = out.at();
  out.wide(p.printer_class, kClassUnits - 1);
  // Fills the class up to a fixed 16 bytes. wide() was limited to 7 units and a zero, so the
  // difference cannot go below 0.
  out.zeros(class_at + kClassUnits * 2 - out.at());
  size_t length_at = out.at();
  out.u16(0);
  out.wide(p.name, kTpNameUnits);
  if (*p.driver) out.wide(p.driver, kTpNameUnits);
  out.u16(0);
  out.put16_at(length_at, static_cast<uint16_t>(out.at() - length_at - 2));
}

}  // namespace

TpCommandRecord tp_parse_command(const uint8_t (&record)[kTpRecordSize]) {
  int number = 0;
  // Stops as soon as the number passes the last printer, so a long run of digits cannot overflow.
  // "3" gives lp 2; "12" is out of range and, like a record without digits, falls back to lp 0.
  for (size_t i = 0; i < kTpCommandOffset && record[i] >= '0' && record[i] <= '9' && number <= kLogicalPrinters; ++i)
    number = number * 10 + (record[i] - '0');
  int lp = number >= 1 && number <= kLogicalPrinters ? number - 1 : 0;
  return {get32(record + kTpCommandOffset), lp};
}

TpAttrResult tp_parse_attributes(const uint8_t* block, size_t size, TpAttributes* out) {
  // The size test must come first: 12 bytes are enough for every fixed field, the last being the
  // offset at 10.
  if (size < kTpAttrMin || size > kTpAttrMax || get16(block) != size) return TpAttrResult::kMalformed;
  if (get16(block + kTpAttrRefusal)) return TpAttrResult::kRefused;
  out->user = block_text(block, size, kTpAttrUser);
  out->name = block_text(block, size, kTpAttrName);
  out->host = block_text(block, size, kTpAttrHost);
  return out->user && out->name && out->host ? TpAttrResult::kOk : TpAttrResult::kMalformed;
}

uint32_t tp_block_length(const uint8_t (&header)[kTpBlockHeaderSize]) { return get32(header + kTpBlockLengthOffset); }

int32_t tp_inflate(const uint8_t* data, size_t size, uint8_t* destination, size_t capacity) {
  uLongf length = capacity;
  // length goes in as the room available and comes back as the bytes produced, so a stream that
  // inflates to nothing gives 0, distinct from the -1 of a failure.
  if (uncompress(destination, &length, data, size) != Z_OK) return -1;
  return static_cast<int32_t>(length);
}

size_t tp_printer_list(const TpPrinter* printers, int count, bool wide, uint8_t* out, size_t size) {
  Out o(out, size);
  o.u32(0);
  o.u16(static_cast<uint16_t>(count));
  o.zeros(2);
  for (int i = 0; i < count; ++i) {
    if (wide) wide_record(o, printers[i]);
    else narrow_record(o, printers[i]);
  }
  // The leading length leaves out its own 4 bytes: an empty list is 8 bytes long and announces 4.
  o.put32_at(0, static_cast<uint32_t>(o.at() - 4));
  return o.result();
}

size_t tp_version_answer(uint8_t* out, size_t size) { return tp_bandwidth_answer(kTpVersion, out, size); }

size_t tp_bandwidth_answer(uint32_t value, uint8_t* out, size_t size) {
  Out o(out, size);
  uint8_t proceed = kTpProceed;
  o.bytes(&proceed, 1);
  o.u32(value);
  return o.result();
}
