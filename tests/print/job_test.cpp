// The job table as a receiver drives it, through the pass-through port
// session to the test port.
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "print/print_fixture.h"

namespace {

IoBuffer data_buffer(const std::string& text) {
  IoBuffer b;
  b.alloc(static_cast<int32_t>(text.size()));
  memcpy(b.cursor, text.data(), text.size());
  b.length = static_cast<int32_t>(text.size());
  return b;
}

struct Receiver {
  std::string name = "report.pdf";
  std::vector<std::string> chunks;
  PrintJob* job = nullptr;
  std::vector<int> writes;
  bool refused = false;
  uint32_t flags = 0;  // kLpDirect: the job writes to the port itself
};

// What a receiver does: take, init, start until the port is free, write,
// end.
void receive(Receiver* r) {
  r->job = job_take();
  job_init(r->job, 0);
  if (r->job == &job_dummy) {
    job_free(r->job);
    job_release(r->job);
    r->refused = true;
    return;
  }
  job_set_name(r->job, r->name.c_str());
  job_set_user(r->job, "alice");
  job_set_host(r->job, "10.0.0.7");
  r->job->protocol = JOB_RAW;
  while (!job_start(r->job, r->flags)) {
    if (job_intake_closed()) {  // a shutdown: the record goes back unstarted
      job_free(r->job);
      job_release(r->job);
      r->refused = true;
      return;
    }
    task_wait(0, 10);
  }
  for (const std::string& c : r->chunks) {
    IoBuffer b = data_buffer(c);
    r->writes.push_back(job_write(r->job, &b));
  }
  job_end(r->job);
}

}  // namespace

class JobTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    job_list_load();
  }
  int start_receiver(Receiver* r) {
    return spawn([r] { receive(r); }, "rcv");
  }
};

TEST_F(JobTest, JobIsWrittenCompletedAndKeptAcrossARestart) {
  port->complete_at_once = true;
  Receiver r;
  r.chunks = {"%!PS\n", "showpage\n"};
  start_receiver(&r);
  run();
  EXPECT_EQ(port->printed, "%!PS\nshowpage\n");
  EXPECT_EQ(r.writes, (std::vector<int>{1, 1}));
  EXPECT_EQ(r.job->state, JOB_COMPLETED);
  EXPECT_EQ(r.job->id, 1);
  EXPECT_EQ(r.job->bytes, 14u);
  EXPECT_EQ(lp_session_owner(0), -1);
  EXPECT_EQ(port->lock.count(), 0);

  job_list_load();
  PrintJob* found = job_find(1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->state, JOB_COMPLETED);
  EXPECT_STREQ(found->name, "report.pdf");
  EXPECT_STREQ(job_user_host(found), "alice@10.0.0.7");
  EXPECT_EQ(found->bytes, 14u);

  Receiver next;
  start_receiver(&next);
  run();
  EXPECT_EQ(next.job->id, 2);
}

TEST_F(JobTest, SecondJobWaitsForThePortThenRuns) {
  port->queue_limit = 1;
  Receiver a, b;
  a.chunks = {"a1", "a2"};
  b.chunks = {"b1"};
  start_receiver(&a);
  start_receiver(&b);
  run();
  EXPECT_EQ(a.job->state, JOB_PROCESSING);
  EXPECT_EQ(b.job->state, JOB_ALLOCATED);  // its probe found the port held
  port->complete(1);
  run();
  port->complete(1);
  run();
  EXPECT_EQ(a.job->state, JOB_COMPLETED);
  advance(10);
  port->complete(1);
  run();
  EXPECT_EQ(b.job->state, JOB_COMPLETED);
  EXPECT_EQ(port->printed, "a1a2b1");
  EXPECT_EQ(b.job->id, 2);
}

