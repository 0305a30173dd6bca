// Accounting mails: which are due, and their subjects, texts and names.
#include "print/accounting.h"

#include <cstdio>
#include <cstdlib>

#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/textbuf.h"
#include "core/ui_text_ids.h"
#include "print/job.h"
#include "print/mail_link.h"
#include "print/port.h"
#include "print/velm_tables.h"

namespace {

// Runs a task that decides when a recipient is due a job history or page counter mail, and
// composes those mails. Each round switch_on reads the settings, the task waits, and check_history
// and check_pages then compare clocks and counts with AcctState. That state lives on the task's
// stack and is lost when the task ends. Once started, its clocks and page marks move on only after
// a send function has returned nonzero. The send functions do not touch AcctState themselves, so
// calling them directly shifts no due time.
constexpr const char* kTaskName = "Accounting";
constexpr size_t kHistorySize = 32000;
constexpr size_t kPageTextSize = 2048;
constexpr size_t kSubjectSize = 512;

// A recipient's settings.
struct Recipient {
  bool enabled;
  const char* address;
  bool history;
  uint16_t history_hours;
  uint16_t history_jobs;
};

Recipient recipient(int r) {
  const ParamValues& v = param_values;
  const char* address = r == 0 ? v.nf_mail_addr1 : v.nf_mail_addr2;
  // A recipient with a null or empty address counts as off, whatever its switch says. Any r other
  // than 0 selects the second recipient.
  bool enabled = (r == 0 ? v.nf_mail_pr1 : v.nf_mail_pr2) && address && *address;
  if (r == 0) return {enabled, address, v.nf_mAccHist1 != 0, v.nf_mAccHistTime1, v.nf_mAccHistCnt1};
  return {enabled, address, v.nf_mAccHist2 != 0, v.nf_mAccHistTime2, v.nf_mAccHistCnt2};
}

// A port's page-count settings for a recipient.
struct PortCount {
  bool on;
  uint16_t hours;
  uint16_t pages;
  uint16_t index;
};

PortCount port_count(int r, int port) {
  const PortNotify& nf = param_values.nf[port];
  if (r == 0) return {nf.mAccPCnt1 != 0, nf.mAccPCntTime1, nf.mAccPCntCnt1, nf.mAccPCntIdx1};
  return {nf.mAccPCnt2 != 0, nf.mAccPCntTime2, nf.mAccPCntCnt2, nf.mAccPCntIdx2};
}

struct AcctState {
  bool history_on[kAcctRecipients];
  bool pages_on[kAcctRecipients];
  Ticks history_last[kAcctRecipients];
  Ticks pages_last[kAcctRecipients][kPortCount];
  int pages_at_mail[kAcctRecipients][kPortCount];
};

// Which mails are on; 0 when none is for either recipient.
int switch_on(AcctState* st) {
  int any = 0;
  for (int r = 0; r < kAcctRecipients; ++r) {
    Recipient rc = recipient(r);
    // With both hours and jobs at 0 a history mail could never come due, so it does not keep the
    // task running.
    st->history_on[r] = rc.enabled && rc.history && (rc.history_hours || rc.history_jobs);
    // Cleared each round because the loop below only sets it; one port with a usable limit is
    // enough.
    st->pages_on[r] = false;
    for (int port = 0; port < printer_port_count() && rc.enabled; ++port) {
      PortCount pc = port_count(r, port);
      if (pc.on && (pc.pages || pc.hours)) st->pages_on[r] = true;
    }
    any |= st->history_on[r] || st->pages_on[r];
  }
  return any;
}

bool interval_passed(Ticks last, uint16_t hours) {
  // Zero hours turns the interval off. With 24 hours, a mail is due once more than 24 *
  // kTicksPerHour ticks have passed; exactly that many is still too early.
  return hours != 0 && ticks_now() - last > static_cast<Ticks>(hours) * kTicksPerHour;
}

void report_failure(const char* what, int r) { fprintf(stderr, "%s: %s mail for recipient %d not sent\n", kTaskName, what, r); }

void check_history(AcctState* st, int r) {
  Recipient rc = recipient(r);
  bool due = interval_passed(st->history_last[r], rc.history_hours) ||
             (rc.history_jobs != 0 && job_unaccounted(r) >= rc.history_jobs);
  if (!due) return;
  if (acct_send_history(r)) {
    // The clock restarts only after success, so a mail that failed on its interval stays due in
    // the next round.
    st->history_last[r] = ticks_now();
  } else {
    report_failure("job history", r);
  }
}

// A printer with its own services counts in its own counter table (the
// row the recipient chose, as mirrored from the printer); any other has
// the printer MIB's counter. 1 and the count, or 0 when there is none.
int pages_of(int port, int index, int* pages) {
  if (!port_has_own_services(port)) return print_hooks.page_counter(port, pages);
  const VelmCounter* c = velm_counter(index);
  if (!c) return 0;
  *pages = static_cast<int>(c->counter);
  return 1;
}

void check_pages(AcctState* st, int r, int port) {
  PortCount pc = port_count(r, port);
  if (!pc.on || (port_status(port) & kStatusNoSelect)) return;
  int pages = 0;
  if (!pages_of(port, pc.index, &pages)) return;
  // An interval mail restarts the clock but leaves the page mark, so pages keep adding up toward
  // the page limit.
  if (interval_passed(st->pages_last[r][port], pc.hours)) {
    if (!acct_send_pagecount(r, port, pages)) {
      report_failure("page counter", r);
      return;
    }
    st->pages_last[r][port] = ticks_now();
  }
  // With a limit of 500 and the mark at 1000, a count of 1499 sends nothing and 1520 does. The
  // mark then becomes 1520, so the next such mail is due at 2020.
  if (pc.pages != 0 && pages - st->pages_at_mail[r][port] >= pc.pages) {
    if (!acct_send_pagecount(r, port, pages)) {
      report_failure("page counter", r);
      return;
    }
    st->pages_last[r][port] = ticks_now();
    st->pages_at_mail[r][port] = pages;
  }
}

void page_counter_text(TextBuf& out, int port, int pages) {
  const char* sys_name = param_values.sys_name ? param_values.sys_name : "";
  out.printf("\r\nPrintserver: %s\r\nPort       : %s\r\nPrinter    : %s\r\nModel      : %s\r\n", sys_name,
             port_name(port), port_manufacturer(port), port_model(port));
  out.printf("Pagecounter: %d\r\n", pages);
}

}  // namespace

