// The job table: records, their life cycle and the state change reports.
#include "print/job.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "core/textbuf.h"
#include "print/job_internal.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_config.h"

PrintJob job_dummy;

namespace {

constexpr const char* kAnonymous = "anonymous";
constexpr const char* kAccountingTask = "Accounting";
constexpr int kUnaccountedMax = kJobCount - 1;  // beyond this a mail is due at once

Node head;
PrintJob slots[kJobCount];
int32_t next_id = 1;
int unaccounted[kJobRecipients];
JobEventSink sinks[kJobEventSinks];
char user_host_text[kJobUserSize + kJobHostSize];  // job_user_host
bool intake_closed = false;  // a shutdown is ending the jobs: none starts
constexpr Ticks kWindDownPollTicks = 10;

struct JobInit {
  JobInit() { head.init_head(); }
} job_init_list;

int32_t now_seconds() { return static_cast<int32_t>(ticks_now() / kTicksPerSecond); }

bool job_id_in_table(int32_t id) {
  for (const PrintJob& job : slots)
    if (job.id == id && job.state != JOB_FREE) return true;
  return false;
}

// Ids wrap after the largest; one still shown in the table is skipped (at
// most kJobCount of them), so no two jobs share an id.
int32_t job_new_id() {
  int32_t id = next_id;
  while (job_id_in_table(id)) id = job_id_after(id);
  next_id = job_id_after(id);
  return id;
}

void copy_text(char* to, size_t size, const char* from) { snprintf(to, size, "%s", from ? from : ""); }

// Each transition reports only a real change.
void job_move(PrintJob* job, int32_t state) {
  int32_t old = job->state;
  job->state = state;
  job_event(state, old, job->id);
}

void job_pend(PrintJob* job) {
  if (job->state == JOB_FREE || job->state == JOB_ALLOCATED || job->state == JOB_HELD) job_move(job, JOB_PENDING);
}

}  // namespace

void job_process(PrintJob* job) {
  if (job->state == JOB_PENDING) {
    job->processing = now_seconds();
    job_move(job, JOB_PROCESSING);
  } else if (job->state == JOB_STOPPED) {
    job_move(job, JOB_PROCESSING);
  }
}

namespace {

void job_stop(PrintJob* job) {
  if (job->state == JOB_PROCESSING) job_move(job, JOB_STOPPED);
}

}  // namespace

void job_finish(PrintJob* job, int32_t state) {
  if (job_is_final(job)) return;
  job->completed = now_seconds();
  job_move(job, state);
}

namespace {

void job_fail(PrintJob* job) {
  if (job_is_final(job)) return;
  job->reason = kJobReasonAborted;
  job_finish(job, JOB_ABORTED);
}

// Timer callback: the write has taken too long; show the job as stopped.
void job_stall_expired(uint32_t, uint32_t slot, Ticks) {
  PrintJob* job = job_slot(static_cast<int>(slot));
  if (job) job_stop(job);
}

// A call that may wait for a printer that holds (the data, the wait until
// the printer has it all, the job's end block): past the stall time the
// job shows as stopped until the printer takes data again.
template <typename Call>
int job_watched(PrintJob* job, Call call) {
  JobStallWatch watch(job);
  return call();
}

void job_notify_owner(const PrintJob* job) {
  if (job->owner >= 0) task_post(job->owner, EV_ABORT);
}

}  // namespace

void job_count_finished() {
  int accounting = task_find(kAccountingTask);
  if (accounting < 0) return;
  for (int r = 0; r < kJobRecipients; ++r) {
    ++unaccounted[r];
    int threshold = r == 0 ? param_values.nf_mAccHistCnt1 : param_values.nf_mAccHistCnt2;
    if ((threshold > 0 && unaccounted[r] >= threshold) || unaccounted[r] > kUnaccountedMax) {
      task_post(accounting, EV_JOB_COUNTED);
    }
  }
}

JobStallWatch::JobStallWatch(PrintJob* job) {
  stall_.callback = job_stall_expired;
  int slot = job_slot_index(job);
  stall_.arg = static_cast<uint32_t>(slot);
  if (slot >= 0) timer_add(&stall_, kJobStallTicks);
}

JobStallWatch::~JobStallWatch() { timer_remove(&stall_); }

