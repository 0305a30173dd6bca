// Base64 comes from clients in the Basic authorisation and from mail: the
// decoder must keep to the capacity it is given, and what the encoder
// writes must decode to the same bytes.
#include <cstring>
#include <memory>
#include <string>

#include "harness.h"
#include "services/http/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  size_t capacity = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Exactly the capacity, so a write past it is caught.
  std::unique_ptr<unsigned char[]> out(new unsigned char[capacity ? capacity : 1]);
  int n = base64_decode(text.c_str(), out.get(), capacity);
  if (n > static_cast<int>(capacity)) __builtin_trap();
  http_check_basic(text.c_str());

  const std::string& plain = text;  // NULs and all, as AUTH PLAIN has them
  std::string encoded(plain.size() * 2 + 8, '\0');
  base64_encode_bytes(plain.data(), plain.size(), encoded.data(), encoded.size());
  std::string joined;
  for (char c : encoded) {
    if (c && c != '\r' && c != '\n') joined += c;
  }
  std::unique_ptr<unsigned char[]> back(new unsigned char[plain.size() + 1]);
  int m = base64_decode(joined.c_str(), back.get(), plain.size() + 1);
  if (m != static_cast<int>(plain.size()) || memcmp(back.get(), plain.data(), plain.size()) != 0) {
    __builtin_trap();
  }
  return 0;
}
