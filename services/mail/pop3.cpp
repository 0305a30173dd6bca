// One poll of the POP3 mailbox (RFC 1939): log in (USER/PASS, or APOP;
// implicit TLS when set), list the mailbox, hand each mail to the command
// processor and delete what was taken.
#include <openssl/evp.h>
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/buffer.h"
#include "core/host_param.h"
#include "core/params.h"
#include "services/mail/mail_client.h"
#include "services/mail/mail_connection.h"
#include "services/mail/mail_process.h"
#include "services/mail/pop3.h"
#include "services/mail/smtp.h"

namespace {

constexpr Ticks kPop3Timeout = 6000;  // one read
constexpr Ticks kPaceFloor = 120 * kTicksPerSecond;
constexpr int64_t kPaceBytesPerSecond = 256;
constexpr int kQueueMax = 64;
constexpr size_t kReaderSize = 4096;
constexpr size_t kCommandSize = 320;
constexpr long kListBudget = 1 << 20;
constexpr long kRetrRoom = 4096;
constexpr size_t kApopStampMin = 8;  // "<" something "@" something ">"

// A server that fell behind is named; the session ends as if it had broken
// off, a mail it was sending kept for the next poll.
void log_lag(int64_t bytes, Ticks waited) {
  const char* server = param_values.nf_pop3_srv.name;
  printf("POP3: server %s too slow, %lld bytes of an answer in %lld s: the session is broken off\n",
         server ? server : "", static_cast<long long>(bytes), static_cast<long long>(waited / kTicksPerSecond));
}

// Lines from the server; a multi-line answer as a MailSource with the
// dot-stuffing undone, its bytes bounded by a budget, and every answer
// bounded in time by the bytes it brings.
class Pop3Reader : public MailSource {
public:
  explicit Pop3Reader(MailConnection* c) : c_(c) {}
  ~Pop3Reader() { held_.release(); }

  // A command went out: the time its answer takes is counted from here.
  void begin_answer() {
    waited_ = 0;
    came_ = 0;
  }

  // A status line into out (terminated, cut to size): 1 when it is "+OK".
  int status(char* out, size_t size) {
    MailLine line;
    if (read_line(&line) < 0 || !line.ends) return broken_ = true, 0;
    snprintf(out, size, "%.*s", static_cast<int>(line.length), line.text);
    return line.length >= 3 && memcmp(line.text, "+OK", 3) == 0;
  }

  void begin_body(long budget) {
    in_body_ = true;
    line_start_ = true;
    budget_ = budget;
  }

  int next(MailLine* out) override {
    if (!in_body_) return 0;
    bool start = line_start_;
    if (read_line(out) < 0 || (budget_ -= static_cast<long>(out->length) + 2) < 0) {
      in_body_ = false;
      broken_ = true;
      return -1;
    }
    line_start_ = out->ends;
    if (start && out->length > 0 && out->text[0] == '.') {
      if (out->length == 1 && out->ends) return in_body_ = false, 0;
      ++out->text;
      --out->length;
    }
    return 1;
  }

  // The next line of a listing, the rest of an over-long one passed over.
  int next_listed(MailLine* out) {
    int r;
    bool start;
    do {
      start = line_start_;
      r = next(out);
    } while (r > 0 && !start);
    return r;
  }

  // The rest of a multi-line answer; false when the connection broke.
  bool drain() {
    MailLine line;
    while (next(&line) > 0) {
    }
    return !broken_;
  }

  bool broken() const { return broken_; }

private:
  int read_line(MailLine* out) {
    for (;;) {
      char* start = buf_ + pos_;
      size_t avail = len_ - pos_;
      char* nl = static_cast<char*>(memchr(start, '\n', avail));
      if (nl) {
        size_t n = static_cast<size_t>(nl - start);
        size_t content = n > 0 && start[n - 1] == '\r' ? n - 1 : n;
        if (content <= kMailLineMax) {
          pos_ += n + 1;
          *out = {start, content, true};
          return 1;
        }
      }
      // A longer line, its end in the buffer or not, goes in pieces.
      if (avail >= kMailLineMax) {
        size_t n = start[kMailLineMax - 1] == '\r' ? kMailLineMax - 1 : kMailLineMax;
        pos_ += n;
        *out = {start, n, false};
        return 1;
      }
      if (!fill()) return -1;
    }
  }

