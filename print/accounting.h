// The accounting task "Accounting": job-history mails when enough jobs
// finished or a time passed, and page-counter mails when a printer printed
// enough pages or a time passed, to up to two recipients.
#pragma once
#include <cstdint>

#include "core/timer.h"

constexpr int kAccountingStackUnits = 1024;
constexpr Ticks kAccountingWaitTicks = 1000;
constexpr Ticks kTicksPerHour = 360000;

// Start the task (when the network is up): its id, or -1.
int accounting_start();
// The task's entry. It ends at once, or later at a check, when neither
// recipient has any accounting mail switched on.
void accounting_task(intptr_t, intptr_t);

// Send the jobs not yet accounted for recipient (0 or 1); they count as
// accounted only when the mail went out. 1 sent, 0 not.
int acct_send_history(int recipient);
// Send the page count of port to recipient: 1 sent (or nothing to send for
// a printer that keeps its own counters), 0 not.
int acct_send_pagecount(int recipient, int port, int pages);
