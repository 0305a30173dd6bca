// The queue of mails to try again.
#include "services/mail/smtp_queue.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr Ticks kTicksPerMinute = 60 * kTicksPerSecond;
// The pause after the first, second, ... failed try; after the last the
// mail is given up (about half an hour after its first try).
constexpr int kPauseMinutes[] = {1, 2, 5, 10, 10};
constexpr int kTriesMax = static_cast<int>(sizeof kPauseMinutes / sizeof kPauseMinutes[0]) + 1;

SmtpMail slots[kSmtpQueueMails];
uint32_t next_age;

bool used(const SmtpMail& m) { return m.text != nullptr; }

void release(SmtpMail* m) {
  free(m->text);
  m->text = nullptr;
}

size_t queued_bytes() {
  size_t n = 0;
  for (const SmtpMail& m : slots) n += used(m) ? m.length : 0;
  return n;
}

SmtpMail* oldest() {
  SmtpMail* found = nullptr;
  for (SmtpMail& m : slots) {
    if (used(m) && (!found || m.age < found->age)) found = &m;
  }
  return found;
}

void drop(SmtpMail* m) {
  printf("SMTP: mail to %s dropped: too many mails wait for another try\n", m->to);
  release(m);
}

SmtpMail* free_slot() {
  for (SmtpMail& m : slots) {
    if (!used(m)) return &m;
  }
  return nullptr;
}

}  // namespace

int smtp_queue_keep(SmtpMail* m) {
  if (m->tries == 0) m->age = next_age++;
  ++m->tries;
  if (m->tries >= kTriesMax) {
    printf("SMTP: mail to %s given up after %d tries\n", m->to, m->tries);
    release(m);
    return 0;
  }
  if (m->length > kSmtpQueueBytes) {
    printf("SMTP: mail to %s not kept for another try: too large\n", m->to);
    release(m);
    return 0;
  }
  // The oldest gives way, which may be m itself, back from a try.
  while (!free_slot() || queued_bytes() + m->length > kSmtpQueueBytes) {
    SmtpMail* old = oldest();
    if (m->age < old->age) {
      drop(m);
      return 0;
    }
    drop(old);
  }
  m->due = ticks_now() + kPauseMinutes[m->tries - 1] * kTicksPerMinute;
  SmtpMail* slot = free_slot();
  *slot = *m;
  m->text = nullptr;
  return 1;
}

int smtp_queue_take_due(SmtpMail* out) {
  SmtpMail* first = nullptr;
  for (SmtpMail& m : slots) {
    if (!used(m) || m.due > ticks_now()) continue;
    if (!first || m.due < first->due || (m.due == first->due && m.age < first->age)) first = &m;
  }
  if (!first) return 0;
  *out = *first;
  first->text = nullptr;
  return 1;
}

Ticks smtp_queue_wait() {
  Ticks wait = -1;
  for (const SmtpMail& m : slots) {
    if (!used(m)) continue;
    Ticks left = m.due > ticks_now() ? m.due - ticks_now() : 0;
    if (wait < 0 || left < wait) wait = left;
  }
  return wait;
}

int smtp_queue_count() {
  int n = 0;
  for (const SmtpMail& m : slots) n += used(m);
  return n;
}