  bool fill() {
    memmove(buf_, buf_ + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    if (held_.length <= 0) {
      held_.release();
      held_ = IoBuffer{};
      if (!receive()) return false;
    }
    size_t k = static_cast<size_t>(held_.length);
    if (k > sizeof buf_ - len_) k = sizeof buf_ - len_;
    memcpy(buf_ + len_, held_.cursor, k);
    len_ += k;
    held_.cursor += k;
    held_.length -= static_cast<int32_t>(k);
    return true;
  }

  // Only the time spent waiting for the server counts: a printer that is
  // slow to take the mail is no fault of the server's.
  bool receive() {
    Ticks left = pop3_answer_allowance(came_) - waited_;
    Ticks start = ticks_now();
    int n = left > 0 ? mail_receive(c_, &held_, left < kPop3Timeout ? left : kPop3Timeout) : 0;
    waited_ += ticks_now() - start;
    if (n > 0 && held_.length > 0) {
      came_ += n;
      return true;
    }
    if (waited_ >= pop3_answer_allowance(came_)) log_lag(came_, waited_);
    return false;
  }

  MailConnection* c_;
  IoBuffer held_;
  Ticks waited_ = 0;   // for the answer due, the greeting first
  int64_t came_ = 0;   // of the answer due
  char buf_[kReaderSize];
  size_t len_ = 0;
  size_t pos_ = 0;
  bool in_body_ = false;
  bool line_start_ = true;
  bool broken_ = false;
  long budget_ = 0;
};

struct Pop3 {
  MailConnection conn;
  Pop3Reader reader{&conn};
  char line[kMailLineMax + 1] = {};
  int deleted = 0;  // DELE answered +OK: removed only at a QUIT answered +OK
  bool passed_over = false;  // a mail the server would not hand out

  int command(const char* text) {
    line[0] = '\0';
    reader.begin_answer();
    return mail_send(&conn, text, strlen(text)) && reader.status(line, sizeof line);
  }
  bool refused() const { return strncmp(line, "-ERR", 4) == 0; }
  // "VERB n": RETR and DELE.
  int numbered(const char* verb, long number) {
    char text[kCommandSize];
    snprintf(text, sizeof text, "%s %ld\r\n", verb, number);
    return command(text);
  }
};

int fail(int error) {
  mail_client.pop3_error = error;
  return 0;
}

bool has_control(const char* text) {
  for (; *text; ++text) {
    if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7f) return true;
  }
  return false;
}

// The APOP digest of the greeting's last <...> stamp and the password, in
// lower-case hex; false when the greeting has no usable stamp.
bool apop_digest(const char* greeting, const char* password, char out[33]) {
  const char* close = strrchr(greeting, '>');
  const char* open = nullptr;
  for (const char* p = greeting; close && p < close; ++p) {
    if (*p == '<') open = p;
  }
  if (!open || static_cast<size_t>(close - open + 1) < kApopStampMin) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) &&
            EVP_DigestUpdate(ctx, open, static_cast<size_t>(close - open + 1)) &&
            EVP_DigestUpdate(ctx, password, strlen(password)) && EVP_DigestFinal_ex(ctx, md, &n) && n == 16;
  EVP_MD_CTX_free(ctx);
  for (unsigned int i = 0; ok && i < n; ++i) snprintf(out + 2 * i, 3, "%02x", md[i]);
  return ok;
}

int login(Pop3& p, const char* greeting) {
  const char* user = param_values.nf_pop3_user ? param_values.nf_pop3_user : "";
  const char* password = param_values.nf_pop3_passwd ? param_values.nf_pop3_passwd : "";
  if (has_control(user) || has_control(password)) return fail(kMailLoginFailed);
  char text[kCommandSize];
  if (param_values.nf_pop3_secure == 1) {
    char digest[33];
    if (!apop_digest(greeting, password, digest)) return fail(kMailApopDigestFailed);
    snprintf(text, sizeof text, "APOP %s %s\r\n", user, digest);
    return p.command(text) ? 1 : fail(kMailApopFailed);
  }
  snprintf(text, sizeof text, "USER %s\r\n", user);
  if (!p.command(text)) return fail(kMailUserFailed);
  // The password goes in the clear only where the server may have it.
  if (!mail_may_send_secret(&p.conn)) return fail(kMailLoginFailed);
  snprintf(text, sizeof text, "PASS %s\r\n", password);
  int ok = p.command(text);
  explicit_bzero(text, sizeof text);
  return ok ? 1 : fail(kMailPasswordFailed);
}