// A receiver that closed its port before telling its client may see the
// next job take the port before it records its own end.
TEST_F(JobTest, EndAfterThePortClosedLeavesTheNextJobsSessionOpen) {
  port->complete_at_once = true;
  PrintJob* a = nullptr;
  PrintJob* b = nullptr;
  spawn([&] {
    a = job_take();
    job_init(a, 0);
    ASSERT_EQ(job_start(a, 0), 1);
    IoBuffer first = data_buffer("a");
    ASSERT_EQ(job_write(a, &first), 1);
    job_close_port(a);
    b = job_take();
    job_init(b, 0);
    ASSERT_EQ(job_start(b, 0), 1);
    job_end(a);
    EXPECT_EQ(lp_session_owner(0), task_self());
    IoBuffer second = data_buffer("b");
    EXPECT_EQ(job_write(b, &second), 1);
    job_end(b);
  });
  run();
  EXPECT_EQ(port->printed, "ab");
  EXPECT_EQ(a->state, JOB_COMPLETED);
  EXPECT_EQ(b->state, JOB_COMPLETED);
  EXPECT_EQ(lp_session_owner(0), -1);
  EXPECT_EQ(port->lock.count(), 0);
}

TEST_F(JobTest, SixtyFifthReceiverGetsTheDummy) {
  std::vector<PrintJob*> taken;
  for (int i = 0; i < kJobCount; ++i) {
    PrintJob* j = job_take();
    ASSERT_NE(j, &job_dummy) << i;
    job_init(j, 0);
    taken.push_back(j);
  }
  Receiver extra;
  start_receiver(&extra);
  run();
  EXPECT_TRUE(extra.refused);
  EXPECT_EQ(job_dummy.link.linked(), false);
  // A record given back goes to the oldest end and is the next one taken.
  job_free(taken[10]);
  job_release(taken[10]);
  EXPECT_EQ(job_take(), taken[10]);
}

TEST_F(JobTest, CancelWhileSendingDrainsAndStaysCanceled) {
  port->queue_limit = 1;
  Receiver r;
  r.chunks = {"one", "two", "three", "four"};
  start_receiver(&r);
  run();
  ASSERT_EQ(r.job->state, JOB_PROCESSING);
  job_cancel(r.job, kJobReasonCanceledByUser);  // the receiver is blocked writing "two"
  run();
  EXPECT_EQ(r.job->state, JOB_CANCELED);
  EXPECT_EQ(r.writes, (std::vector<int>{1, 0, 1, 1}));
  EXPECT_EQ(port->printed, "one");
  EXPECT_EQ(lp_session_owner(0), -1);
  port->complete(1);
}

TEST_F(JobTest, PrinterFailureAbortsWithReason) {
  Receiver r;
  r.chunks = {"data", "more"};
  int rcv = start_receiver(&r);
  port->queue_limit = 0;
  run();
  ASSERT_EQ(r.job->state, JOB_PROCESSING);
  port->detach();  // the printer went away during the write
  task_post(rcv, EV_PORT_DONE);
  run();
  EXPECT_EQ(r.job->state, JOB_ABORTED);
  EXPECT_EQ(r.job->reason, kJobReasonAborted);
  EXPECT_EQ(r.writes, (std::vector<int>{0, 1}));
}

TEST_F(JobTest, AbortByAnotherTaskEndsABlockedWrite) {
  port->queue_limit = 0;
  Receiver r;
  r.chunks = {"data"};
  start_receiver(&r);
  run();
  job_abort(r.job);
  run();
  EXPECT_EQ(r.job->state, JOB_ABORTED);
  EXPECT_EQ(r.job->reason, 0);  // job_abort gives no reason
  EXPECT_EQ(r.writes, (std::vector<int>{0}));
}

