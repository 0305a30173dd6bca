// The notification task "ippn": printer status changes and job state
// changes are queued, matched against every registered subscription, and
// each match goes out as a short plain-text mail. One task serves both
// queues; it runs only while events wait.
#include <cstdint>
#include <cstdio>

#include "core/events.h"
#include "core/kernel.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/prtnot.h"
#include "services/mail/smtp.h"
#include "services/servers/ipp_subscription.h"

namespace {

constexpr int kNotifyStackUnits = 2048;
constexpr size_t kSubjectSize = 256;
constexpr size_t kBodySize = 512;
constexpr char kTaskName[] = "ippn";

void ipp_notify_task(intptr_t, intptr_t);

// Drops status changes while nobody subscribes, so they start no task.
class IppPrinterNotifier : public PrtNotSubscription {
public:
  IppPrinterNotifier() : PrtNotSubscription(ipp_notify_task, kTaskName, kNotifyStackUnits) {}
  void notify(const PrtNotMessage& message) override {
    if (ipp_subscription_count() > 0) PrtNotSubscription::notify(message);
  }
};

IppPrinterNotifier notifier;

struct JobEvent {
  int id;
  int state;
};

// Job state changes waiting for the task; further ones are dropped.
struct JobEventRing {
  static constexpr int kSlots = 9;
  static constexpr int kMaxQueued = 8;
  JobEvent slots[kSlots] = {};
  int write = 0, read = 0, count = 0;

  void put(JobEvent e) {
    if (count >= kMaxQueued) return;
    slots[write] = e;
    write = (write + 1) % kSlots;
    ++count;
  }
  bool take(JobEvent* e) {
    if (count == 0) return false;
    *e = slots[read];
    read = (read + 1) % kSlots;
    --count;
    return true;
  }
};

JobEventRing job_events;

// The state each job was last told in (by id, in the slot of its id): a
// printer's stop or start tells the jobs it changes, and a job told
// stopped by its printer is not told so again when its data stalls too.
struct ToldState {
  int id;
  int state;
};
ToldState told[kJobCount];

ToldState& told_slot(int id) { return told[static_cast<unsigned>(id) % kJobCount]; }

// False when the job was told this state last.
bool tell(int id, int state) {
  ToldState& t = told_slot(id);
  if (t.id == id && t.state == state) return false;
  t = {id, state};
  return true;
}

// The notifier's task is the one task for both queues.
void wake_task() {
  if (notifier.task_id < 0) {
    notifier.task_id = task_create(ipp_notify_task, kNotifyStackUnits, 0, 0, kTaskName);
  }
  if (notifier.task_id >= 0) task_post_value(notifier.task_id, 0);
}

void on_job_event(uint32_t id, uint32_t state) {
  if (ipp_subscription_count() == 0) return;
  job_events.put({static_cast<int>(id), static_cast<int>(state)});
  wake_task();
}

// The subscription stays pinned while the mail goes out; whoever frees it
// meanwhile leaves the freeing to reap(). The subscriber's user data is
// where answers to the mail go.
void send_mail(IppSubscription* s) {
  if (s->scheme != kIppMailto || !s->recipient[0]) return;
  char subject[kSubjectSize];
  char body[kBodySize];
  s->mail_subject(subject, sizeof subject);
  s->mail_body(body, sizeof body);
  s->busy = 1;
  smtp_send_reply_mail(s->recipient, s->user_data, subject, body);
  s->busy = 0;
}

void reap(IppSubscription* s) {
  if (s->done) ipp_subscription_free(s);
}

// Every subscription sees the event once, in id order; the walk goes by id,
// so subscriptions added or freed while a mail is sent do not derail it.
template <typename Match>
void notify_subscribers(Match match) {
  int last = 0;
  while (IppSubscription* s = ipp_subscription_after(last)) {
    last = s->id;
    if (match(s)) send_mail(s);
    reap(s);
  }
}

void notify_job(int id, int state) {
  if (!tell(id, state)) return;
  notify_subscribers([&](IppSubscription* s) { return s->match_job(id, state); });
}

// A job's change as a client reads it: one that starts processing on a
// stopped printer has stopped with it.
void notify_job_event(const JobEvent& e) {
  PrintJob* job = job_find(e.id);
  IppPrinter* p = job ? ipp_printer(job->lp) : nullptr;
  if (p) p->update_state();
  bool stopped = job && e.state == JOB_PROCESSING && ipp_job_printer_stopped(job);
  notify_job(e.id, stopped ? JOB_STOPPED : e.state);
}

// The printers of the message's port took its status word; a job they
// print stops or goes on with them. One not told before is told when its
// printer's stop changed. The jobs are picked before any mail goes out:
// the table may change while one does.
void notify_printing_jobs(const PrtNotMessage& message, const bool (&was_stopped)[kIppPrinters]) {
  JobEvent changes[kJobCount];
  int count = 0;
  for (int i = 0; i < kIppPrinters; ++i) {
    IppPrinter* p = ipp_printer(i);
    if (lp_port_of(p->lp) != message.port) continue;
    bool changed = was_stopped[i] != (p->state == kIppStopped);
    for (const PrintJob* j = job_older(nullptr); j && count < kJobCount; j = job_older(j)) {
      if (j->lp != p->lp || j->state != JOB_PROCESSING) continue;
      if (told_slot(j->id).id == j->id || changed) changes[count++] = {j->id, ipp_job_state(j)};
    }
  }
  for (int i = 0; i < count; ++i) notify_job(changes[i].id, changes[i].state);
}

// By value: the ring slot may be reused in a wait.
void take_printer_message(PrtNotMessage message) {
  bool was_stopped[kIppPrinters];
  for (int i = 0; i < kIppPrinters; ++i) was_stopped[i] = ipp_printer(i)->state == kIppStopped;
  ipp_printers_on_status(message);
  notify_subscribers([&](IppSubscription* s) { return s->match_printer(message); });
  notify_printing_jobs(message, was_stopped);
}

// Task switches happen only in waits: between the last empty look at the
// queues and the end of the task nobody can queue an event unseen.
void ipp_notify_task(intptr_t, intptr_t) {
  for (;;) {
    task_poll(EV_MAILBOX);
    bool worked = false;
    while (const PrtNotMessage* queued = notifier.next()) {
      take_printer_message(*queued);
      worked = true;
    }
    JobEvent e;
    while (job_events.take(&e)) {
      notify_job_event(e);
      worked = true;
    }
    if (!worked) break;
  }
  notifier.task_id = -1;
  task_exit();
}

}  // namespace

void ipp_notify_listen() {
  static bool listening = false;
  if (listening) return;
  listening = true;
  if (!prtnot_subscribe(prtnot_list, &notifier)) fprintf(stderr, "ippn: no room for printer status\n");
  if (!job_event_subscribe(on_job_event)) fprintf(stderr, "ippn: no room for job events\n");
}
