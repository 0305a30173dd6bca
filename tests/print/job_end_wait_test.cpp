// A job framed in PJL for a printer asked to report its jobs ends when the
// printer says so: completed on its end, canceled when it canceled the
// job, completed with its end unknown when it stays silent, but not while
// the printer waits for its operator, and aborted when the printer went
// away without ending it; its port is free meanwhile, a full table does
// not wait for it (nor claims it printed), and a restart, orderly or not,
// waits on.
#include <cstring>
#include <functional>
#include <string>

#include "core/kernel.h"
#include "print/ports/pjl_parser.h"
#include "print/print_fixture.h"

namespace {

class JobEndWaitTest : public PrintTest {
public:
  void SetUp() override {
    PrintTest::SetUp();
    job_list_load();
    port->complete_at_once = true;
    parser = new PJL_Parser(port, 0, false);  // the port owns it
  }

  // The printer is asked to report its jobs, as the parser's task asks it.
  void ask_job_reports() {
    parser->queue_request(kPjlUstatusJob);
    spawn([this] { parser->flush_requests(); });
    run();
    ASSERT_TRUE(parser->reports_jobs()) << port->printed;
  }

  // A receiver's whole job on logical printer 0; before_end runs between
  // the close of its port and its end.
  PrintJob* print(const std::string& data, std::function<void(PrintJob*)> before_end = nullptr) {
    PrintJob* job = job_take();
    job_init(job, 0);
    spawn([job, data, before_end] {
      while (!job_start(job, 0)) task_wait(0, 10);
      if (!data.empty()) {
        IoBuffer b;
        b.alloc(static_cast<int32_t>(data.size()));
        memcpy(b.cursor, data.data(), data.size());
        b.length = static_cast<int32_t>(data.size());
        job_write(job, &b);
      }
      job_close_port(job);
      if (before_end) before_end(job);
      job_end(job);
    });
    run();
    return job;
  }

  void say(const std::string& reply) {
    IoBuffer v = IoBuffer::view(reply.data(), static_cast<int32_t>(reply.size()));
    parser->input(&v);
  }
  static std::string job_word(const char* word, const PrintJob* job, const char* more = "") {
    return std::string("@PJL USTATUS JOB\r\n") + word + "\r\n" + more + "NAME=\"JoBiD: " + std::to_string(job->id) +
           "\"\r\nPAGES=1\r\n\f";
  }
  void started(const PrintJob* job) { say(job_word("START", job)); }
  void ended(const PrintJob* job) { say(job_word("END", job)); }

  PJL_Parser* parser = nullptr;
};

// What the printer says once the job's data is there, and how the job ends.
TEST_F(JobEndWaitTest, TheJobEndsAsThePrinterSays) {
  static constexpr char kCanceling[] = "@PJL USTATUS DEVICE\r\nCODE=10007\r\nONLINE=TRUE\r\n\f";
  static constexpr char kReady[] = "@PJL USTATUS DEVICE\r\nCODE=10001\r\nONLINE=TRUE\r\n\f";
  struct Case {
    const char* what;
    std::function<void(JobEndWaitTest*, PrintJob*)> printer;
    int32_t state;
  } cases[] = {
      {"its end", [](JobEndWaitTest* t, PrintJob* j) { t->ended(j); }, JOB_COMPLETED},
      {"canceling, then its end",
       [](JobEndWaitTest* t, PrintJob* j) {
         t->say(kCanceling);
         t->say(kReady);
         t->ended(j);
       },
       JOB_CANCELED},
      {"canceling told again for the next job",
       [](JobEndWaitTest* t, PrintJob* j) {
         t->say(kCanceling);
         t->ended(j);
         PrintJob* next = t->print("more");
         t->started(next);
         t->say(kCanceling);  // still the one before
         t->ended(next);
         EXPECT_EQ(next->state, JOB_COMPLETED);
         t->say(kReady);
       },
       JOB_CANCELED},
      {"an end saying canceled", [](JobEndWaitTest* t, PrintJob* j) { t->say(job_word("END", j, "CANCELED\r\n")); },
       JOB_CANCELED},
      {"a later job's end", [](JobEndWaitTest* t, PrintJob*) {
         PrintJob* next = t->print("more");
         t->started(next);
         t->ended(next);  // the printer ended the one before too
         EXPECT_EQ(next->state, JOB_COMPLETED);
       },
       JOB_COMPLETED},
  };
  ask_job_reports();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrintJob* job = print("%!PS\nshowpage\n");
    EXPECT_NE(port->printed.find("@PJL JOB NAME=\"JoBiD: " + std::to_string(job->id)), std::string::npos);
    started(job);
    EXPECT_EQ(job->state, JOB_PROCESSING);
    EXPECT_TRUE(job_at_printer(job));
    EXPECT_EQ(lp_session_owner(0), -1);  // the next job may start
    c.printer(this, job);
    EXPECT_EQ(job->state, c.state);
    EXPECT_FALSE(job_at_printer(job));
    EXPECT_EQ(job->reason, kJobReasonNone);  // the printer told: printed, or canceled at the device
    EXPECT_GE(job->completed, 0);
  }
}