int accounting_start() { return task_create(accounting_task, kAccountingStackUnits, 0, 0, kTaskName); }

void accounting_task(intptr_t, intptr_t) {
  AcctState st = {};
  Ticks now = ticks_now();
  for (int r = 0; r < kAcctRecipients; ++r) {
    // Starting the clocks at the present time lets a full interval pass before the first timed
    // mail.
    st.history_last[r] = now;
    for (Ticks& t : st.pages_last[r]) t = now;
  }
  // The on flags are taken before the wait, but the checks read the limits again after it, so a
  // limit changed meanwhile already counts. With no mail on, the loop ends and so does the task.
  while (switch_on(&st)) {
    // The wait is limited in time so that hour intervals are also checked while no jobs are being
    // counted.
    task_wait(EV_JOB_COUNTED, kAccountingWaitTicks);
    for (int r = 0; r < kAcctRecipients; ++r) {
      if (st.history_on[r]) check_history(&st, r);
      if (!st.pages_on[r]) continue;
      for (int port = 0; port < printer_port_count(); ++port) check_pages(&st, r, port);
    }
  }
  task_exit();
}

int acct_send_history(int r) {
  if (r < 0 || r >= kAcctRecipients) return 0;
  char* text = static_cast<char*>(malloc(kHistorySize));
  if (!text) return 0;
  int jobs = job_unaccounted(r);
  int last = 0;
  JobIdList listed;
  job_history_page(text, kHistorySize, 0, &last, r, &listed);
  const char* name = product_params.default_name;
  char subject[kSubjectSize];
  char attachment[kSubjectSize];
  snprintf(subject, sizeof subject, "%s:%s jobs:%d Rcpt:%d lastId:%d", ui_text(kTextJobHistoryReport), name, jobs, r, last);
  // For recipient 0 with 12 jobs, last id 57 and the name X this gives
  // jobhistory_X_0_jobs_12_lastId_57.txt.
  snprintf(attachment, sizeof attachment, "jobhistory_%s_%d_jobs_%d_lastId_%d.txt", name, r, jobs, last);
  int sent = mail_send(recipient(r).address, subject, text, attachment);
  // Only the jobs collected in listed are marked, and only after a successful send, so a failed
  // mail leaves them for the next one.
  if (sent) job_mark_accounted(r, listed);
  free(text);
  return sent;
}

int acct_send_pagecount(int r, int port, int pages) {
  if (r < 0 || r >= kAcctRecipients || port < 0 || port >= kPortCount) return 0;
  if (port_has_own_services(port)) return 1;
  char* text = static_cast<char*>(malloc(kPageTextSize));
  // Returns 0 as a failed send does, so check_pages keeps its clock and mark and tries again next
  // round.
  if (!text) return 0;
  TextBuf body(text, kPageTextSize);
  page_counter_text(body, port, pages);
  char subject[kSubjectSize];
  const char* sys_name = param_values.sys_name ? param_values.sys_name : "";
  snprintf(subject, sizeof subject, "%s %s@%s pages:%d", ui_text(kTextPageCounter), port_model(port), sys_name, pages);
  int sent = mail_send(recipient(r).address, subject, text, nullptr);
  free(text);
  return sent;
}