// A stop or restart while the printer holds a job and another waits for
// the port: the waiting one gives up at once, the held one gets its time,
// then is aborted as a crash would leave it, and no job starts any more.
TEST_F(JobTest, AShutdownAbortsTheJobsInFlightAndStartsNoMore) {
  port->queue_limit = 0;  // the printer holds
  Receiver held, waiting, late;
  held.chunks = {"one", "two"};
  waiting.chunks = {"w"};
  start_receiver(&held);
  start_receiver(&waiting);
  run();
  ASSERT_EQ(held.job->state, JOB_PROCESSING);
  ASSERT_EQ(waiting.job->state, JOB_ALLOCATED);
  bool wound_down = false;
  spawn([&] {
    job_wind_down();
    wound_down = true;
  }, "shutdown");
  advance(kJobWindDownTicks - 10);
  EXPECT_TRUE(waiting.refused);
  EXPECT_FALSE(job_is_final(held.job));
  EXPECT_FALSE(wound_down);
  advance(30);
  EXPECT_EQ(held.job->state, JOB_ABORTED);
  EXPECT_EQ(held.job->reason, kJobReasonAborted);
  EXPECT_EQ(held.writes, (std::vector<int>{0, 1}));
  EXPECT_TRUE(wound_down);  // its receiver ended: nothing more to wait for
  EXPECT_EQ(lp_session_owner(0), -1);
  start_receiver(&late);
  run();
  EXPECT_TRUE(late.refused);
  EXPECT_EQ(port->printed, "");
  int id = held.job->id;
  job_list_load();
  PrintJob* found = job_find(id);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->state, JOB_ABORTED);
}

TEST_F(JobTest, AJobThatEndsWithinAShutdownsWaitCompletes) {
  port->queue_limit = 0;
  Receiver r;
  r.chunks = {"all"};
  start_receiver(&r);
  run();
  bool wound_down = false;
  spawn([&] {
    job_wind_down();
    wound_down = true;
  }, "shutdown");
  advance(kJobWindDownTicks / 2);
  port->queue_limit = 8;
  port->complete(0);  // the printer takes the data again
  advance(20);
  EXPECT_EQ(r.job->state, JOB_COMPLETED);
  EXPECT_EQ(port->printed, "all");
  EXPECT_TRUE(wound_down);
}

// A printer that holds for hours keeps the job, shown as stopped, until it
// takes data again: through the logical printer and on the direct path.
TEST_F(JobTest, HoldingPrinterShowsProcessingStoppedUntilItTakesData) {
  for (uint32_t flags : {0u, kLpDirect}) {
    SCOPED_TRACE(flags);
    port->printed.clear();
    port->queue_limit = 0;
    Receiver r;
    r.chunks = {"x", "y"};
    r.flags = flags;
    start_receiver(&r);
    run();
    advance(kJobStallTicks + 1);
    EXPECT_EQ(r.job->state, JOB_STOPPED);
    advance(30 * 60 * kTicksPerSecond);  // half an hour
    EXPECT_EQ(r.job->state, JOB_STOPPED);
    EXPECT_TRUE(r.writes.empty());
    port->queue_limit = 8;
    port->complete(0);  // room again: the write goes on
    run();
    EXPECT_EQ(r.job->state, JOB_COMPLETED);
    EXPECT_EQ(port->printed, "xy");
  }
}

TEST_F(JobTest, StateChangesReachTheSubscribers) {
  static std::vector<std::pair<uint32_t, uint32_t>> events;
  events.clear();
  ASSERT_EQ(job_event_subscribe([](uint32_t id, uint32_t state) { events.emplace_back(id, state); }), 1);
  port->complete_at_once = true;
  Receiver r;
  r.chunks = {"a"};
  start_receiver(&r);
  run();
  using E = std::pair<uint32_t, uint32_t>;
  std::vector<E> expected = {{1, JOB_PENDING}, {1, JOB_PROCESSING}, {1, JOB_COMPLETED}};
  EXPECT_EQ(events, expected);
}

TEST_F(JobTest, AccountBytesOnTheDirectPath) {
  PrintJob* j = job_take();
  job_init(j, 0);
  int ok = 0;
  spawn([&] {
    ASSERT_EQ(job_start(j, kLpDirect), 1);
    EXPECT_EQ(job_account_bytes(j, 100, 1), 1);
    EXPECT_EQ(j->state, JOB_PROCESSING);
    ok = job_account_bytes(j, 5, 0);
    job_end(j);
  });
  run();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(j->bytes, 100u);
  EXPECT_EQ(j->state, JOB_ABORTED);
}

