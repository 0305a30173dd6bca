// SMTP reply reader.
#include "services/mail/smtp_reply.h"

#include <strings.h>

#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a blank-separated word list holds word (any case).
bool has_word(const char* list, const char* word) {
  size_t n = strlen(word);
  for (const char* p = list; *p;) {
    while (*p == ' ' || *p == '=') ++p;
    const char* end = p;
    while (*end && *end != ' ' && *end != '=') ++end;
    // A blank and '=' both part words, so "AUTH LOGIN PLAIN" and "AUTH=LOGIN" read alike. The
    // lengths must agree first, so a longer word that begins with the one sought does not match.
    if (static_cast<size_t>(end - p) == n && strncasecmp(p, word, n) == 0) return true;
    p = end;
  }
  return false;
}

}  // namespace

void SmtpReply::end_line() {
  line_[line_len_] = '\0';
  size_t len = line_len_;
  line_len_ = 0;
  if (len < 3 || !is_digit(line_[0]) || !is_digit(line_[1]) || !is_digit(line_[2]) ||
      (len > 3 && line_[3] != ' ' && line_[3] != '-')) {
    code = -1;
    done = true;
    return;
  }
  code = (line_[0] - '0') * 100 + (line_[1] - '0') * 10 + (line_[2] - '0');
  // A bare "250" ends at line_[3]; line_ + 4 would then show bytes left over from an earlier,
  // longer line.
  const char* rest = len > 4 ? line_ + 4 : "";
  if (strcasecmp(rest, "STARTTLS") == 0) starttls = true;
  if (strncasecmp(rest, "AUTH", 4) == 0 && (rest[4] == ' ' || rest[4] == '=')) {
    // Or'ed, so a second AUTH line without the word does not withdraw the offer.
    auth_login = auth_login || has_word(rest + 4, "LOGIN");
    auth_plain = auth_plain || has_word(rest + 4, "PLAIN");
  }
  memcpy(text, rest, strlen(rest) + 1);
  // "250-SIZE" leaves done unset and the next line follows; "250 HELP" or a bare "250" ends the
  // reply.
  done = len == 3 || line_[3] == ' ';
}

size_t SmtpReply::feed(const uint8_t* data, size_t length) {
  size_t i = 0;
  while (i < length && !done) {
    char c = static_cast<char>(data[i++]);
    if (c == '\n') {
      if (line_len_ > 0 && line_[line_len_ - 1] == '\r') --line_len_;
      end_line();
    } else if (line_len_ < kSmtpLineMax) {
      // Bytes beyond the limit are dropped up to the newline, which keeps room for end_line's
      // terminator.
      line_[line_len_++] = c;
    }
  }
  return i;
}