// An end heard before the receiver ended the job ends it at the receiver's
// end: there is nothing left to wait for.
TEST_F(JobEndWaitTest, AnEndHeardBeforeTheReceiverEndedCounts) {
  ask_job_reports();
  PrintJob* fast = print("a", [this](PrintJob* j) {
    started(j);
    say(job_word("END", j, "CANCELED\r\n"));
  });
  EXPECT_EQ(fast->state, JOB_CANCELED);
  PrintJob* done = print("b", [this](PrintJob* j) {
    started(j);
    ended(j);
  });
  EXPECT_EQ(done->state, JOB_COMPLETED);
}

// Each word of the printer on the job starts the wait anew; after a silent
// minute the job is completed, but with its end unknown: nothing said it
// printed.
TEST_F(JobEndWaitTest, ASilentPrinterLeavesTheJobCompleted) {
  ask_job_reports();
  PrintJob* job = print("data");
  started(job);
  advance(kJobPrinterQuietTicks - 100);
  say("@PJL USTATUS PAGE\r\n1\r\n\f");
  advance(kJobPrinterQuietTicks - 100);
  EXPECT_EQ(job->state, JOB_PROCESSING);
  say(std::string("@PJL USTATUS DEVICE\r\nCODE=10007\r\n\f"));  // canceling: its end will tell
  advance(kJobPrinterQuietTicks - 1);
  EXPECT_EQ(job->state, JOB_PROCESSING);
  advance(1);
  EXPECT_EQ(job->state, JOB_CANCELED);
  EXPECT_EQ(job->reason, kJobReasonNone);

  PrintJob* quiet = print("data");
  advance(kJobPrinterQuietTicks);
  EXPECT_EQ(quiet->state, JOB_COMPLETED);
  EXPECT_EQ(quiet->reason, kJobReasonEndUnknown);
}

// Without the question the printer's ends are not awaited; nor when the
// job was not framed under its id (no data, so no PJL job).
TEST_F(JobEndWaitTest, NoWaitUnlessThePrinterWasAsked) {
  PrintJob* job = print("data");
  EXPECT_EQ(job->state, JOB_COMPLETED);
  EXPECT_EQ(job->reason, kJobReasonNone);
  ask_job_reports();
  PrintJob* empty = print("");
  EXPECT_EQ(empty->state, JOB_COMPLETED);
  EXPECT_EQ(empty->reason, kJobReasonNone);
}

// A printer that stops (it needs its operator, or is offline) says nothing
// of its job for as long as that takes: the job waits, shown stopped, and
// goes on when the printer does. Warnings do not stop it.
TEST_F(JobEndWaitTest, AStoppedPrinterKeepsTheJobWaiting) {
  struct Case {
    const char* what;
    uint32_t status;
  } cases[] = {
      {"paper jam", kPrtPaperJam},
      {"paper out in a tray", kPrtPaperEmpty | kPrtTrayPaperOut},
      {"offline", kPrtOffline},
      {"service call", kPrtServiceCall},
  };
  ask_job_reports();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrintJob* job = print("data");
    started(job);
    port->status_word = c.status;
    advance(3 * kJobPrinterQuietTicks);
    EXPECT_EQ(job->state, JOB_STOPPED);
    port->status_word = 0;
    say("@PJL USTATUS PAGE\r\n1\r\n\f");  // helped, it prints on
    EXPECT_EQ(job->state, JOB_PROCESSING);
    ended(job);
    EXPECT_EQ(job->state, JOB_COMPLETED);
  }
  port->status_word = kPrtTonerLow | kPrtPaperLow;
  PrintJob* warned = print("data");
  advance(kJobPrinterQuietTicks);
  EXPECT_EQ(warned->state, JOB_COMPLETED);
}

