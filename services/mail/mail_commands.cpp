// The mail command processor: reads one mail, runs the command of its
// subject (print, reply with a page, apply settings, take a firmware image)
// and answers the sender by mail.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/buffer.h"
#include "core/flash.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/secret.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/peripheral.h"
#include "print/port.h"
#include "services/job_receiver.h"
#include "services/mail/mail_client.h"
#include "services/mail/mail_process.h"
#include "services/mail/mail_texts.h"
#include "services/mail/smtp.h"
#include "services/servers/lpd.h"
#include "services/status/text_status.h"

namespace {

constexpr size_t kPageSize = 32000;
constexpr size_t kTextPartMax = 16384;  // the text part read for the password and settings
constexpr int32_t kChunk = 2048;        // decoded bytes per job buffer
constexpr Ticks kStreamWriteWait = 3000;  // a printer that takes nothing for 30 s ends the stream
constexpr size_t kReplySubjectSize = kMailTextMax + 8;
constexpr size_t kAttachmentNameSize = kProductTextMax + 48;
constexpr int kKeptMax = 8;
constexpr int kKeepTries = 10;  // polls a busy port may hold a mail back
constexpr Ticks kFlashWait = 50;
constexpr int kFlashWaitRounds = 6000;  // five minutes at most

struct Mail {
  explicit Mail(MailSource& source) : parser(source) {}
  MailParser parser;
  MailSubject subject;
  long size = 0;
  bool reply = false;       // answer with the outcome
  bool processed = true;    // the outcome to tell
  MailOutcome outcome;
  PrintJob* job = nullptr;
  char* text = nullptr;     // the first text part, when read
  size_t text_length = 0;
};

void reply_subject(const Mail& m, char (&subject)[kReplySubjectSize]) {
  snprintf(subject, sizeof subject, "Re: %s", m.parser.subject);
}

void send_reply(const Mail& m, const char* body, const char* attachment = nullptr) {
  char subject[kReplySubjectSize];
  reply_subject(m, subject);
  smtp_send_mail(m.parser.from, subject, body, attachment);
}

// The firmware reply goes after the session: its mail is deleted only at
// QUIT, and a written image restarts the device within seconds, so a slow
// mail server must not hold the QUIT back (the mail would stay and the
// update run again after the restart).
struct HeldReply {
  bool due;
  char to[kMailTextMax + 1];
  char subject[kReplySubjectSize];
  char body[kFirmwareReplySize];
};
HeldReply held;

void hold_reply(const Mail& m, const char* body) {
  held.due = true;
  snprintf(held.to, sizeof held.to, "%s", m.parser.from);
  reply_subject(m, held.subject);
  snprintf(held.body, sizeof held.body, "%s", body);
}

// The decoded first text part into m.text (cut at kTextPartMax): false
// when the mail has none or no memory is left.
bool read_first_text(Mail& m) {
  if (m.text) return true;
  while (m.parser.next_part()) {
    const MailPart& part = m.parser.part();
    if (part.content != kContentText || part.encoding == kEncodingUnknown) continue;
    m.text = static_cast<char*>(malloc(kTextPartMax + 1));
    if (!m.text) return false;
    uint8_t rest[256];
    long n;
    while ((n = m.parser.read(reinterpret_cast<uint8_t*>(m.text) + m.text_length, kTextPartMax - m.text_length,
                              false)) > 0) {
      m.text_length += static_cast<size_t>(n);
      if (m.text_length == kTextPartMax) {
        while (m.parser.read(rest, sizeof rest, false) > 0) {
        }
      }
    }
    m.text[m.text_length] = '\0';
    return true;
  }
  return false;
}

// Changes (settings, firmware) need the device password in the body's
// first line; so do the parameter texts and the queue clean-up. Without a
// device password the reads go on as before and changes are refused.
bool password_ok(Mail& m, bool change) {
  const char* password = param_values.passwd;
  if (!password || !*password) return !change;
  if (!read_first_text(m)) return false;
  const char* line = m.text;
  while (*line == '\n' || *line == ' ' || *line == '\t') ++line;
  const char* end = strchr(line, '\n');
  size_t n = 0;
  const char* value = mail_password_value(line, end ? static_cast<size_t>(end - line) : strlen(line), &n);
  return value && secret_equals(value, n, password);
}

void refuse_password(Mail& m) {
  send_reply(m, param_values.passwd && *param_values.passwd ? kMailPasswordReply : kMailNoPasswordReply);
  m.reply = false;
}

constexpr size_t kRefusedSize = 512;  // the names of refused settings a reply lists

// A "name = value" line split in place: false for a line passed over
// (shorter than five bytes, without '=' or with an empty value).
bool settings_pair(char* line, const char** name, const char** value) {
  char* eq = strchr(line, '=');
  if (strlen(line) < 5 || !eq) return false;
  char* name_end = line + strcspn(line, "= \t");
  char* from = eq + 1;
  from += strspn(from, " \t");
  char* end = from + strlen(from);
  while (end > from && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
  *end = '\0';
  *name_end = '\0';
  *name = line;
  *value = from;
  return *from && *line;
}

// The "name = value" lines up to one that begins with '.' or '-' (the
// signature), stored together, or none when a value is refused (its
// setting named in refused): the number stored, -1 when the store failed,
// -3 when a value was refused. The allowed hosts are not judged here: a
// mail has no sending host, and it comes over the device's own POP3
// connection, which the list never blocks.
int apply_settings(char* text, char* refused, size_t size) {
  ParamBatch batch;
  refused[0] = '\0';
  for (char* line = text; line && *line != '.' && *line != '-';) {
    char* next = strchr(line, '\n');
    if (next) *next++ = '\0';
    const char *name, *value;
    if (settings_pair(line, &name, &value) && batch.add(name, value) == -3) {
      size_t n = strlen(refused);
      snprintf(refused + n, size - n, "%s%s", n ? ", " : "", name);
    }
    line = next;
  }
  return refused[0] ? -3 : batch.commit();
}

void set_parameters(Mail& m) {
  if (!password_ok(m, true) || !read_first_text(m)) {
    refuse_password(m);
    return;
  }
  // Of a mail broken off part way nothing is applied (a part of a set of
  // settings may leave the device unreachable); it stays on the server
  // for the next poll.
  if (m.parser.failed()) {
    m.outcome.keep = true;
    return;
  }
  // The password line has no '=' and is passed over like any such line.
  char refused[kRefusedSize];
  int stored = apply_settings(m.text, refused, sizeof refused);
  if (stored > 0) mail_client.stop = true;
  m.processed = stored >= 0;
  m.reply = true;  // changes are always acknowledged
  if (!refused[0]) return;
  char body[kRefusedSize + 160];
  snprintf(body, sizeof body, "%s%s%s\r\n", kMailFailedReply, kMailRefusedSettings, refused);
  send_reply(m, body);
  m.reply = false;
}

// The job for a printing command, started on its port at the first part
// to print: false when it cannot start now (the mail is kept).
bool start_job(Mail& m) {
  if (m.job) return true;
  const char* from = m.parser.from;
  const char* at = strchr(from, '@');
  char user[kJobUserSize];
  snprintf(user, sizeof user, "%.*s", static_cast<int>(at ? at - from : static_cast<long>(strlen(from))), from);
  PrintJob* job = job_receive_take_from(m.subject.port, JOB_EMAIL, at ? at + 1 : "");
  if (!job) return false;
  job_set_user(job, user);
  job_set_name(job, m.parser.part().name[0] ? m.parser.part().name : m.parser.subject);
  if (!job_try_port(job, 0)) return false;
  m.job = job;
  return true;
}

void write_banner(Mail& m) {
  const LogicalPrinter& row = param_values.lp[m.subject.port];
  if (!row.banner) return;
  IoBuffer banner;
  build_banner(&banner, row.mode, m.parser.part().name, 0, m.parser.from, m.parser.date);
  if (banner.length > 0) job_write(m.job, &banner);
  else banner.release();
}

// The commands that take the text parts; the others take the attachments.
bool takes_text(int command) { return command == kMailCmdPrint || command == kMailCmdStream; }

// The commands that print or stream the mail.
bool prints(int command) { return command >= kMailCmdPrint && command <= kMailCmdStreamAttachment; }

// The text of a mail is printed once: of its alternative forms (plain
// text, HTML) the first, the plainest.
bool printable(int command, const MailPart& part) {
  if (part.encoding == kEncodingUnknown) return false;
  if (takes_text(command)) return part.content == kContentText && !part.later_alternative;
  return part.content == kContentApplication || part.content == kContentImage;
}

// The current part decoded in chunks, each handed to write (which owns it);
// false when write refused one. Its line ends stay CR LF, as they came: in
// a 7bit or 8bit attachment they are the file's own bytes.
template <typename Write>
bool decode_part(Mail& m, Write write) {
  for (;;) {
    IoBuffer chunk;
    if (!chunk.alloc(kChunk)) return false;
    long n = m.parser.read(chunk.cursor, static_cast<size_t>(kChunk), true);
    if (n <= 0) {
      chunk.release();
      return true;
    }
    chunk.length = static_cast<int32_t>(n);
    if (!write(&chunk)) return false;
  }
}

// Every part the command prints, decoded into the job; a printed text
// part ends with a form feed.
void print_parts(Mail& m) {
  bool text = takes_text(m.subject.command);
  bool any = false;
  while (m.parser.next_part()) {
    if (!printable(m.subject.command, m.parser.part())) continue;
    if (!start_job(m)) {
      m.outcome.keep = true;
      return;
    }
    write_banner(m);
    decode_part(m, [&](IoBuffer* chunk) { return job_write(m.job, chunk) != 0; });
    if (text) {
      IoBuffer feed;
      if (feed.alloc(1)) *feed.cursor = '\f', feed.length = 1, job_write(m.job, &feed);
    }
    any = true;
  }
  // A mail broken off part way (the server gone) never ends its job as if
  // it had come whole; it stays on the server for the next poll.
  if (m.parser.failed()) {
    m.outcome.keep = true;
    if (m.job) job_abort(m.job);
  }
  // A job the printer failed or an operator canceled was not printed: the
  // sender hears so.
  bool printed = m.job && job_end_completed(m.job);
  m.processed = any && printed && !m.parser.failed();
}

// Firmware from the first application part, through the flash device's
// image check (header, signature) like every other image path.
int firmware_from_parts(Mail& m) {
  while (m.parser.next_part()) {
    const MailPart& part = m.parser.part();
    if (part.content != kContentApplication || part.encoding == kEncodingUnknown) continue;
    int fd = flash_open(FLASH_IMAGE);
    if (fd < 0) return kFirmwareOpenFailed;
    uint8_t block[kChunk];
    long n;
    bool refused = false;
    while ((n = m.parser.read(block, sizeof block, true)) > 0) {
      if (!refused && flash_write(fd, block, static_cast<size_t>(n)) < 0) refused = true;
    }
    if (flash_close(fd) != 0 || refused || m.parser.failed()) return kFirmwareWrongId;
    for (int i = 0; i < kFlashWaitRounds && flash_writer_status() == FLASH_WRITING; ++i) task_wait(0, kFlashWait);
    return flash_writer_status() == FLASH_WRITTEN ? kFirmwareDone : kFirmwareSaveFailed;
  }
  return kFirmwareNoPart;
}

void update_firmware(Mail& m) {
  if (!password_ok(m, true)) {
    refuse_password(m);
    return;
  }
  int code = firmware_from_parts(m);
  char text[kFirmwareReplySize];
  mail_firmware_reply(text, sizeof text, code);
  hold_reply(m, text);
  m.reply = false;
  if (code == kFirmwareDone) mail_client.stop = true;
}

// The page of a reply command into a fresh buffer; its attachment name
// (job history) into name.
size_t build_page(const Mail& m, char* page, char* name, size_t name_size) {
  switch (m.subject.command) {
    case kMailCmdStatusPage:
      return spage_status(page, kPageSize, kLanguageText);
    case kMailCmdServicePage: {
      size_t n = 0;
      for (int s = 0; s < kServiceSections; ++s) n += spage_section(page + n, kPageSize - n, s);
      return n;
    }
    case kMailCmdGetHidden:
    case kMailCmdGetParameters:
      return static_cast<size_t>(
          params_export(page, kPageSize, m.subject.command == kMailCmdGetHidden ? 1 : 0, -1, nullptr));
    case kMailCmdJobHistory: {
      int last = 0;
      size_t n = job_history_page(page, kPageSize, 0, &last, -1);
      snprintf(name, name_size, "jobhistory_%s_lastId_%d.txt", product_params.default_name, last);
      return n;
    }
    default:
      return mail_pagecounter_text(page, kPageSize, lp_port_of(m.subject.port));
  }
}

void reply_with_page(Mail& m) {
  bool guarded = m.subject.command == kMailCmdGetHidden || m.subject.command == kMailCmdGetParameters;
  if (guarded && !password_ok(m, false)) {
    refuse_password(m);
    return;
  }
  char* page = static_cast<char*>(malloc(kPageSize));
  if (!page) {
    m.outcome.keep = true;
    return;
  }
  char name[kAttachmentNameSize] = {};
  size_t n = build_page(m, page, name, sizeof name);
  page[n < kPageSize ? n : kPageSize - 1] = '\0';
  send_reply(m, page, name[0] ? name : nullptr);
  free(page);
  m.reply = false;
}

bool too_big(Mail& m) {
  long limit = static_cast<long>(param_values.nf_pop3_limit) * 1024;
  if (limit == 0 || m.size <= limit) return false;
  char text[kMailTextMax];
  mail_size_reply(text, sizeof text, m.size, limit);
  send_reply(m, text);
  m.reply = false;
  return true;
}

// Every part the command names, decoded into the stream channel of the
// first printer port's device. The port monitor keeps the device in place
// meanwhile; a device that opens no such channel keeps the mail for the
// next poll.
void stream_parts(Mail& m) {
  SmallSemaphore& stack = port_monitor_lock();
  bool held = stack.acquire(0) != 0;
  PortChannel channel;
  int handle = held ? port_channel_open(&channel, 0, kOpenWrite, kServiceKernelStream) : -1;
  if (handle < 0) {
    if (held) stack.signal();
    m.outcome.keep = true;
    m.processed = false;
    return;
  }
  bool any = false, ok = true;
  while (ok && m.parser.next_part()) {
    if (!printable(m.subject.command, m.parser.part())) continue;
    any = true;
    ok = decode_part(m, [&](IoBuffer* chunk) {
      if (port_channel_write(channel, chunk, kStreamWriteWait)) return true;
      chunk->release();
      return false;
    });
  }
  port_channel_close(&channel);
  stack.signal();
  m.processed = any && ok && !m.parser.failed();
  if (m.parser.failed()) m.outcome.keep = true;  // broken off: it stays for the next poll
}

void run_command(Mail& m) {
  switch (m.subject.command) {
    case kMailCmdPrint:
    case kMailCmdPrintAttachment:
      if (!too_big(m)) print_parts(m);
      return;
    case kMailCmdStream:
    case kMailCmdStreamAttachment:
      if (!too_big(m)) stream_parts(m);
      return;
    case kMailCmdSetParameters:
      return set_parameters(m);
    case kMailCmdUpdate:
      return update_firmware(m);
    case kMailCmdReply:
      m.reply = false;
      return;
    case kMailCmdCleanQueue:
      if (password_ok(m, false)) mail_client.clean_queue = true;
      else refuse_password(m);
      return;
    case kMailCmdHelp:
      send_reply(m, kMailHelpText);
      m.reply = false;
      return;
    default:
      return reply_with_page(m);
  }
}

struct Kept {
  uint32_t identity;
  int tries;
};
Kept kept[kKeptMax];

uint32_t identity_of(const Mail& m) {
  uint32_t h = 2166136261u;
  for (const char* text : {m.parser.from, m.parser.date, m.parser.subject}) {
    for (const char* p = text; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  }
  return h ^ static_cast<uint32_t>(m.size);
}

// A mail held back again and again (the port never free) is given up
// after kKeepTries polls: deleted, with a reply.
void bound_keeping(Mail& m) {
  uint32_t id = identity_of(m);
  Kept* slot = nullptr;
  for (Kept& k : kept) {
    if (k.tries && k.identity == id) slot = &k;
  }
  if (!m.outcome.keep) {
    if (slot) *slot = Kept{};
    return;
  }
  if (!slot) {
    slot = &kept[0];
    for (Kept& k : kept) {
      if (k.tries < slot->tries) slot = &k;
    }
    *slot = Kept{id, 0};
  }
  if (++slot->tries < kKeepTries) return;
  *slot = Kept{};
  m.outcome.keep = false;
  m.outcome.remove = true;
  m.processed = false;
  m.reply = true;
}

}  // namespace

MailOutcome mail_process(MailSource& source, long size) {
  Mail m(source);
  m.size = size;
  if (!m.parser.read_header()) {
    m.outcome.keep = true;  // not read: the session ends, the mail stays
    return m.outcome;
  }
  ++mail_client.fetched;
  m.subject = mail_parse_subject(m.parser.subject_text, strlen(m.parser.subject_text));
  m.outcome.command = m.subject.command;
  m.reply = m.subject.ack;
  run_command(m);
  bound_keeping(m);
  // A print that did not come out whole is told to its sender, asked or not.
  if (prints(m.subject.command) && !m.processed) m.reply = true;
  if (m.reply && !m.outcome.keep) send_reply(m, m.processed ? kMailDoneReply : kMailFailedReply);
  free(m.text);
  return m.outcome;
}

void mail_send_held_reply() {
  if (!held.due) return;
  held.due = false;
  smtp_send_mail_now(held.to, held.subject, held.body);
}
