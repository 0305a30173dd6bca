// Reading an SMTP reply (RFC 5321 4.2): lines of a 3-digit code, '-' on
// every line but the last. Fed with the bytes as they arrive; the EHLO
// reply's extensions are noted on the way.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSmtpLineMax = 512;  // longer lines are cut, not refused

struct SmtpReply {
  int code = -1;             // of the last line; -1 when malformed
  bool done = false;         // a last line (or a malformed one) arrived
  bool starttls = false;     // "STARTTLS" offered
  bool auth_login = false;   // "AUTH ... LOGIN" offered
  bool auth_plain = false;   // "AUTH ... PLAIN" offered
  char text[kSmtpLineMax + 1] = {};  // the last line after its code

  // Take bytes; returns how many were used (the rest belongs to no reply
  // of ours once done is set).
  size_t feed(const uint8_t* data, size_t length);

private:
  char line_[kSmtpLineMax + 1] = {};
  size_t line_len_ = 0;
  void end_line();
};
