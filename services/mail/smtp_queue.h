// The mails on their way out: each new mail waits here for the SMTP task,
// and stays after a try that failed for a passing reason (a 4xx reply, a
// server that could not be reached or broke off before it took the mail).
// Bounded in count and bytes, the oldest dropped first; a mail is tried
// again after a growing pause and given up after about half an hour.
// Once opened, the queue is mirrored in a file in RAM, so mails waiting
// outlive a restart of the daemon (not a power cycle).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/timer.h"
#include "services/mail/mail_compose.h"

constexpr int kSmtpQueueMails = 16;
constexpr size_t kSmtpQueueBytes = 64 * 1024;
constexpr const char* kSmtpQueuePath = "/var/smtp_queue";

// One composed mail: its envelope and the DATA section but the Date line,
// sent alike at every try (the same Message-ID).
struct SmtpMail {
  char from[2 * kMailFieldMax + 2] = "";  // envelope sender: local part @ domain
  char to[kMailFieldMax + 1] = "";    // envelope recipient
  char* text = nullptr;               // ends in "\r\n.\r\n"; malloc'd, owned
  size_t length = 0;
  int tries = 0;     // failed tries so far
  Ticks due = 0;     // the tick of the next try
  Ticks made = 0;    // the tick it was composed at: its Date
  Ticks waited = 0;  // since when it waits for the clock, if it must
  uint32_t age = 0;  // order of arrival: lower is older
};

// Read back the file of an earlier run (a corrupt one is ignored with a
// log line) and mirror the queue in it from now on: the count of mails read.
int smtp_queue_open();
// A new mail, due at once; the queue takes its text. 0 when it is not
// kept (larger than the whole queue): its text stays the caller's.
int smtp_queue_add(SmtpMail* m);
// Keep m after a try that failed for a passing reason, to be tried again
// after the pause of its count of tries; the queue takes its text. Older
// mails make room when the queue is full. 0 when it is not kept (its last
// try is behind it): its text is freed and the log says why.
int smtp_queue_keep(SmtpMail* m);
// m due again at tick `due`, no try counted (it waits for the clock).
void smtp_queue_postpone(SmtpMail* m, Ticks due);
// Take out the mail due first: 1, or 0 when none is due yet. Until it is
// kept again or done, the file still holds it: a restart meanwhile tries
// it again.
int smtp_queue_take_due(SmtpMail* out);
// The mail taken out went, or will never go: its text is freed.
void smtp_queue_done(SmtpMail* m);
// Ticks until the next mail is due (0: one is due now), -1 when none waits.
Ticks smtp_queue_wait();
// Mails waiting for another try after a failed one.
int smtp_queue_count();
