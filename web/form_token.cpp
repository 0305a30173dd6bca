/*
 * Draws the form token on first use, keeps it in one static buffer, writes it into forms and looks
 * for it in the queries that come back. Writers and check both go through form_token(), so
 * whichever runs first makes the token. An empty text means the draw failed, and the check then
 * refuses every query.
 */
#include "web/form_token.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "web/form_decode.h"
#include "web/web_session.h"

namespace {

struct FormTokenState {
  bool made = false;
  char text[kFormTokenLength + 1] = {};
};

FormTokenState token_state;

// Random bytes from the kernel, in hexadecimal. No library is set up for
// them: the first form page costs no more memory than any other page.
void make_token(FormTokenState& t) {
  // Set before the draw, so a failure is final: later calls return the empty text without trying
  // again.
  t.made = true;
  unsigned char bytes[kFormTokenLength / 2];
  ssize_t n;
  do {
    n = getrandom(bytes, sizeof bytes, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof bytes)) {
    fprintf(stderr, "web: no random bytes for the form token: forms that change the device are refused\n");
    return;
  }
  // Each terminator is overwritten by the next byte's digits; byte 15 fills text[30] to text[32],
  // the end of the array.
  for (size_t i = 0; i < sizeof bytes; ++i) snprintf(t.text + 2 * i, 3, "%02x", bytes[i]);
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
    // The length is tested first because CRYPTO_memcmp reads 32 bytes of value whatever it holds.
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