// A printer that went away before it ended the job (its port's stack came
// down: unplugged, switched off) leaves it aborted once the wait is over,
// whether or not it had said it started it; back, it may end the job after
// all, by the id it was framed under, or start it again.
TEST_F(JobEndWaitTest, APrinterThatWentAwayLeavesTheJobAborted) {
  ask_job_reports();
  PrintJob* lost = print("data");
  PrintJob* ended_later = print("data");
  PrintJob* started_again = print("data");
  PrintJob* never_started = print("data");
  for (PrintJob* j : {lost, ended_later, started_again}) started(j);
  port->detach();  // the stack came down, its parser with it
  port->attach(nullptr);
  parser = new PJL_Parser(port, 0, false);
  ask_job_reports();
  ended(ended_later);
  EXPECT_EQ(ended_later->state, JOB_COMPLETED);
  started(started_again);
  advance(kJobPrinterQuietTicks);
  for (PrintJob* j : {lost, never_started}) {
    EXPECT_EQ(j->state, JOB_ABORTED) << j->id;
    EXPECT_EQ(j->reason, kJobReasonAborted) << j->id;
  }
  EXPECT_EQ(started_again->state, JOB_COMPLETED);

  PrintJob* unplugged = print("data");  // gone before it said anything
  port->attached = 0;
  advance(kJobPrinterQuietTicks);
  EXPECT_EQ(unplugged->state, JOB_ABORTED);
  port->attached = 1;
}

// A job at its printer can no longer be canceled here; a full table takes
// the oldest such job's record, ending it completed with its end unknown
// (not as printed: nobody said so). A restart, after a
// shutdown or a crash, waits on for the printer's end of the rest: the
// printer has them and prints them.
TEST_F(JobEndWaitTest, CancelFullTableAndRestart) {
  ask_job_reports();
  PrintJob* jobs[kJobCount];
  for (PrintJob*& j : jobs) j = print("x");
  job_cancel(jobs[0], kJobReasonCanceledByUser);
  EXPECT_EQ(jobs[0]->state, JOB_PROCESSING);
  int oldest_id = jobs[0]->id;
  PrintJob* taken = job_take();
  ASSERT_EQ(taken, jobs[0]);
  EXPECT_EQ(taken->state, JOB_COMPLETED);
  EXPECT_EQ(taken->reason, kJobReasonEndUnknown);
  EXPECT_EQ(taken->id, oldest_id);
  job_release(taken);
  EXPECT_EQ(jobs[1]->state, JOB_PROCESSING);
  spawn([] { job_wind_down(); });
  run();
  for (int i = 1; i < kJobCount; ++i) EXPECT_EQ(jobs[i]->state, JOB_PROCESSING) << i;
  job_list_close();  // the shutdown's end
  job_list_load();   // the next run
  PrintJob* ended_one = job_find(oldest_id + 1);
  ASSERT_TRUE(ended_one);
  EXPECT_EQ(ended_one->state, JOB_PROCESSING);
  EXPECT_TRUE(job_at_printer(ended_one));
  ended(ended_one);  // not started under this run: ended by its id
  EXPECT_EQ(ended_one->state, JOB_COMPLETED);
  EXPECT_EQ(ended_one->reason, kJobReasonNone);
  job_list_load();  // after a crash: the file holds what was put in it
  EXPECT_EQ(job_find(oldest_id + 1)->state, JOB_COMPLETED);
  EXPECT_EQ(job_find(oldest_id + 2)->state, JOB_PROCESSING);
  EXPECT_TRUE(job_at_printer(job_find(oldest_id + 2)));
  advance(kJobPrinterQuietTicks);
  for (int i = 2; i < kJobCount; ++i) {
    EXPECT_EQ(job_find(oldest_id + i)->state, JOB_COMPLETED) << i;
    EXPECT_EQ(job_find(oldest_id + i)->reason, kJobReasonEndUnknown) << i;
  }
  job_list_load();  // the history file keeps why
  EXPECT_EQ(job_find(oldest_id + 2)->reason, kJobReasonEndUnknown);
}

}  // namespace
