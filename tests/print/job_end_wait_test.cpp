// A job framed in PJL for a printer asked to report its jobs ends when the
// printer says so: completed on its end, canceled when it canceled the
// job, completed when it stays silent; its port is free meanwhile, a full
// table and a shutdown do not wait for it.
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
    if (c.state == JOB_CANCELED) {
      EXPECT_EQ(job->reason, kJobReasonNone);  // canceled at the device
    }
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
// minute the job is completed, as if its end had come.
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

  PrintJob* quiet = print("data");
  advance(kJobPrinterQuietTicks);
  EXPECT_EQ(quiet->state, JOB_COMPLETED);
}

// Without the question the printer's ends are not awaited; nor when the
// job was not framed under its id (no data, so no PJL job).
TEST_F(JobEndWaitTest, NoWaitUnlessThePrinterWasAsked) {
  PrintJob* job = print("data");
  EXPECT_EQ(job->state, JOB_COMPLETED);
  ask_job_reports();
  PrintJob* empty = print("");
  EXPECT_EQ(empty->state, JOB_COMPLETED);
}

// A job at its printer can no longer be canceled here; a full table takes
// the oldest such job's record, ending it completed; a shutdown completes
// the rest.
TEST_F(JobEndWaitTest, CancelFullTableAndShutdownDoNotWait) {
  ask_job_reports();
  PrintJob* jobs[kJobCount];
  for (PrintJob*& j : jobs) j = print("x");
  job_cancel(jobs[0], kJobReasonCanceledByUser);
  EXPECT_EQ(jobs[0]->state, JOB_PROCESSING);
  int oldest_id = jobs[0]->id;
  PrintJob* taken = job_take();
  ASSERT_EQ(taken, jobs[0]);
  EXPECT_EQ(taken->state, JOB_COMPLETED);
  EXPECT_EQ(taken->id, oldest_id);
  job_release(taken);
  EXPECT_EQ(jobs[1]->state, JOB_PROCESSING);
  spawn([] { job_wind_down(); });
  run();
  for (int i = 1; i < kJobCount; ++i) EXPECT_EQ(jobs[i]->state, JOB_COMPLETED) << i;
  job_list_load();
  EXPECT_EQ(job_find(oldest_id + 1)->state, JOB_COMPLETED);  // on file so
}

}  // namespace
