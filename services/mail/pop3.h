// The POP3 mailbox poll's limits drawn from what the server says.
#pragma once
#include <cstdint>

#include "core/timer.h"

// The bytes a RETR answer may take for a mail that LIST gave as size bytes:
// twice the size (dot-stuffing and line ends at most double it) and room
// for the answer's ends. A size too large for that gives the largest budget.
long pop3_retr_budget(long size);

// How long the client may have waited for one answer that has brought
// bytes so far: a floor of two minutes, and a second more for every 256
// bytes. A server behind a link as slow as an old modem's stays far inside
// it; one that trickles its answer, each byte within the minute a single
// read may wait, falls behind within minutes. With the RETR budget this bounds the time a
// mail holds the task, and the printer with its job, by its listed size.
Ticks pop3_answer_allowance(int64_t bytes);