struct Listed {
  long number;
  long size;
};

// The mails' unique ids (UIDL) know a mail again in a later session. A
// session that ends before the server removed what it was told to delete
// (no QUIT answered +OK) leaves those mails there; a later session
// deletes them unread rather than printing them twice. Servers without
// UIDL get the plain model: such mails are taken again.
Pop3Handled* handled(const char* uid) {
  for (Pop3Handled& h : mail_client.handled) {
    if (uid[0] && strcmp(h.uid, uid) == 0) return &h;
  }
  return nullptr;
}

// Ids of another mailbox mean nothing in this one.
void check_mailbox() {
  char mailbox[kPop3MailboxSize];
  pop3_mailbox_name(mailbox);
  if (strcmp(mailbox, mail_client.handled_mailbox) == 0) return;
  memset(mail_client.handled, 0, sizeof mail_client.handled);
  memcpy(mail_client.handled_mailbox, mailbox, sizeof mailbox);
}

// The unique id of mail number ("UIDL n") into uid, "" when the server
// gives none; 0 when the connection failed.
int mail_uid(Pop3& p, long number, char (&uid)[kPop3UidMax + 1]) {
  uid[0] = '\0';
  if (!p.numbered("UIDL", number)) return p.reader.broken() ? fail(kMailListFailed) : 1;
  long n = 0;
  char text[kPop3UidMax + 2];
  if (sscanf(p.line + 3, " %ld %71s", &n, text) == 2 && n == number && strlen(text) <= kPop3UidMax) {
    memcpy(uid, text, strlen(text) + 1);
  }
  return 1;
}

// The mail is about to be deleted in this session.
void mark_deleted(const char* uid) {
  if (!uid[0]) return;
  Pop3Handled* h = handled(uid);
  if (!h) {
    h = &mail_client.handled[mail_client.handled_next];
    mail_client.handled_next = (mail_client.handled_next + 1) % kPop3HandledMax;
    memcpy(h->uid, uid, kPop3UidMax + 1);
  }
  h->now = true;
}

// After the session: the mails deleted in it are gone when the server
// answered QUIT with +OK; otherwise they stay known for a later session.
void settle_uids(bool removed) {
  for (Pop3Handled& h : mail_client.handled) {
    if (h.now && removed) h = Pop3Handled{};
    h.now = false;
  }
}

// LIST into the queue (at most kQueueMax, up to a mail of size 0): the
// count queued, -1 on failure.
int list(Pop3& p, Listed* queue) {
  if (!p.command("LIST\r\n")) return fail(kMailListFailed), -1;
  p.reader.begin_body(kListBudget);
  int count = 0;
  bool open = true;
  MailLine line;
  while (p.reader.next_listed(&line) > 0) {
    char text[64];
    snprintf(text, sizeof text, "%.*s", static_cast<int>(line.length), line.text);
    Listed l = {0, 0};
    if (sscanf(text, "%ld %ld", &l.number, &l.size) != 2 || l.number <= 0 || l.size < 0) open = false;
    if (l.size == 0 || count == kQueueMax) open = false;
    if (open) queue[count++] = l;
  }
  return p.reader.broken() ? (fail(kMailListFailed), -1) : count;
}

int remove_mail(Pop3& p, long number) {
  if (!p.numbered("DELE", number)) return fail(kMailDeleteFailed);
  ++p.deleted;
  return 1;
}

bool should_delete(const MailOutcome& o) {
  if (mail_client.clean_queue || o.remove) return true;
  if (o.command == kMailCmdSetParameters || o.command == kMailCmdUpdate) return true;
  return param_values.nf_pop3_mdel && !o.keep;
}

