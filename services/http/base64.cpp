// Base64 and the Basic authorisation check.
#include "services/http/base64.h"

#include <cstring>

#include "core/params.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineChars = 60;

int sextet(char c) {
  const char* at = c ? strchr(kAlphabet, c) : nullptr;
  return at ? static_cast<int>(at - kAlphabet) : -1;
}

// The four characters of up to three input bytes, padded with '='.
void encode_group(const unsigned char* in, size_t n, char* out) {
  unsigned v = in[0] << 16 | (n > 1 ? in[1] << 8 : 0) | (n > 2 ? in[2] : 0);
  for (int i = 0; i < 4; ++i) out[i] = kAlphabet[v >> (18 - 6 * i) & 63];
  if (n < 3) out[3] = '=';
  if (n < 2) out[2] = '=';
}

// Constant-time comparison, so the time of a refusal says nothing of the password.
bool same_text(const char* a, const char* b) {
  size_t la = strlen(a);
  size_t lb = strlen(b);
  unsigned diff = la != lb;
  for (size_t i = 0; i < la && i < lb; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

int base64_encode(const char* text, char* output, size_t output_size) {
  if (output_size == 0) return 0;
  auto in = reinterpret_cast<const unsigned char*>(text);
  size_t left = strlen(text);
  size_t room = output_size - 1;
  size_t n = 0;
  int line = 0;
  while (left > 0 && room - n >= 4) {
    size_t take = left < 3 ? left : 3;
    encode_group(in, take, output + n);
    in += take;
    left -= take;
    n += 4;
    line += 4;
    if (line >= kLineChars && room - n > 1) {
      output[n++] = '\r';
      output[n++] = '\n';
      line = 0;
    }
  }
  output[n] = '\0';
  return static_cast<int>(n);
}

int base64_decode(const char* text, unsigned char* output, size_t capacity) {
  size_t n = 0;
  unsigned bits = 0;
  int held = 0;
  for (; sextet(*text) >= 0; ++text) {
    bits = (bits << 6 | static_cast<unsigned>(sextet(*text))) & 0xffffff;
    held += 6;
    if (held < 8) continue;
    held -= 8;
    if (n >= capacity) return -1;
    output[n++] = static_cast<unsigned char>(bits >> held);
  }
  return static_cast<int>(n);
}

int http_check_basic(const char* credentials) {
  unsigned char decoded[kBasicCredentialsSize];
  int n = base64_decode(credentials, decoded, sizeof decoded - 1);
  if (n < 0) return 0;
  decoded[n] = '\0';
  auto text = reinterpret_cast<const char*>(decoded);
  // A NUL inside the credentials would let a prefix of them pass.
  if (strlen(text) != static_cast<size_t>(n)) return 0;
  const char* colon = strchr(text, ':');
  const char* given = colon ? colon + 1 : text;
  const char* password = param_values.passwd ? param_values.passwd : "";
  bool ok = same_text(given, password);
  memset(decoded, 0, sizeof decoded);
  return ok ? 1 : 0;
}
