// Base64 (RFC 4648, standard alphabet) for SMTP authentication, mail
// attachments and the Basic authorisation of HTTP, and the password check
// of a Basic authorisation.
#pragma once
#include <cstddef>

// Encodes a NUL-terminated text into out (NUL-terminated), breaking lines
// with CR LF after every 60 characters; stops early when fewer than four
// characters of room remain. Returns the characters written.
int base64_encode(const char* text, char* out, size_t out_size);
// The same for length bytes that may hold NULs (the AUTH PLAIN message).
int base64_encode_bytes(const void* data, size_t length, char* out, size_t out_size);

// The value of a character of the alphabet, -1 for any other.
int base64_sextet(char c);

// Decodes up to the first character outside the alphabet ('=' included) or
// the end of the text. Returns the bytes written, or -1 (out untouched
// beyond capacity) when the decoded bytes would not fit in capacity.
int base64_decode(const char* text, unsigned char* out, size_t capacity);

// The decoded credentials of a Basic authorisation must fit this buffer
// (NUL included); longer ones are refused.
constexpr size_t kBasicCredentialsSize = 132;

// 1 when the Base64 credentials decode (within kBasicCredentialsSize) to a
// text whose part after the first ':' (or the whole text without one)
// equals the `passwd` parameter. The user name is not looked at.
int http_check_basic(const char* credentials);
