// Jobs whose printer reports their end: after the last byte such a job
// stays processing until the printer ends it (printed, or canceled at the
// printer), or until the printer has said nothing of it for a while.
#include "core/timer.h"
#include "print/job.h"
#include "print/job_internal.h"

namespace {

TimerNode quiet_timers[kJobCount];

void quiet_expired(uint32_t, uint32_t slot, Ticks) {
  PrintJob* job = job_slot(static_cast<int>(slot));
  if (job && job->at_printer == kAwaitingPrinterEnd) job_printer_settle(job);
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

bool job_await_printer(PrintJob* job) {
  if (!job_at_printer(job) || printer_ended(job)) return false;
  job->at_printer = kAwaitingPrinterEnd;
  rearm(job);
  return true;
}

void job_printer_settle(PrintJob* job) {
  bool canceled = job->printer_word == kPrinterCanceled || job->printer_word == kPrinterCanceling;
  if (canceled && job_is_active(job)) job->reason = kJobReasonNone;  // canceled at the printer
  job->at_printer = kNotAtPrinter;
  disarm(job);
  job_finish(job, canceled ? JOB_CANCELED : JOB_COMPLETED);
  job_count_finished();
  job_list_sync(1);  // a crash must not lose the finished job
}

void job_printer_heard(PrintJob* job) {
  if (job && job->at_printer == kAwaitingPrinterEnd) rearm(job);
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

void job_printer_waits_reset() {
  for (TimerNode& t : quiet_timers) timer_remove(&t);
}