Node* job_list_head() { return &head; }

PrintJob* job_slot(int index) { return index >= 0 && index < kJobCount ? &slots[index] : nullptr; }

void job_clear_finished() {
  for (PrintJob& job : slots)
    if (job_is_final(&job)) job_reset(&job);
  job_list_sync(1);
}

int job_slot_index(const PrintJob* job) {
  return job >= slots && job < slots + kJobCount ? static_cast<int>(job - slots) : -1;
}

void job_counters_reset() {
  for (int& n : unaccounted) n = 0;
}

void job_count_unaccounted(const PrintJob* job) {
  for (int r = 0; r < kJobRecipients; ++r)
    if (!job->accounted[r]) ++unaccounted[r];
}

void job_set_next_id(int32_t id) { next_id = id > 0 ? id : 1; }

int32_t job_id_after(int32_t id) { return id > 0 && id < INT32_MAX ? id + 1 : 1; }

int job_unaccounted(int recipient) {
  return recipient >= 0 && recipient < kJobRecipients ? unaccounted[recipient] : 0;
}

void job_unaccounted_taken(int recipient) {
  if (unaccounted[recipient] > 0) --unaccounted[recipient];
}

int job_is_active(const PrintJob* job) { return job->state >= JOB_ALLOCATED && job->state <= JOB_STOPPED; }
int job_is_final(const PrintJob* job) { return job->state >= JOB_CANCELED; }

int job_event_subscribe(JobEventSink sink) {
  for (JobEventSink& s : sinks) {
    if (!s) {
      s = sink;
      return 1;
    }
  }
  return 0;
}

void job_event(int new_state, int old_state, int id) {
  if (new_state == old_state) return;
  for (JobEventSink s : sinks)
    if (s) s(static_cast<uint32_t>(id), static_cast<uint32_t>(new_state));
}

namespace {

PrintJob* job_take_oldest(bool (*fits)(const PrintJob*)) {
  for (Node* n = head.prev; n != &head; n = n->prev) {
    auto* job = static_cast<PrintJob*>(n->data);
    if (fits(job)) return job;
  }
  return nullptr;
}

bool job_reusable(const PrintJob* job) { return job->state == JOB_FREE || job_is_final(job); }
bool job_only_waits(const PrintJob* job) { return job->at_printer == kAwaitingPrinterEnd; }

}  // namespace

// A full table ends the oldest job that only waits for its printer's word:
// its data is at the printer, its record is wanted for a new one; its end
// stays unknown.
PrintJob* job_take() {
  PrintJob* job = job_take_oldest(job_reusable);
  if (!job && (job = job_take_oldest(job_only_waits))) job_printer_settle(job);
  if (!job) return &job_dummy;
  job->link.unlink();
  return job;
}

// A record in use is marked allocated until it starts, so no other
// receiver can take it meanwhile.
void job_init(PrintJob* job, int lp) {
  job->link.unlink();
  job->lp = lp;
  job_reset(job);
  if (job == &job_dummy) return;
  job->state = JOB_ALLOCATED;
  Node::insert_before(head.next, &job->link, job);
}

void job_reset(PrintJob* job) {
  job->state = JOB_FREE;
  job->reason = 0;
  job->id = 0;
  job->uri[0] = job->name[0] = job->host[0] = '\0';
  copy_text(job->user, sizeof job->user, kAnonymous);
  job->created = job->processing = job->completed = -1;
  job->bytes = 0;
  job->pages = 0;
  job->protocol = kJobProtocolDefault;
  job->owner = -1;
  job->direct = 0;
  job->at_printer = kNotAtPrinter;
  job->printer_word = kPrinterSaidNothing;
  job->peer_id = -1;
  memset(job->sender, 0, sizeof job->sender);
  job->accounted[0] = job->accounted[1] = 0;
}

// Texts from the network: every reader (IPP, SNMP, the pages, the history
// mail) takes them as UTF-8 and as one line.
void job_set_name(PrintJob* job, const char* name) { copy_utf8_printable(job->name, name, sizeof job->name); }
void job_set_host(PrintJob* job, const char* host) { copy_utf8_printable(job->host, host, sizeof job->host); }
void job_set_user(PrintJob* job, const char* user) { copy_utf8_printable(job->user, user, sizeof job->user); }

