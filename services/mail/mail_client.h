// The mail client: task "EMail" polls a POP3 mailbox, prints the mails and
// attachments sent to it, and answers the commands in their subject lines
// by mail. Its progress shows in the mail status block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/mail/mail_connection.h"

constexpr int kMailStackUnits = 1024;
constexpr uint16_t kPop3DefaultPort = 110;

// A mail deleted in a POP3 session, known by its unique id (UIDL) until a
// session's QUIT answered +OK says the server removed it.
constexpr size_t kPop3UidMax = 70;  // 1 to 70 visible characters
constexpr int kPop3HandledMax = 128;
constexpr size_t kPop3MailboxSize = 320;
struct Pop3Handled {
  char uid[kPop3UidMax + 1];
  bool now;  // deleted in the running session
};

struct MailClient {
  int pop3_state = 1;     // MailStatus: only rises within a run
  int pop3_error = 0;     // MailStatus of the last failure
  int fetched = 0;        // mails taken from the mailbox
  int64_t next_poll = 0;  // second (ticks / 100) of the next poll
  bool stop = false;      // a mail changed the settings: end and restart
  bool clean_queue = false;
  char pop3_tls[kMailTlsInfoSize] = "";  // the last TLS session's cipher and protocol
  char smtp_tls[kMailTlsInfoSize] = "";
  Pop3Handled handled[kPop3HandledMax] = {};  // a ring, the oldest overwritten
  int handled_next = 0;
  char handled_mailbox[kPop3MailboxSize] = "";  // whose ids they are: server, port, user
};
extern MailClient mail_client;

void mail_raise_pop3_state(int state);

// The SMTP side's queue left by an earlier run; task "EMail", when POP3 is
// on with a server and access control off: 1 when it runs (or need not),
// 0 when it could not be made. Called at the network start and again after
// settings changed, it starts the task once it is wanted; a task that
// stopped for a restart is not started again.
int mail_start();
// Whether a poll asked for now runs (polls wanted and task "EMail" up);
// with `ask`, it is asked for.
bool mail_poll_now(bool ask);

// One poll of the mailbox: 1 when every step went well.
int pop3_session();
// The mailbox the settings name now: server, port and user.
void pop3_mailbox_name(char (&out)[kPop3MailboxSize]);

// The mail status block: mode kMailStatusHtml, 1 nothing, else text. The
// length written (at most size - 1, terminated).
constexpr int kMailStatusHtml = 2;
constexpr size_t kMailStatusBlockSize = 2048;
size_t mail_status_page(char* out, size_t size, int mode);

// The page counter text of a printer port (mail replies, accounting).
size_t mail_pagecounter_text(char* out, size_t size, int port);
