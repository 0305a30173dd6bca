// Jobs whose printer reports their end: after the last byte such a job
// stays processing until the printer ends it (printed, or canceled at the
// printer), or until the printer has said nothing of it for a while.
#include "core/timer.h"
#include "print/job.h"
#include "print/job_internal.h"
#include "print/port.h"
#include "print/prtnot.h"

namespace {

TimerNode quiet_timers[kJobCount];

void rearm(PrintJob* job);

// A printer that waits for its operator prints the job once it is helped:
// its silence meanwhile says nothing of the job.
bool printer_stopped(int port) { return port_attached(port) && (port_status(port) & ~kPrtWarnings) != 0; }

void quiet_expired(uint32_t, uint32_t slot, Ticks) {
  PrintJob* job = job_slot(static_cast<int>(slot));
  if (!job || job->at_printer != kAwaitingPrinterEnd) return;
  int port = job_port_of(job);
  if (!port_attached(port)) job->printer_word = kPrinterLost;
  if (job->printer_word != kPrinterLost && printer_stopped(port)) {
    job_set_stopped(job);
    rearm(job);
    return;
  }
  job_printer_settle(job);
}

void rearm(PrintJob* job) {
  int slot = job_slot_index(job);
  if (slot < 0) return;
  TimerNode& t = quiet_timers[slot];
  timer_remove(&t);
  t.callback = quiet_expired;
  t.arg = static_cast<uint32_t>(slot);
  timer_add(&t, kJobPrinterQuietTicks);
}

void disarm(const PrintJob* job) {
  int slot = job_slot_index(job);
  if (slot >= 0) timer_remove(&quiet_timers[slot]);
}

bool printer_ended(const PrintJob* job) {
  return job->printer_word == kPrinterEnded || job->printer_word == kPrinterCanceled;
}

}  // namespace

bool job_at_printer(const PrintJob* job) { return job->at_printer != kNotAtPrinter && job_is_active(job); }

// On file: after a restart the job waits on.
bool job_await_printer(PrintJob* job) {
  if (!job_at_printer(job) || printer_ended(job)) return false;
  job->at_printer = kAwaitingPrinterEnd;
  rearm(job);
  job_list_sync(1);
  return true;
}

void job_printer_wait_on(PrintJob* job) {
  job->at_printer = kAwaitingPrinterEnd;
  job_process(job);
  rearm(job);
}

namespace {

struct Settlement {
  int32_t state;
  int32_t reason;
};

// A job whose printer went away before it ended it is not known to have
// printed: aborted, never completed. One settled while its end is still
// awaited (the printer silent, or its record wanted for a new job) is
// completed as far as is known, and says that its end is unknown.
Settlement settlement(const PrintJob* job) {
  switch (job->printer_word) {
    case kPrinterCanceling:
    case kPrinterCanceled: return {JOB_CANCELED, kJobReasonNone};
    case kPrinterLost: return {JOB_ABORTED, kJobReasonAborted};
    case kPrinterEnded: return {JOB_COMPLETED, kJobReasonNone};
    default:
      return {JOB_COMPLETED, job->at_printer == kAwaitingPrinterEnd ? kJobReasonEndUnknown : kJobReasonNone};
  }
}

}  // namespace

void job_printer_settle(PrintJob* job) {
  Settlement s = settlement(job);
  if (job_is_active(job)) job->reason = s.reason;
  job->at_printer = kNotAtPrinter;
  disarm(job);
  job_finish(job, s.state);
  job_count_finished();
  job_list_sync(1);  // a crash must not lose the finished job
}

// The printer works on the job: stopped no more, and back if it was away.
void job_printer_heard(PrintJob* job) {
  if (!job || job->at_printer != kAwaitingPrinterEnd) return;
  if (job->printer_word == kPrinterLost) job->printer_word = kPrinterSaidNothing;
  job_process(job);
  rearm(job);
}

void job_printer_canceling(PrintJob* job) {
  if (!job || printer_ended(job)) return;
  job->printer_word = kPrinterCanceling;
  job_printer_heard(job);
}

void job_printer_ended(PrintJob* job, bool canceled) {
  if (!job || !job_is_active(job)) return;
  job->printer_word = canceled || job->printer_word == kPrinterCanceling ? kPrinterCanceled : kPrinterEnded;
  if (job->at_printer == kAwaitingPrinterEnd) job_printer_settle(job);
}

void job_printer_lost(PrintJob* job) {
  if (job && job_at_printer(job) && !printer_ended(job)) job->printer_word = kPrinterLost;
}

void job_printer_gone(int port) {
  for (int i = 0; i < kJobCount; ++i) {
    PrintJob* job = job_slot(i);
    if (job_at_printer(job) && job_port_of(job) == port) job_printer_lost(job);
  }
}

void job_printer_waits_reset() {
  for (TimerNode& t : quiet_timers) timer_remove(&t);
}
