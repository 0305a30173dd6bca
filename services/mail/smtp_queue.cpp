// The queue of mails to send, and its file.
#include "services/mail/smtp_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace {

constexpr Ticks kTicksPerMinute = 60 * kTicksPerSecond;
// The pause after the first, second, ... failed try; after the last the
// mail is given up (about half an hour after its first try).
constexpr int kPauseMinutes[] = {1, 2, 5, 10, 10};
constexpr int kTriesMax = static_cast<int>(sizeof kPauseMinutes / sizeof kPauseMinutes[0]) + 1;
constexpr Ticks kPauseMax = 10 * kTicksPerMinute;
constexpr char kFileMagic[8] = {'S', 'M', 'T', 'P', 'Q', '1', '\r', '\n'};
constexpr char kTextEnd[] = "\r\n.\r\n";
constexpr size_t kTextEndLength = sizeof kTextEnd - 1;
constexpr char kNewPath[] = "/var/smtp_queue.new";  // beside kSmtpQueuePath

// A mail in the file: this record, then its text. The file lives in RAM
// and is read by the same program only, so the layout is the host's.
struct StoredMail {
  char from[sizeof SmtpMail::from];
  char to[sizeof SmtpMail::to];
  uint64_t length;
  int64_t due;
  int64_t made;
  int32_t tries;
  uint32_t age;
};
struct StoredHead {
  char magic[sizeof kFileMagic];
  uint32_t count;
};
constexpr size_t kFileMax = sizeof(StoredHead) + (kSmtpQueueMails + 1) * sizeof(StoredMail) + 2 * kSmtpQueueBytes;

SmtpMail slots[kSmtpQueueMails];
SmtpMail out;  // the mail taken out for a try; its text is the taker's
uint32_t next_age = 1;  // 0: a mail the queue never had
bool mirrored;  // the file follows the queue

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

bool append(char** w, const char* end, const void* data, size_t length) {
  if (static_cast<size_t>(end - *w) < length) return false;
  memcpy(*w, data, length);
  *w += length;
  return true;
}

bool store(char** w, const char* end, const SmtpMail& m) {
  StoredMail s = {};
  memcpy(s.from, m.from, sizeof s.from);
  memcpy(s.to, m.to, sizeof s.to);
  s.length = m.length;
  s.due = m.due;
  s.made = m.made;
  s.tries = m.tries;
  s.age = m.age;
  return append(w, end, &s, sizeof s) && append(w, end, m.text, m.length);
}

// The queue and the mail out for a try as one image: its length.
size_t image(char* buf) {
  char* w = buf + sizeof(StoredHead);
  const char* end = buf + kFileMax;
  StoredHead head = {};
  memcpy(head.magic, kFileMagic, sizeof head.magic);
  for (const SmtpMail& m : slots) head.count += used(m) && store(&w, end, m);
  head.count += used(out) && store(&w, end, out);
  memcpy(buf, &head, sizeof head);
  return head.count ? static_cast<size_t>(w - buf) : 0;
}

// Written beside the file and renamed over it, so a reader finds the old
// queue or the new one, never half of one. No mail: no file.
void save() {
  if (!mirrored) return;
  PlatformPath path(kSmtpQueuePath);
  char* buf = static_cast<char*>(malloc(kFileMax));
  size_t length = buf ? image(buf) : 0;
  if (buf && length == 0) {
    free(buf);
    unlink(path);
    return;
  }
  PlatformPath temp(kNewPath);
  int fd = buf ? open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  bool ok = fd >= 0 && write_all(fd, buf, length);
  if (fd >= 0) close(fd);
  free(buf);
  if (ok && rename(temp, path) == 0) return;
  unlink(temp);
  printf("SMTP: %s not written; the mails waiting are lost at a restart\n", path.c_str());
}

void place(SmtpMail* m, Ticks due) {
  m->due = due;
  SmtpMail* slot = free_slot();
  *slot = *m;
  m->text = nullptr;
  if (out.age == slot->age) out.text = nullptr;  // back from its try
  save();
}

// Room for m: the oldest mails give way, which may be m itself, back from
// a try. false when m is the one.
bool make_room(SmtpMail* m) {
  if (m->length > kSmtpQueueBytes) {
    printf("SMTP: mail to %s not kept for another try: too large\n", m->to);
    smtp_queue_done(m);
    return false;
  }
  while (!free_slot() || queued_bytes() + m->length > kSmtpQueueBytes) {
    SmtpMail* old = oldest();
    if (m->age < old->age) {
      drop(m);
      smtp_queue_done(m);
      return false;
    }
    drop(old);
  }
  return true;
}

