// Base64 (RFC 4648, standard alphabet) and the check of a Basic
// authorisation against the device password.
#pragma once
#include <cstddef>

// Encodes the text into output (NUL-terminated), CR LF after every 60
// characters of a line; stops when fewer than four characters of room
// remain. The count of characters written.
int base64_encode(const char* text, char* output, size_t output_size);
// Decodes until the first character outside the alphabet ('=' included) or
// the end of the text: the bytes written, or -1 when they would not fit in
// capacity (nothing beyond capacity is written).
int base64_decode(const char* text, unsigned char* output, size_t capacity);

// Room for decoded credentials: what is longer is refused.
constexpr size_t kBasicCredentialsSize = 132;
// 1 when the Basic credentials (Base64) carry the device password after the
// first ':' (or as a whole without one); the user name is not checked.
int http_check_basic(const char* credentials);