const char* job_user_host(const PrintJob* job) {
  if (job->user[0]) {
    snprintf(user_host_text, sizeof user_host_text, "%s@%s", job->user, job->host);
  } else {
    snprintf(user_host_text, sizeof user_host_text, "%s", job->host);
  }
  return user_host_text;
}

namespace {

bool job_unlisted(const PrintJob* job) { return job->state == JOB_FREE || job->state == JOB_ALLOCATED; }

// The job takes its id and shows as pending. On file from then on: after a
// crash the job shows as aborted and its id is not given again.
void job_enter(PrintJob* job, uint32_t flags) {
  job->direct = (flags & kLpDirect) ? 1 : 0;
  job->id = job_new_id();
  job->created = now_seconds();
  job_pend(job);
  job->bytes = 0;
  job_list_sync(1);
}

}  // namespace

void job_queue(PrintJob* job, uint32_t flags) {
  if (job != &job_dummy && !intake_closed && job_unlisted(job)) job_enter(job, flags);
}

// The binary PostScript bits are added on every try, so a job that had to
// wait for its port keeps its protocol.
int job_start(PrintJob* job, uint32_t flags) {
  if (job == &job_dummy || intake_closed) return 0;
  bool first = job_unlisted(job);
  if (!first && job->state != JOB_PENDING) return 0;
  bool direct = first ? (flags & kLpDirect) != 0 : job->direct != 0;
  if (!direct && job->lp >= 0 && job->lp < kLogicalPrinters && param_values.lp[job->lp].binary_ps) {
    flags |= kLpBinaryPs;
  }
  if (first) {
    if (lp_open(job->lp, flags | kLpProbe, kNoJobId) < 0) return 0;
    job_enter(job, flags);
  }
  if (lp_open(job->lp, flags, job->id) < 0) return 0;
  job->owner = task_self();
  return 1;
}

namespace {

// The port a direct job writes to itself, the logical printer's session
// the others.
int write_to_port(PrintJob* job, IoBuffer* buffer, bool last) {
  if (job->direct) return port_write(job->lp, buffer);
  if (task_poll(EV_ABORT)) return 0;
  return last ? lp_write_last(job->lp, buffer) : lp_write(job->lp, buffer);
}

int write_to_job(PrintJob* job, IoBuffer* buffer, bool last) {
  job_process(job);
  int32_t length = buffer->length;
  if (job->state != JOB_PROCESSING) {
    buffer->release();  // canceled or aborted: a pumped receiver drains its input
    return job->direct ? 0 : 1;
  }
  int ok = job_watched(job, [&] { return write_to_port(job, buffer, last); });
  if (!ok) {
    buffer->release();
    job_fail(job);
    return 0;
  }
  job->bytes += static_cast<uint64_t>(length);
  return 1;
}

}  // namespace

int job_write(PrintJob* job, IoBuffer* buffer) { return write_to_job(job, buffer, false); }
int job_write_last(PrintJob* job, IoBuffer* buffer) { return write_to_job(job, buffer, true); }

int job_account_bytes(PrintJob* job, int64_t count, int ok) {
  job_process(job);
  if (job->state != JOB_PROCESSING) return 1;
  if (!ok) {
    job_fail(job);
    return 0;
  }
  job->bytes += static_cast<uint64_t>(count);
  return 1;
}

namespace {

bool is_live(const PrintJob* job) { return job != &job_dummy && job->state != JOB_FREE && job->state != JOB_ALLOCATED; }

// Only a job that opened its port session acts on one; another job may
// hold it.
bool holds_session(const PrintJob* job) { return is_live(job) && job->owner >= 0; }

}  // namespace

void job_close_port(PrintJob* job) {
  if (!holds_session(job)) return;
  if (job->state == JOB_CANCELED || job->state == JOB_ABORTED) job_notify_owner(job);
  bool reports = lp_reports_end(job->lp, job->direct);
  int whole = job_watched(job, [job] { return lp_close(job->lp, job->direct); });
  task_poll(EV_ABORT);
  job->owner = -1;
  // Sent to the port but lost by the printer: the job did not print.
  if (!whole) job_fail(job);
  if (reports && job_is_active(job)) {
    job_process(job);  // the printer took it all, however long it held
    job->at_printer = kDataAtPrinter;
  }
}

