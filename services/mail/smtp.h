// The one way the device sends mail: an SMTP dialogue (EHLO, STARTTLS,
// AUTH LOGIN) with the configured server, a plain text mail or a multipart
// mail whose body travels as a Base64 attachment. Status-change, accounting
// and alert mails and the replies to mail commands all go through here.
#pragma once
#include <cstddef>

// Progress states and last errors of the POP3 and SMTP sides.
enum MailStatus : int {
  kMailOk = 0,
  kMailInit = 1,
  kMailDnsDone = 2,
  kMailConnected = 3,
  kMailContacted = 4,
  kMailLoggedIn = 5,
  kMailWorking = 6,
  kMailClosed = 7,
  kMailApopFailed = 8,
  kMailApopDigestFailed = 9,
  kMailConnectFailed = 10,
  kMailDataFailed = 11,
  kMailDeleteFailed = 12,
  kMailDnsFailed = 13,
  kMailListFailed = 14,
  kMailLoginFailed = 15,
  kMailNoMemory = 16,
  kMailFromFailed = 17,
  kMailAuthFailed = 18,
  kMailPopFailed = 19,
  kMailPasswordFailed = 20,
  kMailRcptFailed = 21,
  kMailRetrFailed = 22,
  kMailScanFailed = 23,
  kMailSendFailed = 24,
  kMailStatFailed = 25,
  kMailStatScanFailed = 26,
  kMailUserFailed = 27,
};

// Send one mail to recipient. With attachment_name the body goes as an
// inline Base64 attachment of that name. All texts stay the caller's.
// The mail waits in the queue for task "SMTP", so the caller never waits
// on a slow server; it is tried again while a failure may pass (a 4xx,
// no connection, no reply). 1 when it was queued (or, when too large for
// the queue, sent at once), else 0 with the SMTP last error set.
int smtp_send_mail(const char* recipient, const char* subject, const char* body,
                   const char* attachment_name);
// A plain text mail sent at once by the caller, kept for another try when
// that may pass: for a reply that should be out before the device
// restarts. 1 when the server accepted it.
int smtp_send_mail_now(const char* recipient, const char* subject, const char* body);
// Sent at once, never kept for another try: for a caller that sends again
// by itself with fresh content. 1 when the server accepted the mail.
int smtp_send_mail_once(const char* recipient, const char* subject, const char* body,
                        const char* attachment_name);
// A plain text mail whose answers go to reply_to (null or "": to the sender).
int smtp_send_reply_mail(const char* recipient, const char* reply_to, const char* subject, const char* body);

// Mails an earlier run of the daemon left waiting go out again.
void smtp_start();

// The SMTP side's progress, last error, count of mails sent and of mails
// waiting for another try.
struct SmtpCounters {
  int state;
  int last_error;
  int sent;
  int waiting;
};
SmtpCounters smtp_counters();

// The localized text of a status code ("Unknown" outside 0..27); plain
// gives the 8-bit form the text pages use.
const char* mail_status_text(int code, int plain);

// The signature mails end with: nf_smtp_sign when set, else the device's
// generated name, serial and address lines.
const char* mail_signature();