bool terminated(const char* field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// A stored mail as the queue would have kept it; null when it is not one.
const char* stored_fault(const StoredMail& s, size_t left, size_t bytes) {
  if (!terminated(s.from, sizeof s.from) || !terminated(s.to, sizeof s.to)) return "a broken address";
  if (!mail_address_ok(s.to) || !mail_address_ok(s.from)) return "a broken address";
  if (s.length < kTextEndLength || s.length > left || bytes + s.length > kSmtpQueueBytes) return "a wrong length";
  if (s.tries < 0 || s.tries >= kTriesMax) return "a wrong count of tries";
  return nullptr;
}

// The mails of the image into loaded, in the order they came: null, or
// what is wrong with the image.
const char* load_image(const char* data, size_t length, Ticks now, SmtpMail* loaded) {
  StoredHead head;
  if (length < sizeof head) return "too short";
  memcpy(&head, data, sizeof head);
  if (memcmp(head.magic, kFileMagic, sizeof head.magic) != 0) return "not a mail queue";
  if (head.count == 0 || head.count > kSmtpQueueMails) return "a wrong count of mails";
  size_t at = sizeof head;
  size_t bytes = 0;
  for (uint32_t i = 0; i < head.count; ++i) {
    StoredMail s;
    if (length - at < sizeof s) return "too short";
    memcpy(&s, data + at, sizeof s);
    at += sizeof s;
    if (const char* fault = stored_fault(s, length - at, bytes)) return fault;
    if (memcmp(data + at + s.length - kTextEndLength, kTextEnd, kTextEndLength) != 0) return "a mail cut short";
    SmtpMail& m = loaded[i];
    memcpy(m.from, s.from, sizeof m.from);
    memcpy(m.to, s.to, sizeof m.to);
    m.text = static_cast<char*>(malloc(s.length));
    if (!m.text) return "no memory";
    memcpy(m.text, data + at, s.length);
    at += s.length;
    bytes += s.length;
    m.length = s.length;
    m.tries = s.tries;
    // Ticks count from the system's start, which the file does not outlive.
    m.made = s.made <= now ? s.made : now;
    m.due = s.due < now ? now : s.due > now + kPauseMax ? now + kPauseMax : s.due;
    m.waited = now;
    m.age = s.age;
  }
  return at == length ? nullptr : "too long";
}

// Loaded mails join those this run made meanwhile, oldest first.
void adopt(SmtpMail* loaded, int count) {
  for (int done = 0; done < count; ++done) {
    SmtpMail* first = nullptr;
    for (int i = 0; i < count; ++i) {
      if (used(loaded[i]) && (!first || loaded[i].age < first->age)) first = &loaded[i];
    }
    first->age = next_age++;
    if (make_room(first)) place(first, first->due);
  }
}

// The file's bytes, or null with the reason in why.
char* read_file(const char* path, size_t* length, const char** why) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  char* buf = static_cast<char*>(malloc(kFileMax + 1));
  ssize_t n = buf ? read(fd, buf, kFileMax + 1) : -1;
  close(fd);
  if (n < 0 || static_cast<size_t>(n) > kFileMax) {
    *why = n < 0 ? "unreadable" : "too long";
    free(buf);
    return nullptr;
  }
  *length = static_cast<size_t>(n);
  return buf;
}

}  // namespace

int smtp_queue_open() {
  PlatformPath path(kSmtpQueuePath);
  size_t length = 0;
  const char* why = nullptr;
  SmtpMail loaded[kSmtpQueueMails];
  char* data = read_file(path, &length, &why);
  if (data) why = load_image(data, length, ticks_now(), loaded);
  free(data);
  if (why) printf("SMTP: %s ignored: %s\n", path.c_str(), why);
  int count = 0;
  for (SmtpMail& m : loaded) {
    if (why) release(&m);
    count += used(m);
  }
  adopt(loaded, count);
  mirrored = true;
  save();
  return count;
}

int smtp_queue_add(SmtpMail* m) {
  if (m->length > kSmtpQueueBytes) return 0;
  m->tries = 0;
  m->age = next_age++;
  m->waited = ticks_now();
  if (!make_room(m)) return 0;
  place(m, m->waited);
  return 1;
}

int smtp_queue_keep(SmtpMail* m) {
  if (!m->age) m->age = next_age++;
  ++m->tries;
  if (m->tries >= kTriesMax) {
    printf("SMTP: mail to %s given up after %d tries\n", m->to, m->tries);
    smtp_queue_done(m);
    return 0;
  }
  if (!make_room(m)) return 0;
  place(m, ticks_now() + kPauseMinutes[m->tries - 1] * kTicksPerMinute);
  return 1;
}

void smtp_queue_postpone(SmtpMail* m, Ticks due) {
  if (make_room(m)) place(m, due);
}

int smtp_queue_take_due(SmtpMail* taken) {
  SmtpMail* first = nullptr;
  for (SmtpMail& m : slots) {
    if (!used(m) || m.due > ticks_now()) continue;
    if (!first || m.due < first->due || (m.due == first->due && m.age < first->age)) first = &m;
  }
  if (!first) return 0;
  *taken = *first;
  out = *first;
  first->text = nullptr;
  return 1;
}

void smtp_queue_done(SmtpMail* m) {
  if (out.age == m->age) out.text = nullptr;
  release(m);
  save();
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
  for (const SmtpMail& m : slots) n += used(m) && m.tries > 0;
  return n;
}
