// UTF-8 and UTF-16 for the protocols and MIB variables that carry 16-bit
// text (printer names in ThinPrint lists and SNMP).
#pragma once
#include <cstddef>
#include <cstdint>

// Decode 1-, 2- and 3-byte UTF-8 into units (at most capacity - 1 of them)
// and a zero unit: the bytes written, zero unit included, or 0 when a
// sequence is broken (a zero or non-continuation byte inside it). Lead bytes
// of other forms (4-byte leads, stray continuations) give no unit.
size_t utf8_to_utf16(const char* text, uint16_t* destination, size_t capacity);

// Encode units up to the zero unit (at most 256) as UTF-8 with a zero byte,
// never more than size bytes: the bytes written, zero included; 0 when size
// is below 6. A text that does not fit loses a middle stretch, shown as
// "+++", so its head and tail remain.
size_t utf16_to_utf8(const uint16_t* units, char* destination, size_t size);
