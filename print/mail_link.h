// The mail side as the printing core calls it: one sender, and the task
// that writes a status-change mail. The mail units fill these in when they
// start; until then a send fails as a refused mail does and no status mail
// task is started.
#pragma once
#include "core/kernel.h"

// Send one mail, the body as an attachment of that name when one is given:
// 1 when the server took it, else 0. A failed mail is not kept for another
// try: the caller sends again with fresh content.
using MailSend = int (*)(const char* recipient, const char* subject, const char* body,
                         const char* attachment_name);

struct MailLink {
  MailSend send = nullptr;
  // Entry of task "mail" (arguments: port index, new status word).
  TaskEntry status_task = nullptr;
};
extern MailLink mail_link;

// Through the sender; 0 while there is none.
int mail_send(const char* recipient, const char* subject, const char* body, const char* attachment_name);