TEST_F(JobTest, HistoryEscapesClientTextAndKeepsLinesWhole) {
  port->complete_at_once = true;
  Receiver r;
  r.name = "<script>alert(1)</script>\r\nX-Injected: yes; 2; completed";
  r.chunks = {"a"};
  start_receiver(&r);
  run();
  char page[4096];
  int last = -1;
  size_t n = job_history_page(page, sizeof page, kJobHistoryHtml, &last, -1);
  std::string html(page, n);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(last, 1);

  n = job_history_page(page, sizeof page, 0, &last, -1);
  std::string text(page, n);
  EXPECT_NE(text.find("</script>  X-Injected: yes, 2, completed; alice@10.0.0.7; 1; 0; "), std::string::npos) << text;
  EXPECT_EQ(text.find("\r\nX-Injected"), std::string::npos);
  EXPECT_NE(text.find(" 1; completed; TCP/IP; "), std::string::npos) << text;

  // However small the buffer, the writer stays inside it.
  for (size_t size : {1u, 10u, 100u, 300u}) {
    std::vector<char> small(size + 16, '#');
    size_t len = job_history_page(small.data(), size, kJobHistoryHtml, &last, -1);
    EXPECT_LT(len, size);
    EXPECT_EQ(small[len], '\0');
    EXPECT_EQ(std::string(small.data() + size, 16), std::string(16, '#'));
    len = job_accounting_page(small.data(), size);
    EXPECT_LT(len, size);
    EXPECT_EQ(std::string(small.data() + size, 16), std::string(16, '#'));
  }
}

TEST_F(JobTest, MailListsEachFinishedJobUntilItIsMarked) {
  int accounting = spawn([] { task_wait(0x10, 0); }, "Accounting");
  port->complete_at_once = true;
  Receiver a, b;
  a.chunks = b.chunks = {"x"};
  start_receiver(&a);
  run();
  EXPECT_EQ(job_unaccounted(0), 1);
  char page[4096];
  int last = 0;
  JobIdList listed;
  std::string first(page, job_history_page(page, sizeof page, 0, &last, 0, &listed));
  EXPECT_EQ(last, 1);
  EXPECT_EQ(job_unaccounted(0), 1);  // listing marks nothing
  job_mark_accounted(0, listed);
  EXPECT_EQ(job_unaccounted(0), 0);
  EXPECT_EQ(job_unaccounted(1), 1);
  start_receiver(&b);
  run();
  listed = JobIdList{};
  std::string second(page, job_history_page(page, sizeof page, 0, &last, 0, &listed));
  EXPECT_EQ(last, 2);
  EXPECT_EQ(second.find("\r\n 1; "), std::string::npos);
  EXPECT_NE(second.find("\r\n 2; "), std::string::npos);
  job_mark_accounted(0, listed);
  listed = JobIdList{};
  std::string none(page, job_history_page(page, sizeof page, 0, &last, 0, &listed));
  EXPECT_EQ(last, 0);
  EXPECT_EQ(listed.count, 0);
  task_post(accounting, 0x10);
}

TEST_F(JobTest, HistoryCountTriggersTheAccountingTask) {
  param_values.nf_mAccHistCnt1 = 2;
  int accounting = spawn([] { task_wait(0x10, 0); }, "Accounting");
  run();
  port->complete_at_once = true;
  Receiver a, b;
  a.chunks = b.chunks = {"x"};
  start_receiver(&a);
  run();
  EXPECT_EQ(task_slot(accounting)->pending & EV_JOB_COUNTED, 0u);
  start_receiver(&b);
  run();
  EXPECT_NE(task_slot(accounting)->pending & EV_JOB_COUNTED, 0u);
  task_post(accounting, 0x10);
}
