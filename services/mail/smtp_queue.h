// Mails kept for another try after a passing failure (a 4xx reply, a server
// that could not be reached or broke off before it took the mail): bounded
// in count and bytes, the oldest dropped first; each one tried again after
// a growing pause and given up after about half an hour.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/timer.h"
#include "services/mail/mail_compose.h"

constexpr int kSmtpQueueMails = 16;
constexpr size_t kSmtpQueueBytes = 64 * 1024;

// One composed mail: its envelope and the DATA section, sent alike at
// every try (the same Date and Message-ID).
struct SmtpMail {
  char from[2 * kMailFieldMax + 2] = "";  // envelope sender: local part @ domain
  char to[kMailFieldMax + 1] = "";    // envelope recipient
  char* text = nullptr;               // ends in "\r\n.\r\n"; malloc'd, owned
  size_t length = 0;
  int tries = 0;   // failed tries so far
  Ticks due = 0;   // the tick of the next try
  uint32_t age = 0;  // order of first failure: lower is older
};

// Keep m after a try that failed for a passing reason, to be tried again
// after the pause of its count of tries; the queue takes its text. Older
// mails make room when the queue is full. 0 when it is not kept (its last
// try is behind it, or it is larger than the whole queue): its text is
// freed and the log says why.
int smtp_queue_keep(SmtpMail* m);
// Take out the mail due first: 1, or 0 when none is due yet.
int smtp_queue_take_due(SmtpMail* out);
// Ticks until the next mail is due (0: one is due now), -1 when none waits.
Ticks smtp_queue_wait();
// Mails waiting for another try.
int smtp_queue_count();
