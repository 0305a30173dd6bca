// The job table shared by every print protocol: 64 job records in one list,
// newest first, kept across restarts in the job history file. A receiver
// takes a record, starts it when the port is free, writes the job's data
// through the logical printer and ends it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "core/events.h"
#include "core/node.h"
#include "core/timer.h"

constexpr int kJobCount = 64;
constexpr size_t kJobUriSize = 64;
constexpr size_t kJobNameSize = 128;
constexpr size_t kJobUserSize = 32;
constexpr size_t kJobHostSize = 64;
constexpr size_t kJobSenderSize = 16;
constexpr int kJobRecipients = 2;

enum JobState : int32_t {
  JOB_FREE = 1,
  JOB_ALLOCATED = 2,
  JOB_PENDING = 3,
  JOB_HELD = 4,
  JOB_PROCESSING = 5,
  JOB_STOPPED = 6,
  JOB_CANCELED = 7,
  JOB_ABORTED = 8,
  JOB_COMPLETED = 9,
};

// Why a job ended as it did, kept with it (the numbers are the IPP
// keywords'): who canceled it, or the system's abort. None: nobody here
// asked (a job canceled because its printer went away, or canceled at the
// printer itself). End unknown (past the keyword table, which lacks the
// word): a job completed whose printer had all of it but never told its
// end, so nothing says it printed.
constexpr int32_t kJobReasonNone = 0;
constexpr int32_t kJobReasonCanceledByUser = 31;
constexpr int32_t kJobReasonCanceledByOperator = 32;
constexpr int32_t kJobReasonAborted = 33;
constexpr int32_t kJobReasonEndUnknown = 183;

// Protocol kinds as shown in the history.
#define JOB_PROTOCOLS(X)                                                                      \
  X(JOB_IPP, "IPP") X(JOB_RAW, "TCP/IP") X(JOB_LPR, "LPR") X(JOB_FTP, "FTP")                  \
  X(JOB_NETBIOS, "NetBIOS") X(JOB_HTTP, "HTTP") X(JOB_THINPRINT, "ThinPrint")                \
  X(JOB_EMAIL, "EMail") X(JOB_THINPRINT_CS, "ThinPrintCS") X(JOB_UNKNOWN, "Unknown")         \
  X(JOB_LRS, "LRS-SecurePrint")
enum JobProtocol : int32_t {
#define JOB_PROTOCOL_ENUM(id, text) id,
  JOB_PROTOCOLS(JOB_PROTOCOL_ENUM)
#undef JOB_PROTOCOL_ENUM
};
constexpr int32_t kJobProtocolDefault = 13;

// Events of the job table.

// A job whose printer takes nothing this long shows as stopped.
constexpr int kJobStallTicks = 500;

struct PrintJob {
  Node link;  // its data is the record while it is linked
  int32_t id;
  char uri[kJobUriSize];  // the printer URI an IPP job came to; empty for other protocols
  char name[kJobNameSize];
  char user[kJobUserSize];
  int32_t state;
  int32_t reason;
  int32_t created;  // seconds of the tick clock; -1 unset
  int32_t processing;
  int32_t completed;
  char host[kJobHostSize];
  int32_t protocol;
  uint64_t bytes;
  int32_t pages;
  uint8_t accounted[kJobRecipients];
  int32_t peer_id;
  int32_t lp;  // logical printer, or the port of a direct job
  int32_t owner;
  uint8_t direct;
  // The address the job's connection came from, whole (IPv6, or IPv4 mapped
  // into it); all zero when unknown. It decides who may cancel the job, so
  // it is never cut to IPv4 as peer_id is; the history file keeps only
  // peer_id.
  uint8_t sender[kJobSenderSize];
  // The printer reports the job's end, and what it said so far; only the
  // wait for that end is on file.
  uint8_t at_printer;    // JobAtPrinter
  uint8_t printer_word;  // JobPrinterWord
};

// Where a job is whose printer reports its end.
enum JobAtPrinter : uint8_t {
  kNotAtPrinter = 0,
  kDataAtPrinter,        // all its data is there; its receiver still ends it
  kAwaitingPrinterEnd,   // its receiver is done: only the printer's end is left
};

// What the printer said of a job whose end it reports.
enum JobPrinterWord : uint8_t {
  kPrinterSaidNothing = 0,
  kPrinterCanceling,  // it cancels the job; its end follows
  kPrinterEnded,
  kPrinterCanceled,
  kPrinterLost,  // it went away (its port's stack came down) before it ended the job
};

// Stands for "no record": never linked, never started.
extern PrintJob job_dummy;

PrintJob* job_take();
void job_init(PrintJob* job, int lp);
void job_reset(PrintJob* job);
void job_set_name(PrintJob* job, const char* name);
void job_set_host(PrintJob* job, const char* host);
void job_set_user(PrintJob* job, const char* user);
const char* job_user_host(const PrintJob* job);
int job_start(PrintJob* job, uint32_t flags);
// A job that waits for its port is listed meanwhile: it takes its id and
// shows as pending until job_start opens the port (flags as for it). Not
// the dummy record, nor once a shutdown has begun.
void job_queue(PrintJob* job, uint32_t flags);
int job_write(PrintJob* job, IoBuffer* buffer);
// The job's last data: nothing is written to the job after it (its
// trailers may go out with it).
int job_write_last(PrintJob* job, IoBuffer* buffer);
int job_account_bytes(PrintJob* job, int64_t count, int ok);
// While one lives, a job whose printer takes nothing for the stall time
// shows as stopped, until its bytes are accounted again (a null job: no
// watch).
class JobStallWatch {
 public:
  explicit JobStallWatch(PrintJob* job);
  ~JobStallWatch();
  JobStallWatch(const JobStallWatch&) = delete;
  JobStallWatch& operator=(const JobStallWatch&) = delete;

