// The POP3 mailbox poll's limits drawn from what the server says.
#pragma once

// The bytes a RETR answer may take for a mail that LIST gave as size bytes:
// twice the size (dot-stuffing and line ends at most double it) and room
// for the answer's ends. A size too large for that gives the largest budget.
long pop3_retr_budget(long size);
