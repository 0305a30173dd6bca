// The command processor: one retrieved mail, read through a MailSource,
// printed, streamed, applied or answered as its subject says.
#pragma once
#include "services/mail/mail_parse.h"

struct MailOutcome {
  int command = kMailCmdHelp;
  bool keep = false;    // leave it on the server for the next poll
  bool remove = false;  // delete it whatever the keep setting says
};

MailOutcome mail_process(MailSource& source, long size);

// The reply held back for the end of the POP3 session (a firmware
// update's), sent now.
void mail_send_held_reply();