 private:
  TimerNode stall_;
};
// The port's part of a job's end: trailers out, every byte acknowledged by
// the printer, the session closed. A receiver may tell its client then,
// before job_end (which does this too when nobody did) records the end.
void job_close_port(PrintJob* job);
// The printer has taken the job's data and only the end block is left for
// job_close_port: a receiver may let its client go first (lp_data_taken).
int job_data_taken(PrintJob* job);
void job_end(PrintJob* job);
// A job framed for a printer that reports its jobs' ends does not end with
// its last byte: it stays processing (its port already free for the next
// job) until the printer ends it, completed or canceled there. Every word
// of the printer on it starts the wait anew; a printer silent this long
// leaves it completed, its end unknown. A printer that stops meanwhile (an
// error an operator must clear, offline) keeps it waiting, shown stopped,
// however long that lasts; one that went away before it ended the job
// leaves it aborted once the wait is over, unless it ends the job after all
// when it is back.
constexpr Ticks kJobPrinterQuietTicks = 60 * kTicksPerSecond;
// The printer's words on a job: it started it or printed a page of it; it
// is canceling it; it ended it (canceled there, or printed).
void job_printer_heard(PrintJob* job);
void job_printer_canceling(PrintJob* job);
void job_printer_ended(PrintJob* job, bool canceled);
// The printer the job is at went away before it ended the job.
void job_printer_lost(PrintJob* job);
// The port's printer went away (its stack came down, unplugged or its link
// reset): every job whose data it had and whose end it did not tell is
// lost to it, whether or not it had said it started the job.
void job_printer_gone(int port);
// The job's data is all at its printer and its end is awaited from there.
bool job_at_printer(const PrintJob* job);
// reason: who canceled the job (kJobReasonCanceledBy...), or none. A job at
// its printer is past canceling here.
void job_cancel(PrintJob* job, int32_t reason);
void job_abort(PrintJob* job);
void job_set_stopped(PrintJob* job);
// A stop or restart ends the jobs in flight within a bound: from now on no
// job starts; jobs still waiting for their port are aborted at once; jobs
// at their port get kJobWindDownTicks to end, then the rest are aborted by
// the system (as after a crash) and their receivers get kJobTellTicks to
// tell their senders. Jobs whose data is all at their printer are left
// waiting for its end, on file: the next run waits on. Waits, so it runs
// in a task.
constexpr Ticks kJobWindDownTicks = 1000;
constexpr Ticks kJobTellTicks = 300;
void job_wind_down();
// True once job_wind_down has begun: a receiver stops waiting for its port.
bool job_intake_closed();
void job_free(PrintJob* job);
void job_release(PrintJob* job);
// A job given up before its port was free (its sender left, or the port
// was refused): the record goes back as one never taken. One listed while
// it waited leaves the list and the file, and whoever watches it hears it
// canceled.
void job_withdraw(PrintJob* job);
PrintJob* job_find(int id);
// The list newest first: null gives the newest record, a record the next
// older one (null after the oldest).
PrintJob* job_older(const PrintJob* job);
int job_is_active(const PrintJob* job);
int job_is_final(const PrintJob* job);
// Forget every finished job (canceled, aborted, completed) and write the
// history file.
void job_clear_finished();

// Subscribers to job state changes (the IPP event sinks): called with the
// job id and its new state.
using JobEventSink = void (*)(uint32_t id, uint32_t state);
constexpr int kJobEventSinks = 4;
int job_event_subscribe(JobEventSink sink);
void job_event(int new_state, int old_state, int id);

// Finished jobs not yet listed in a recipient's history mail.
int job_unaccounted(int recipient);

// The ids a history mail listed.
struct JobIdList {
  int32_t ids[kJobCount];
  int count = 0;
};

// The history: format kJobHistoryHtml, else the text of the mail
// attachment. recipient 0 or 1 lists only the finished jobs not yet
// accounted for it (their ids into listed); -1 lists every job. Nothing is
// marked: a mail marks its jobs once it went out (job_mark_accounted).
constexpr int kJobHistoryHtml = 2;
size_t job_history_page(char* buffer, size_t size, int format, int* last_id, int recipient,
                        JobIdList* listed = nullptr);
// Mark the listed jobs that are still in the table accounted for recipient.
void job_mark_accounted(int recipient, const JobIdList& listed);
size_t job_accounting_page(char* buffer, size_t size);

// The job history file.
constexpr size_t kJobRecordBytes = 368;
constexpr size_t kJobListHeadBytes = 16;
constexpr size_t kJobListBytes = kJobListHeadBytes + kJobRecordBytes * kJobCount;
constexpr const char* kJobListPath = "/var/JobList.1";

void job_list_load();
void job_list_sync(int keep);
void job_list_close();