int job_data_taken(PrintJob* job) {
  if (!holds_session(job)) return 0;
  int taken = job_watched(job, [job] { return lp_data_taken(job->lp, job->direct); });
  if (taken && job->state == JOB_STOPPED) job_process(job);  // the printer took it after all
  return taken;
}

void job_end(PrintJob* job) {
  if (!is_live(job)) return;
  job_close_port(job);
  task_poll(EV_ABORT);  // a cancel's wake-up is spent with the job
  if (job_await_printer(job)) return;
  job_printer_settle(job);
}

void job_cancel(PrintJob* job, int32_t reason) {
  if (job_is_final(job) || job_at_printer(job)) return;
  job->reason = reason;
  job_notify_owner(job);
  job_finish(job, JOB_CANCELED);
}

void job_abort(PrintJob* job) {
  if (job_is_final(job)) return;
  job_notify_owner(job);
  job_finish(job, JOB_ABORTED);
}

void job_set_stopped(PrintJob* job) { job_stop(job); }

namespace {

// Only records of the table count: one never loaded or given back is none.
bool waits_for_port(const PrintJob* job) {
  return job->link.linked() && (job->state == JOB_PENDING || job->state == JOB_HELD) && job->owner < 0;
}

bool holds_port(const PrintJob& job) { return job.link.linked() && job.state >= JOB_PENDING && job.owner >= 0; }

// Aborted as a crash would leave it, its receiver woken to tell its sender.
void job_abort_by_system(PrintJob* job) {
  if (job_is_final(job)) return;
  job_notify_owner(job);
  job_fail(job);
}

bool any_holds_port() {
  for (const PrintJob& job : slots)
    if (holds_port(job)) return true;
  return false;
}

// Until each task is gone (its slot free) or the limit passed.
void wait_tasks_end(const int* tasks, int count, Ticks limit) {
  Ticks until = ticks_now() + limit;
  for (int i = 0; i < count && ticks_now() < until; ++i) {
    while (task_slot(tasks[i]) && task_slot(tasks[i])->state != TASK_FREE && ticks_now() < until) {
      task_wait(0, kWindDownPollTicks);
    }
  }
}

}  // namespace

bool job_intake_closed() { return intake_closed; }
void job_intake_open() { intake_closed = false; }

void job_wind_down() {
  intake_closed = true;
  for (PrintJob& job : slots)
    if (waits_for_port(&job)) job_abort_by_system(&job);
  task_broadcast(EV_PORT_FREED);  // the receivers that wait for a port give up now
  Ticks until = ticks_now() + kJobWindDownTicks;
  while (any_holds_port() && ticks_now() < until) task_wait(0, kWindDownPollTicks);
  int receivers[kJobCount];
  int count = 0;
  for (PrintJob& job : slots) {
    if (!holds_port(job)) continue;
    receivers[count++] = job.owner;
    job_abort_by_system(&job);
  }
  // Jobs that only wait for their printers' ends stay so on file: the next
  // run waits on for them.
  job_list_sync(1);  // a crash now must not show them completed
  wait_tasks_end(receivers, count, kJobTellTicks);
}

void job_free(PrintJob* job) {
  job->state = JOB_FREE;
  job->link.unlink();
}

void job_release(PrintJob* job) {
  if (job == &job_dummy || job->link.linked()) return;
  head.append(&job->link, job);
}

void job_withdraw(PrintJob* job) {
  bool listed = job != &job_dummy && job->state == JOB_PENDING;
  if (listed) job_event(JOB_CANCELED, JOB_PENDING, job->id);
  job_free(job);
  job_release(job);
  if (listed) job_list_sync(1);
}

PrintJob* job_find(int id) {
  for (Node* n = head.next; n != &head; n = n->next) {
    auto* job = static_cast<PrintJob*>(n->data);
    if (job->state >= JOB_PENDING && job->id == id) return job;
  }
  return nullptr;
}

PrintJob* job_older(const PrintJob* job) {
  Node* n = job ? job->link.next : head.next;
  return n && n != &head ? static_cast<PrintJob*>(n->data) : nullptr;
}

int job_port_of(const PrintJob* job) {
  if (job->direct) return job->lp;
  return lp_port_of(job->lp);
}
