// An SMTP server's replies, fed in pieces as they would arrive.
#include <cstddef>
#include <cstdint>

#include "services/mail/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the piece length, so splits land anywhere.
  size_t step = size ? (data[0] % 17) + 1 : 1;
  SmtpReply reply;
  for (size_t at = size ? 1 : 0; at < size;) {
    size_t n = size - at < step ? size - at : step;
    at += reply.feed(data + at, n);
    if (reply.done) reply = SmtpReply{};
  }
  return 0;
}
