// The SMTP sender: one connection at a time, shared by every task that
// sends mail; the others yield until it is free.
#include "services/mail/smtp.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/host_param.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/random.h"
#include "services/address/sntp.h"
#include "services/http/base64.h"
#include "services/mail/mail_client.h"
#include "services/mail/mail_compose.h"
#include "services/mail/mail_connection.h"
#include "services/mail/smtp_queue.h"
#include "services/mail/smtp_reply.h"

namespace {

constexpr Ticks kTicksPerMinute = 60 * kTicksPerSecond;
// How long a reply may take, whole (RFC 5321 4.5.3.2). A try given up is
// only tried again later, but the final dot's wait is the one that must
// not be cut short: a server that scans the mail before its 250 already
// holds it, and a second try would deliver it twice.
constexpr Ticks kGreetingWait = 5 * kTicksPerMinute;
constexpr Ticks kCommandWait = 5 * kTicksPerMinute;  // EHLO, STARTTLS, AUTH, MAIL, RCPT
constexpr Ticks kDataWait = 2 * kTicksPerMinute;
constexpr Ticks kTextSendWait = 3 * kTicksPerMinute;
constexpr Ticks kFinalDotWait = 10 * kTicksPerMinute;
constexpr Ticks kQuitWait = 30 * kTicksPerSecond;  // the mail's fate is settled by then
// A mail waits that long for the first time synchronisation (SNTP on), so
// it goes with the Date it was made at (RFC 5322 3.6); then without one.
constexpr Ticks kClockWait = 2 * kTicksPerMinute;
constexpr Ticks kClockLook = 5 * kTicksPerSecond;
constexpr size_t kEhloDomainMax = 119;
constexpr size_t kCommandSize = 2 * kMailFieldMax + 32;
constexpr size_t kAuthTextMax = 128;
constexpr size_t kDateLineSize = 65;
constexpr size_t kMessageIdSize = kMailFieldMax + 64;
constexpr int kMacBytes = 6;
constexpr char kTaskName[] = "SMTP";

struct SmtpLink {
  MailConnection conn;
  HostParam* server = nullptr;
  SmtpReply reply;
  int last = -1;  // code of the last reply; -1 when none came or a send failed
};

// How a try ended: a 5xx (or a mail no server would take) is not tried again.
enum Outcome { kSent, kPassing, kFinal };

bool link_busy = false;
SmtpCounters counters = {kMailInit, kMailOk, 0, 0};  // waiting: counted by the queue

void raise_state(int state) {
  if (state > counters.state) counters.state = state;
}

int send_bytes(SmtpLink& link, const char* data, size_t length, Ticks wait = kCommandWait) {
  if (mail_send(&link.conn, data, length, wait)) return 1;
  link.last = -1;
  return 0;
}

// The code of the next reply, -1 when none came whole within wait or it
// was malformed.
int read_reply(SmtpLink& link, Ticks wait = kCommandWait) {
  link.reply = SmtpReply{};
  Ticks deadline = ticks_now() + wait;
  while (!link.reply.done) {
    Ticks left = deadline - ticks_now();
    IoBuffer in;
    int n = left > 0 ? mail_receive(&link.conn, &in, left) : 0;
    if (n > 0) link.reply.feed(in.cursor, static_cast<size_t>(in.length));
    in.release();
    if (n <= 0) return link.last = -1;
  }
  return link.last = link.reply.code;
}

int command(SmtpLink& link, const char* line, Ticks wait = kCommandWait) {
  if (!send_bytes(link, line, strlen(line))) return -1;
  return read_reply(link, wait);
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A name a server takes in EHLO (RFC 5321 4.1.2, 4.1.4): two or more labels
// of letters, digits and inner hyphens, the last not all digits. A domain
// from a DHCP server may be "corp_lan" or "local"; those servers refuse.
bool ehlo_name_ok(const char* name) {
  int labels = 0;
  bool digits_only = true;
  for (const char* p = name;; ++p) {
    const char* start = p;
    digits_only = true;
    for (; is_alnum(*p) || *p == '-'; ++p) digits_only = digits_only && *p >= '0' && *p <= '9';
    if (p == start || p - start > 63 || *start == '-' || p[-1] == '-') return false;
    ++labels;
    if (*p != '.') return !*p && labels > 1 && !digits_only;
  }
}

// The name EHLO gives: the DNS domain, else the address literal.
void ehlo_line(char* out, size_t size) {
  const char* domain = param_values.dns_domain;
  if (domain && strlen(domain) <= kEhloDomainMax && ehlo_name_ok(domain)) {
    snprintf(out, size, "EHLO %s\r\n", domain);
  } else {
    snprintf(out, size, "EHLO [%s]\r\n", ipv4_text(param_values.ip_addr.b, 0));
  }
}

int start_tls(SmtpLink& link, const char* ehlo) {
  if (command(link, "STARTTLS\r\n") != 220) return 0;
  if (!mail_start_tls(&link.conn, link.server->name, mail_client.smtp_tls)) return link.last = -1, 0;
  return command(link, ehlo) == 250;
}

// EHLO, or HELO to a server that refuses EHLO for good (one that knows
// no extensions, RFC 5321 3.2); the name is the same.
int greet(SmtpLink& link, const char* ehlo) {
  int code = command(link, ehlo);
  if (code / 100 != 5) return code == 250;
  char helo[kEhloDomainMax + 16];
  snprintf(helo, sizeof helo, "HELO%s", ehlo + 4);
  return command(link, helo) == 250;
}

int open_link(SmtpLink& link) {
  if (!mail_connect(&link.conn, link.server, param_values.nf_smtp_port)) return 0;
  char ehlo[kEhloDomainMax + 16];
  ehlo_line(ehlo, sizeof ehlo);
  if (read_reply(link, kGreetingWait) != 220 || !greet(link, ehlo)) return 0;
  if (!param_values.nf_smtp_ssl) return 1;
  return start_tls(link, ehlo);
}

// QUIT unless the server is gone: after a 421 it closes the connection
// itself (RFC 5321 3.8) and no answer would come.
void close_link(SmtpLink& link) {
  if (!link.conn.socket) return;
  if (link.last >= 0 && link.last != 421) command(link, "QUIT\r\n", kQuitWait);
  mail_disconnect(&link.conn);
}

// The configured SMTP server, else the POP3 server; null when neither resolves.
HostParam* pick_server() {
  if (host_is_set(&param_values.nf_smtp_srv)) return &param_values.nf_smtp_srv;
  if (host_is_set(&param_values.nf_pop3_srv)) return &param_values.nf_pop3_srv;
  return nullptr;
}

bool named(const HostParam& host) { return host.name && *host.name; }

// A line of prefix and data in Base64 for AUTH; the buffer is wiped by the caller.
int send_base64_line(SmtpLink& link, const char* prefix, const void* data, size_t length, char* out, size_t size) {
  size_t w = strlen(prefix);
  memcpy(out, prefix, w);
  int n = base64_encode_bytes(data, length, out + w, size - w - 2);
  for (int r = 0; r < n; ++r) {
    char c = out[strlen(prefix) + static_cast<size_t>(r)];
    if (c != '\r' && c != '\n') out[w++] = c;
  }
  memcpy(out + w, "\r\n", 3);
  return send_bytes(link, out, w + 2);
}

bool expect_prompt(SmtpLink& link, const char* prompt) {
  return link.reply.code == 334 && strcmp(link.reply.text, prompt) == 0;
}

int auth_login(SmtpLink& link, const char* user, const char* password) {
  char line[kAuthTextMax * 2];
  int ok = command(link, "AUTH LOGIN\r\n") == 334 && expect_prompt(link, "VXNlcm5hbWU6") &&
           send_base64_line(link, "", user, strlen(user), line, sizeof line) && read_reply(link) == 334 &&
           expect_prompt(link, "UGFzc3dvcmQ6") &&
           send_base64_line(link, "", password, strlen(password), line, sizeof line) && read_reply(link) == 235;
  explicit_bzero(line, sizeof line);
  return ok;
}

// AUTH PLAIN (RFC 4616) in one line: NUL, user, NUL, password.
int auth_plain(SmtpLink& link, const char* user, const char* password) {
  char message[2 * kAuthTextMax + 2];
  size_t u = strlen(user);
  size_t p = strlen(password);
  message[0] = '\0';
  memcpy(message + 1, user, u);
  message[u + 1] = '\0';
  memcpy(message + u + 2, password, p);
  char line[kAuthTextMax * 4];
  int ok = send_base64_line(link, "AUTH PLAIN ", message, u + p + 2, line, sizeof line) && read_reply(link) == 235;
  explicit_bzero(message, sizeof message);
  explicit_bzero(line, sizeof line);
  return ok;
}

// Log in when credentials are set. A password goes only over a session
// whose server was verified, whenever a CA is installed to verify with.
void authenticate(SmtpLink& link) {
  bool pop3 = param_values.nf_smtp_asp3;
  const char* user = pop3 ? param_values.nf_pop3_user : param_values.nf_smtp_user;
  const char* password = pop3 ? param_values.nf_pop3_passwd : param_values.nf_smtp_pwd;
  if (!user || !*user || !password || !*password) return;
  if (strlen(user) > kAuthTextMax || strlen(password) > kAuthTextMax) {
    counters.last_error = kMailAuthFailed;
    return;
  }
  if (!mail_may_send_secret(&link.conn)) {
    counters.last_error = kMailAuthFailed;
    return;
  }
  // LOGIN unless the server offers PLAIN alone (as many do by default).
  bool plain = link.reply.auth_plain && !link.reply.auth_login;
  if (!(plain ? auth_plain : auth_login)(link, user, password)) counters.last_error = kMailAuthFailed;
}

struct Sender {
  char local[kMailFieldMax + 1];
  char domain[kMailFieldMax + 1];
};

// A local part SMTP takes unquoted (a dot-string, RFC 5321 4.1.2): a device
// name's blank, comma, bracket or letter beyond ASCII becomes one '_', and
// so does a dot that would start, end or double it.
void make_dot_string(char* local) {
  char* w = local;
  for (const char* p = local; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character beyond ASCII
    bool dot = c == '.' && w != local && w[-1] != '.' && p[1];
    *w++ = mail_atext(c) || dot ? static_cast<char>(c) : '_';
  }
  *w = '\0';
}

// An address as the domain goes in brackets (RFC 5321 4.1.3): a server
// configured by its address gives "[192.0.2.1]", not a name of digits that
// resolves nowhere.
void bracket_address(char* domain, size_t size) {
  unsigned char bytes[16];
  const char* tag = inet_pton(AF_INET, domain, bytes) == 1    ? ""
                    : inet_pton(AF_INET6, domain, bytes) == 1 ? "IPv6:"
                                                              : nullptr;
  if (!tag) return;
  char literal[kMailFieldMax + 1];
  snprintf(literal, sizeof literal, "[%s%s]", tag, domain);
  snprintf(domain, size, "%s", literal);
}

void pick_sender(Sender* s) {
  const char* configured = param_values.nf_smtp_sndr;
  s->domain[0] = '\0';
  if (configured && *configured) {
    const char* at = strchr(configured, '@');
    size_t n = at ? static_cast<size_t>(at - configured) : strlen(configured);
    snprintf(s->local, sizeof s->local, "%.*s", static_cast<int>(n), configured);
    if (at) mail_clean_field(at + 1, s->domain, sizeof s->domain);
  } else {
    const char* user = param_values.nf_pop3_user;
    mail_clean_field(user && *user ? user : param_values.sys_name, s->local, sizeof s->local);
  }
  if (!s->domain[0]) {
    const char* name = param_values.nf_smtp_srv.name;
    if (!name || !*name) name = param_values.nf_pop3_srv.name;
    mail_clean_field(name, s->domain, sizeof s->domain);
  }
  bracket_address(s->domain, sizeof s->domain);
  if (!s->domain[0]) snprintf(s->domain, sizeof s->domain, "[%s]", ipv4_text(param_values.ip_addr.b, 0));
  make_dot_string(s->local);
}

int envelope(SmtpLink& link, const SmtpMail& m) {
  char line[kCommandSize];
  snprintf(line, sizeof line, "MAIL FROM:<%s>\r\n", m.from);
  if (command(link, line) != 250) return counters.last_error = kMailFromFailed, 0;
  snprintf(line, sizeof line, "RCPT TO:<%s>\r\n", m.to);
  int rcpt = command(link, line);
  // 251: the server takes the mail to forward it.
  if (rcpt != 250 && rcpt != 251) return counters.last_error = kMailRcptFailed, 0;
  if (command(link, "DATA\r\n", kDataWait) != 354) return counters.last_error = kMailDataFailed, 0;
  return 1;
}

// A number drawn once a start: mails of two starts differ by it even while
// the clock is not set and the ticks count alike.
uint32_t start_number() {
  static const uint32_t number = random_u32();
  return number;
}

// A Message-ID no other mail has: the tick and the count of this start's
// mails, the start's number, and the device's hardware address (devices
// that send from one domain, their SMTP server's name, differ by it).
void message_id(char* out, size_t size, const Sender& sender) {
  static uint32_t count;
  char mac[2 * kMacBytes + 1];
  for (int i = 0; i < kMacBytes; ++i) snprintf(mac + 2 * i, 3, "%02x", product_params.ethaddr0[i]);
  snprintf(out, size, "<%llx.%x.%08x.%s@%s>", static_cast<unsigned long long>(ticks_now()), ++count,
           start_number(), mac, sender.domain);
}

// One mail as the callers hand it over; all texts stay theirs.
struct Outgoing {
  const char* recipient;
  const char* reply_to;
  const char* subject;
  const char* body;
  const char* attachment;
};

// The envelope and text of m but the Date line, composed once for every
// try: 1, or 0 with the last error set when no server would take it.
int compose(const Outgoing& m, SmtpMail* out) {
  if (!mail_address_ok(m.recipient)) return counters.last_error = kMailRcptFailed, 0;
  snprintf(out->to, sizeof out->to, "%s", m.recipient);
  Sender sender;
  pick_sender(&sender);
  snprintf(out->from, sizeof out->from, "%s@%s", sender.local, sender.domain);
  if (!mail_address_ok(out->from)) return counters.last_error = kMailFromFailed, 0;
  out->made = ticks_now();
  char id[kMessageIdSize];
  message_id(id, sizeof id, sender);
  MailText mail = {m.recipient, sender.local, sender.domain, m.subject, mail_signature(),
                   m.body, m.attachment, m.reply_to, id};
  size_t size = mail_compose_size(strlen(m.body), m.attachment != nullptr);
  out->text = static_cast<char*>(malloc(size));
  long length = out->text ? mail_compose(mail, out->text, size) : -1;
  if (length < 0) {
    free(out->text);
    out->text = nullptr;
    return counters.last_error = kMailNoMemory, 0;
  }
  out->length = static_cast<size_t>(length);
  return 1;
}

// A 5xx is the server's last word; anything else (4xx, no answer, a
// connection broken off) may pass. That includes a break after the final
// dot with no reply: without its 250 the server took no responsibility
// for the mail (RFC 5321 6.1), and a second copy, which carries the same
// Message-ID, is better than none.
Outcome verdict(const SmtpLink& link) { return link.last / 100 == 5 ? kFinal : kPassing; }

// The Date line goes first, made when the mail is sent: the clock may
// have been set since the mail was composed. Empty while it is not set.
int send_text(SmtpLink& link, const SmtpMail& m) {
  char date[kDateLineSize];
  size_t n = tick_strftime(date, sizeof date, m.made, "Date: %a, %d %b %Y %X %z (%Z)\r\n");
  return (n == 0 || send_bytes(link, date, n, kTextSendWait)) && send_bytes(link, m.text, m.length, kTextSendWait);
}

Outcome send_on_link(SmtpLink& link, const SmtpMail& m) {
  if (!open_link(link)) {
    counters.last_error = kMailConnectFailed;
    return verdict(link);
  }
  raise_state(kMailConnected);
  authenticate(link);
  if (!envelope(link, m)) return verdict(link);
  if (!send_text(link, m) || read_reply(link, kFinalDotWait) != 250) {
    counters.last_error = kMailSendFailed;
    return verdict(link);
  }
  ++counters.sent;
  raise_state(kMailWorking);
  return kSent;
}

Outcome send_mail(const SmtpMail& m) {
  while (link_busy) task_yield();
  SmtpLink link;
  link.server = pick_server();
  if (!link.server) {
    counters.last_error = kMailDnsFailed;
    // A name that does not resolve yet may later; no name at all will not.
    return named(param_values.nf_smtp_srv) || named(param_values.nf_pop3_srv) ? kPassing : kFinal;
  }
  raise_state(kMailDnsDone);
  link_busy = true;
  Outcome outcome = send_on_link(link, m);
  close_link(link);
  link_busy = false;
  return outcome;
}

// A recipient unfit for the envelope is not fit for the log either.
const char* loggable(const char* recipient) { return mail_address_ok(recipient) ? recipient : "(invalid address)"; }

void sender_task(intptr_t, intptr_t);

void wake_sender() {
  int id = task_find(kTaskName);
  if (id < 0) id = task_create(sender_task, kMailStackUnits, 0, 0, kTaskName);
  // Wakes it from a wait for a later mail; while it sends, the bit stays
  // pending for its next wait.
  if (id >= 0) task_post(id, EV_MAILBOX);
}

// The log names every mail that failed, and whether it waits for another
// try; the error shows on the mail status page.
void log_failure(const SmtpMail& m, bool kept) {
  printf("SMTP: mail to %s not sent: %s%s\n", loggable(m.to), mail_status_text(counters.last_error, 1),
         kept ? "; kept for another try" : "");
}

bool waits_for_clock(const SmtpMail& m) {
  bool coming = param_values.sntp && named(param_values.sntp_server) && !sntp_synced_tick();
  return coming && ticks_now() - m.waited < kClockWait;
}

// Told once a mail: a new one is due at the tick it began to wait.
void postpone_for_clock(SmtpMail* m) {
  if (m->due == m->waited) printf("SMTP: mail to %s waits for the time of day\n", m->to);
  smtp_queue_postpone(m, ticks_now() + kClockLook);
}

void try_mail(SmtpMail* m) {
  if (waits_for_clock(*m)) return postpone_for_clock(m);
  Outcome outcome = send_mail(*m);
  if (outcome == kSent && m->tries > 0) printf("SMTP: mail to %s sent at try %d\n", m->to, m->tries + 1);
  if (outcome == kPassing) return log_failure(*m, smtp_queue_keep(m));
  if (outcome == kFinal) log_failure(*m, false);
  smtp_queue_done(m);
}

// Sends the mails as they fall due; ends when none is left.
void sender_task(intptr_t, intptr_t) {
  for (Ticks wait; (wait = smtp_queue_wait()) >= 0;) {
    SmtpMail m;
    if (smtp_queue_take_due(&m)) try_mail(&m);
    else task_wait(EV_MAILBOX, wait);
  }
  task_exit();
}

// How a caller hands a mail over.
enum Handover {
  kQueued,  // to task "SMTP": no caller waits on a slow server
  kNow,     // sent by the caller, then kept for another try if it may pass
  kOnce,    // sent by the caller, never kept: it sends again by itself
};

// A mail that fails, even while the device is still starting (no address
// or name server yet), leaves its trace. One too large for the queue goes
// at once.
int send_or_log(const Outgoing& o, Handover how) {
  SmtpMail m;
  if (!compose(o, &m)) {
    log_failure(m, false);
    return 0;
  }
  if (how == kQueued && smtp_queue_add(&m)) {
    wake_sender();
    return 1;
  }
  Outcome outcome = send_mail(m);
  bool kept = outcome == kPassing && how == kNow && smtp_queue_keep(&m);
  if (kept) wake_sender();
  if (outcome != kSent) log_failure(m, kept);
  free(m.text);
  return outcome == kSent;
}

}  // namespace

int smtp_send_mail(const char* recipient, const char* subject, const char* body, const char* attachment_name) {
  return send_or_log({recipient, nullptr, subject ? subject : "", body ? body : "", attachment_name}, kQueued);
}

int smtp_send_mail_now(const char* recipient, const char* subject, const char* body) {
  return send_or_log({recipient, nullptr, subject ? subject : "", body ? body : "", nullptr}, kNow);
}

int smtp_send_mail_once(const char* recipient, const char* subject, const char* body, const char* attachment_name) {
  return send_or_log({recipient, nullptr, subject ? subject : "", body ? body : "", attachment_name}, kOnce);
}

int smtp_send_reply_mail(const char* recipient, const char* reply_to, const char* subject, const char* body) {
  return send_or_log({recipient, reply_to, subject ? subject : "", body ? body : "", nullptr}, kQueued);
}

void smtp_start() {
  static bool opened;
  if (opened) return;
  opened = true;
  if (smtp_queue_open() > 0) wake_sender();
}

SmtpCounters smtp_counters() { return {counters.state, counters.last_error, counters.sent, smtp_queue_count()}; }
