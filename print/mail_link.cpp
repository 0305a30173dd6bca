// The printing core's way to the mail side.
#include "print/mail_link.h"

MailLink mail_link;

int mail_send(const char* recipient, const char* subject, const char* body, const char* attachment_name) {
  return mail_link.send ? mail_link.send(recipient, subject, body, attachment_name) : 0;
}