// RETR and the processing of one mail: 0 when the session cannot go on.
// One taken in a session that ended before the server removed it is only
// deleted.
int take_mail(Pop3& p, const Listed& l) {
  char uid[kPop3UidMax + 1];
  if (!mail_uid(p, l.number, uid)) return 0;
  if (handled(uid)) return mark_deleted(uid), remove_mail(p, l.number);
  MailOutcome o;
  if (mail_client.clean_queue) {
    ++mail_client.fetched;
  } else {
    if (!p.numbered("RETR", l.number)) {
      // A mail the server will not hand out stays there, and does not hold
      // up the mails after it; the session counts as failed.
      fail(kMailRetrFailed);
      p.passed_over = true;
      return p.refused();
    }
    p.reader.begin_body(pop3_retr_budget(l.size));
    o = mail_process(p.reader, l.size);
    if (!p.reader.drain()) return fail(kMailScanFailed);
  }
  if (!should_delete(o)) return 1;
  mark_deleted(uid);
  return remove_mail(p, l.number);
}

int clean_everything(Pop3& p) {
  Listed queue[kQueueMax];
  int n = list(p, queue);
  for (int i = 0; i < n; ++i) {
    if (!remove_mail(p, queue[i].number)) return 0;
  }
  return n >= 0;
}

int mailbox(Pop3& p) {
  if (!p.command("STAT\r\n")) return fail(kMailStatFailed);
  long count = 0, size = 0;
  if (sscanf(p.line + 3, " %ld %ld", &count, &size) != 2) return fail(kMailStatScanFailed);
  Listed queue[kQueueMax];
  int n = list(p, queue);
  if (n < 0) return 0;
  check_mailbox();
  for (int i = 0; i < n && !mail_client.stop; ++i) {
    if (!take_mail(p, queue[i])) return 0;
  }
  mail_raise_pop3_state(kMailWorking);
  int ok = !mail_client.clean_queue || clean_everything(p);
  mail_client.clean_queue = false;
  return ok && !p.passed_over;
}

int dialogue(Pop3& p, HostParam* server) {
  if (param_values.nf_pop3_secure == 2 && !mail_start_tls(&p.conn, server->name, mail_client.pop3_tls)) return fail(kMailConnectFailed);
  char greeting[kMailLineMax + 1];
  if (!p.reader.status(greeting, sizeof greeting)) return fail(kMailPopFailed);
  mail_raise_pop3_state(kMailContacted);
  if (!login(p, greeting)) return 0;
  mail_raise_pop3_state(kMailLoggedIn);
  return mailbox(p);
}

}  // namespace

Ticks pop3_answer_allowance(int64_t bytes) {
  return kPaceFloor + bytes / kPaceBytesPerSecond * kTicksPerSecond;
}

long pop3_retr_budget(long size) {
  if (size < 0) return kRetrRoom;
  return size > (LONG_MAX - kRetrRoom) / 2 ? LONG_MAX : 2 * size + kRetrRoom;
}

void pop3_mailbox_name(char (&out)[kPop3MailboxSize]) {
  const char* server = param_values.nf_pop3_srv.name;
  snprintf(out, sizeof out, "%s %d %s", server ? server : "", param_values.nf_pop3_port,
           param_values.nf_pop3_user ? param_values.nf_pop3_user : "");
}

int pop3_session() {
  HostParam* server = &param_values.nf_pop3_srv;
  if (!host_is_set(server)) return fail(kMailDnsFailed);
  mail_raise_pop3_state(kMailDnsDone);
  Pop3 p;
  int port = param_values.nf_pop3_port ? param_values.nf_pop3_port : kPop3DefaultPort;
  if (!mail_connect(&p.conn, server, port)) return fail(kMailConnectFailed);
  mail_raise_pop3_state(kMailConnected);
  int ok = dialogue(p, server);
  // The server removes the mails marked for deletion only when it answers
  // QUIT with +OK; otherwise they are all still there.
  bool quit = !p.reader.broken() && p.command("QUIT\r\n");
  if (ok && p.deleted > 0 && !quit) ok = fail(kMailDeleteFailed);
  settle_uids(quit);
  mail_disconnect(&p.conn);
  mail_send_held_reply();
  // The status shows the last session's failure: one that went well clears it.
  if (ok) mail_client.pop3_error = kMailOk;
  return ok;
}
