// Base64 encoder and decoder.
#include "services/http/base64.h"

#include <cstdint>
#include <cstring>

#include "core/params.h"
#include "core/secret.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of four, so a line break falls between groups and never inside one.
constexpr int kLineChars = 60;

}  // namespace

int base64_sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int base64_encode_bytes(const void* data, size_t length, char* out, size_t out_size) {
  if (out_size == 0) return 0;
  // One byte is set aside for the closing NUL.
  size_t room = out_size - 1;
  size_t n = 0;
  int line = 0;
  const auto* in = static_cast<const unsigned char*>(data);
  const auto* end = in + length;
  while (in < end && room - n >= 4) {
    int bytes = end - in < 3 ? static_cast<int>(end - in) : 3;
    uint32_t group = static_cast<uint32_t>(in[0]) << 16;
    if (bytes > 1) group |= static_cast<uint32_t>(in[1]) << 8;
    if (bytes > 2) group |= in[2];
    in += bytes;
    for (int i = 0; i < 4; ++i) {
      // A group of n bytes gives n + 1 characters and is filled up with '='. The single byte "M"
      // (0x4D) becomes "TQ==".
      out[n++] = i <= bytes ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
    line += 4;
    // Breaks only if both CR and LF fit. A full last line gets one too: 45 bytes give 60
    // characters and a returned length of 62.
    if (line >= kLineChars && room - n > 1) {
      out[n++] = '\r';
      out[n++] = '\n';
      line = 0;
    }
  }
  out[n] = '\0';
  return static_cast<int>(n);
}

int base64_encode(const char* text, char* out, size_t out_size) {
  return base64_encode_bytes(text, strlen(text), out, out_size);
}

int base64_decode(const char* text, unsigned char* out, size_t capacity) {
  size_t n = 0;
  uint32_t bits = 0;
  int count = 0;
  for (const char* p = text; *p; ++p) {
    int v = base64_sextet(*p);
    if (v < 0) break;
    // The low count bits are those not yet written out; older ones shift off the top harmlessly.
    // "TQ" brings 12 bits: one byte 0x4D goes out and the four left over are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      if (n >= capacity) return -1;
      out[n++] = static_cast<unsigned char>(bits >> count);
    }
  }
  return static_cast<int>(n);
}

int http_check_basic(const char* credentials) {
  unsigned char work[kBasicCredentialsSize];
  // One byte less than the buffer, so the NUL at work[n] fits even after 131 decoded bytes.
  int n = base64_decode(credentials, work, sizeof work - 1);
  if (n < 0) return 0;
  work[n] = '\0';
  const char* text = reinterpret_cast<const char*>(work);
  // The first colon divides, so a password may itself contain colons: "user:a:b" gives "a:b".
  const char* colon = static_cast<const char*>(memchr(text, ':', static_cast<size_t>(n)));
  const char* given = colon ? colon + 1 : text;
  // A NUL inside the credentials ends the text, as a C string compare would.
  return secret_equals(given, strlen(given), param_values.passwd) ? 1 : 0;
}
