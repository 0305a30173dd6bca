// Task "EMail": polls the mailbox every nf_pop3_poll minutes or when woken,
// and ends with a restart once a mail changed the settings. The poll
// settings change without a restart, so the wait between polls follows
// them, and the task starts once they want polls, at the network start or
// later. The mail status block and the page counter text live here too.
#include "services/mail/mail_client.h"

#include <cstring>

#include "core/events.h"
#include "core/host_param.h"
#include "core/html.h"
#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "core/textbuf.h"
#include "core/ui_text_ids.h"
#include "print/port.h"
#include "print/port_config.h"
#include "services/mail/smtp.h"

MailClient mail_client;

namespace {

constexpr char kTaskName[] = "EMail";
constexpr Ticks kFirstPollDelay = 2000;
constexpr Ticks kTicksPerMinute = 6000;
constexpr int kStatusLabelWidth = 16;
constexpr int kStatusColumnWidth = 160;

int64_t now_seconds() { return (ticks_now() + 50) / 100; }

Ticks poll_interval() {
  int minutes = param_values.nf_pop3_poll > 0 ? param_values.nf_pop3_poll : 1;
  return static_cast<Ticks>(minutes) * kTicksPerMinute;
}

// Polls are wanted while POP3 is on with a server and access control is
// off (mail commands change settings, which access control keeps to the
// allowed hosts).
bool polls_wanted() {
  return param_values.nf_pop3 && host_is_set(&param_values.nf_pop3_srv) && !param_values.access_control;
}

// The wait after a poll of `mailbox` that ended at tick `polled`. Woken by
// a settings change, it takes them as they are then: a new interval counts
// from that poll (one already overdue runs now), another mailbox is polled
// at once, and while polls are not wanted none is due, asked for or not.
void wait_for_poll(Ticks polled, const char* mailbox) {
  for (;;) {
    Ticks left = 0;  // no limit
    if (polls_wanted()) {
      char named[kPop3MailboxSize];
      pop3_mailbox_name(named);
      if (strcmp(named, mailbox) != 0) return;
      Ticks due = polled + poll_interval();
      mail_client.next_poll = (due + 50) / 100;
      left = due - ticks_now();
      if (left <= 0) return;
    }
    uint32_t woke = task_wait(EV_MAIL_POLL | EV_SETTINGS_CHANGED, left);
    if ((woke & (EV_MAIL_POLL | EV_TIMEOUT)) && polls_wanted()) return;
  }
}

void email_task(intptr_t, intptr_t) {
  task_wait(EV_MAIL_POLL, kFirstPollDelay);
  for (;;) {
    char mailbox[kPop3MailboxSize];
    pop3_mailbox_name(mailbox);
    pop3_session();
    if (mail_client.stop) break;
    wait_for_poll(ticks_now(), mailbox);
  }
  mail_client.pop3_state = kMailClosed;
  request_shutdown(SHUTDOWN_RESTART_2);
  task_exit();
}

int seconds_to_poll() {
  int64_t left = mail_client.next_poll - now_seconds();
  return left > 0 ? static_cast<int>(left) : 0;
}

void html_row(TextBuf& out, int label, const char* value) {
  out.printf("<TR><TD>%s<TD>%s</TR>\n", ui_text(label), value);
}

// The cipher and protocol come from the peer's handshake: escaped.
void html_tls_row(TextBuf& out, int label, const char* info) {
  if (!*info) return;
  out.printf("<TR><TD>%s<TD>", ui_text(label));
  page_put_html(out, info);
  out.puts("</TR>\n");
}

void html_block(TextBuf& out) {
  static constexpr int kWidths[] = {kStatusColumnWidth, 0};
  SmtpCounters smtp = smtp_counters();
  out.puts("<BR>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
  html_table_head(out, kWidths);
  out.puts("\n");
  if (param_values.nf_pop3) {
    html_row(out, kTextPop3Status, mail_status_text(mail_client.pop3_state, 0));
    out.printf("<TR><TD>%s<TD>%d</TR>\n", ui_text(kTextMailsFetched), mail_client.fetched);
    html_row(out, kTextLastPop3Error, mail_status_text(mail_client.pop3_error, 0));
    html_tls_row(out, kTextPop3Tls, mail_client.pop3_tls);
    out.printf("<TR><TD>%s<TD>%d (%s)</TR>\n", ui_text(kTextNextCheck), seconds_to_poll(), ui_text(kTextNextCheckSeconds));
    out.puts("<TR><TD><TD></TR>\n");
  } else {
    html_row(out, kTextPop3Status, ui_text(kTextMailNotActive));
  }
  html_row(out, kTextSmtpStatus, mail_status_text(smtp.state, 0));
  out.printf("<TR><TD>%s<TD>%d</TR>\n", ui_text(kTextMailsSent), smtp.sent);
  html_row(out, kTextLastSmtpError, mail_status_text(smtp.last_error, 0));
  // The text table has no room for this label: English in every language.
  if (smtp.waiting) out.printf("<TR><TD>Mails waiting for another try<TD>%d</TR>\n", smtp.waiting);
  html_tls_row(out, kTextSmtpTls, mail_client.smtp_tls);
  out.puts("</tbody></TABLE>\n<HR>");
}

// "  LABEL" filled with blanks so the colons line up, then 5 blanks.
void text_label(TextBuf& out, const char* label) {
  int pad = kStatusLabelWidth - static_cast<int>(strlen(label));
  out.printf("  %s%*s:%5s", label, pad > 0 ? pad : 0, "", "");
}

void text_block(TextBuf& out) {
  SmtpCounters smtp = smtp_counters();
  out.puts("Mail\n");
  if (!param_values.nf_pop3) {
    out.puts("  not active\n\n");
    return;
  }
  text_label(out, "MAIL state");
  out.printf("%s\n", mail_status_text(mail_client.pop3_state, 1));
  text_label(out, "Emails popped");
  out.printf("%d\n", mail_client.fetched);
  text_label(out, "MAIL last error");
  out.printf("%s\n", mail_status_text(mail_client.pop3_error, 1));
  text_label(out, "Next pop in");
  out.printf("%d second(s)\n\n", seconds_to_poll());
  text_label(out, "SMTP state");
  out.printf("%s\n", mail_status_text(smtp.state, 1));
  text_label(out, "Replies sent");
  out.printf("%d\n", smtp.sent);
  text_label(out, "SMTP last error");
  out.printf("%s\n", mail_status_text(smtp.last_error, 1));
  if (smtp.waiting) {
    text_label(out, "Mails to retry");
    out.printf("%d\n", smtp.waiting);
  }
  out.puts("\n");
}

}  // namespace

void mail_raise_pop3_state(int state) {
  if (state > mail_client.pop3_state) mail_client.pop3_state = state;
}

int mail_start() {
  smtp_start();
  // A client stopped by a mail waits for the restart it asked for.
  if (!polls_wanted() || mail_client.stop || task_find(kTaskName) >= 0) return 1;
  mail_client.pop3_state = kMailInit;
  if (task_create(email_task, kMailStackUnits, 0, 0, kTaskName) < 0) {
    mail_client.pop3_error = kMailNoMemory;
    return 0;
  }
  return 1;
}

bool mail_poll_now(bool ask) {
  int task = polls_wanted() ? task_find(kTaskName) : -1;
  if (task >= 0 && ask) task_post(task, EV_MAIL_POLL);
  return task >= 0;
}

size_t mail_status_page(char* out, size_t size, int mode) {
  if (mode == 1 || size == 0) return 0;
  TextBuf text(out, size);
  if (mode == kMailStatusHtml) html_block(text);
  else text_block(text);
  return text.length();
}

size_t mail_pagecounter_text(char* out, size_t size, int port) {
  TextBuf text(out, size);
  text.printf("\r\nPrintserver: %s\r\nPort       : %s\r\nPrinter    : %s\r\nModel      : %s\r\n",
              param_values.sys_name ? param_values.sys_name : "", port_name(port), port_manufacturer(port),
              port_model(port));
  int pages = 0;
  if (print_hooks.page_counter(port, &pages)) text.printf("Pagecounter: %d\r\n", pages);
  else text.puts("Pagecounter is not available.\r\n");
  return text.length();
}
