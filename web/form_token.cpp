#include "web/form_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "net/if.h"
#include "web/form_decode.h"
#include "web/session.h"

namespace {

constexpr int kSecretSize = 32;
constexpr int kHardwareAddressSize = 6;

struct FormTokenState {
  bool made = false;
  char text[kFormTokenLength + 1] = {};
};

FormTokenState token_state;

// HMAC-SHA256 of the hardware address under the secret, its first half in
// hexadecimal. The secret itself never leaves this function.
void make_token(FormTokenState& t) {
  t.made = true;
  unsigned char secret[kSecretSize];
  if (RAND_bytes(secret, sizeof secret) != 1) {
    fprintf(stderr, "web: no random secret for the form token: forms that change the device are refused\n");
    return;
  }
  unsigned char device[kHardwareAddressSize] = {};
  if (const uint8_t* hw = net_hwaddr()) memcpy(device, hw, sizeof device);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = HMAC(EVP_sha256(), secret, sizeof secret, device, sizeof device, mac, &length) != nullptr &&
            length * 2 >= kFormTokenLength;
  OPENSSL_cleanse(secret, sizeof secret);
  if (!ok) {
    fprintf(stderr, "web: the form token could not be made: forms that change the device are refused\n");
    return;
  }
  for (int i = 0; i < kFormTokenLength / 2; ++i) snprintf(t.text + 2 * i, 3, "%02x", mac[i]);
}

}  // namespace

const char* form_token() {
  if (!token_state.made) make_token(token_state);
  return token_state.text;
}

bool form_token_in_query(const char* query) {
  const char* token = form_token();
  if (!token[0] || !query) return false;
  char copy[kQuerySize];
  snprintf(copy, sizeof copy, "%s", query);
  char *name, *value;
  bool found = false;
  for (char* q = copy; size_t n = form_next_pair(q, &name, &value); q += n) {
    if (strcmp(name, kFormTokenName) != 0 || strlen(value) != kFormTokenLength) continue;
    found |= CRYPTO_memcmp(value, token, kFormTokenLength) == 0;
  }
  return found;
}

void form_token_field(PageWriter& out) {
  out.printf("<INPUT TYPE=HIDDEN NAME=\"%s\" VALUE=\"", kFormTokenName).html(form_token()).puts("\">\n");
}

void form_open_upload(PageWriter& out, const char* action) {
  out.puts("<FORM ACTION=\"").html(action).printf("?%s=", kFormTokenName).html(form_token());
  out.puts("\" ENCTYPE=\"multipart/form-data\" METHOD=POST>\n");
}
