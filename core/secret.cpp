/*
 * Checks the lengths first, so CRYPTO_memcmp reads no further than the secret's end.
 */
#include "core/secret.h"

#include <openssl/crypto.h>

#include <cstring>

bool secret_equals(const char* given, size_t length, const char* secret) {
  if (!secret) secret = "";
  return length == strlen(secret) && CRYPTO_memcmp(given, secret, length) == 0;
}
