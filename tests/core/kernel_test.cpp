// The task kernel driven step by step with a fake clock.
#include <cstring>
#include <string>
#include <vector>

#include "core/task_stack.h"
#include "kernel_fixture.h"
#include "net/frame.h"
#include "net/service.h"

namespace {

// Drives the task kernel by hand: a test creates tasks, calls run() until none is ready, moves the
// fake clock or posts events, and then checks what the tasks recorded. A task gets the address of
// a record in the test's own frame as its first argument, so it must be done with that record
// before the test returns. The fixture's TearDown expects every slot to be free, so sleeping tasks
// have to be woken by then; its own run() lets them finish. The list declared here is shared by
// all tasks running wait_task and is cleared by the test that reads it.
std::vector<std::string> trace;

struct WaitArgs {
  uint32_t mask;
  Ticks timeout;
  // All ones means that the wait has not returned yet; a timeout or an awaited event overwrites
  // it.
  uint32_t result = 0xffffffff;
  Ticks woke_at = 0;
};

void wait_task(intptr_t a, intptr_t) {
  auto* w = reinterpret_cast<WaitArgs*>(a);
  w->result = task_wait(w->mask, w->timeout);
  w->woke_at = ticks_now();
  // Recorded after the wait, so the list shows the order of waking, not of creation.
  trace.push_back(task_name(task_self()));
  task_exit();
}

void noop_task(intptr_t, intptr_t) { task_exit(); }

void sleep_forever_task(intptr_t, intptr_t) {
  // The zero timeout never expires, so only this bit ends the task. Tests post 0x40000000 to let
  // it go.
  task_wait(0x40000000, 0);
  task_exit();
}

}  // namespace

TEST_F(KernelTest, EventPostedBeforeWaitReturnsAtOnce) {
  struct Args {
    uint32_t got;
    int yields_seen;
  } args{};
  auto body = [](intptr_t a, intptr_t) {
    auto* r = reinterpret_cast<Args*>(a);
    task_post(task_self(), 0x10);
    r->got = task_wait(0x10, 0);  // must not switch: the event is pending
    task_exit();
  };
  task_create(body, 64, reinterpret_cast<intptr_t>(&args), 0, "t");
  task_dispatch();  // one dispatch runs the whole task
  EXPECT_EQ(args.got, 0x10u);
  // The fixture starts with an empty table, so the only task had slot 0, which is free again after
  // its exit.
  EXPECT_EQ(task_slot(0)->state, TASK_FREE);
}

TEST_F(KernelTest, TimeoutAloneAfterItsTicksAndCancelledByAnEvent) {
  WaitArgs timed{0x10, 100};
  WaitArgs forever{0x10, 0};
  int a = task_create(wait_task, 64, reinterpret_cast<intptr_t>(&timed), 0, "timed");
  int b = task_create(wait_task, 64, reinterpret_cast<intptr_t>(&forever), 0, "forever");
  run();
  // The wait began at tick 1000 and is due at 1100. At 1099 the result must still be untouched.
  advance(99);
  EXPECT_EQ(timed.result, 0xffffffffu);
  advance(1);
  EXPECT_EQ(timed.result, EV_TIMEOUT);
  EXPECT_EQ(timed.woke_at, 1100);
  EXPECT_EQ(task_slot(a)->state, TASK_FREE);

  // An event that comes first wins and leaves no timer behind.
  WaitArgs raced{0x20, 50};
  int c = task_create(wait_task, 64, reinterpret_cast<intptr_t>(&raced), 0, "raced");
  run();
  task_post(c, 0x20);
  run();
  EXPECT_EQ(raced.result, 0x20u);
  // The "forever" task is still waiting here, so an empty list also shows that a zero timeout sets
  // no timer.
  EXPECT_TRUE(timer_list()->empty());

  advance(1000);  // no timeout ever for a zero timeout
  EXPECT_EQ(forever.result, 0xffffffffu);
  task_post(b, 0x10);
  run();
  EXPECT_EQ(forever.result, 0x10u);
}

TEST_F(KernelTest, SameExpiryWakesInOrderOfWaiting) {
  trace.clear();
  // All three start waiting at tick 1000 and fall due at 1010, so only the order of waiting can
  // decide who wakes first.
  WaitArgs w[3] = {{0x10, 10}, {0x10, 10}, {0x10, 10}};
  const char* names[3] = {"first", "second", "third"};
  for (int i = 0; i < 3; ++i) task_create(wait_task, 64, reinterpret_cast<intptr_t>(&w[i]), 0, names[i]);
  run();
  advance(10);
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(KernelTest, ReceiveTakesMatchingKeyAndKeepsOthersInOrder) {
  struct R {
    int64_t v[4];
  } r{};
  auto body = [](intptr_t a, intptr_t) {
    auto* out = reinterpret_cast<R*>(a);
    // Key 5 takes only a message sent with that key and passes over the older one with key 3. Key
    // 0 takes whatever is oldest, so the values come as 50, 30, 40, and then -1 after 10 ticks.
    out->v[0] = task_receive(5, 10);
    out->v[1] = task_receive(0, 10);
    out->v[2] = task_receive(0, 10);
    out->v[3] = task_receive(0, 10);  // nothing left: times out
    task_exit();
  };
  int id = task_create(body, 64, reinterpret_cast<intptr_t>(&r), 0, "rx");
  // The task has not run yet; its mailbox keeps these messages until its first dispatch.
  task_send(id, 3, 30);
  task_send(id, 5, 50);
  task_send(id, 4, 40);
  run();
  advance(10);
  EXPECT_EQ(r.v[0], 50);
  EXPECT_EQ(r.v[1], 30);
  EXPECT_EQ(r.v[2], 40);
  EXPECT_EQ(r.v[3], -1);
}

TEST_F(KernelTest, SeventeenthMessageIsLostAndAbortEndsReceive) {
  struct R {
    std::vector<int64_t> got;
    int64_t after_abort = 0;
  } r;
  auto body = [](intptr_t a, intptr_t) {
    auto* out = reinterpret_cast<R*>(a);
    // Keeps the task away from its mailbox while 17 messages arrive. Otherwise it could empty the
    // mailbox in between and none would be lost.
    task_wait(0x10, 0);
    // The value -1 marks the end here, so the messages themselves must not carry it. The loop
    // stops one tick after the mailbox runs empty.
    for (int64_t v; (v = task_receive(0, 1)) != -1;) out->got.push_back(v);
    // No timeout, so with an empty mailbox and no further message only the abort ends this call.
    out->after_abort = task_receive(0, 0);
    task_exit();
  };
  int id = task_create(body, 64, reinterpret_cast<intptr_t>(&r), 0, "rx");
  run();
  for (uint32_t i = 1; i <= 17; ++i) task_send(id, 1, i);
  // The arrival is noted as pending although the task waits for another event.
  EXPECT_TRUE(task_slot(id)->pending & EV_MAILBOX);
  task_post(id, 0x10);
  run();
  // The first tick ends the draining loop, after which the task sits in the receive without a
  // timeout, ready for the abort.
  advance(2);
  ASSERT_EQ(r.got.size(), 16u);
  EXPECT_EQ(r.got.front(), 1);
  EXPECT_EQ(r.got.back(), 16);
  task_post(id, EV_ABORT);
  run();
  EXPECT_EQ(r.after_abort, -1);
}

TEST_F(KernelTest, BroadcastReachesEveryWaiterWithAllItsBits) {
  WaitArgs a{0x10000000, 0}, b{0x10000000 | 0x40, 0}, c{0x80, 0};
  task_create(wait_task, 64, reinterpret_cast<intptr_t>(&a), 0, "a");
  task_create(wait_task, 64, reinterpret_cast<intptr_t>(&b), 0, "b");
  int ic = task_create(wait_task, 64, reinterpret_cast<intptr_t>(&c), 0, "c");
  run();
  task_broadcast(0x1000);  // nobody awaits it: nothing happens
  run();
  EXPECT_EQ(a.result, 0xffffffffu);
  task_broadcast(0x10000000 | 0x1000);
  run();
  // The result holds only bits that the task waits for: 0x1000 was broadcast too but is masked
  // out.
  EXPECT_EQ(a.result, 0x10000000u);
  EXPECT_EQ(b.result, 0x10000000u);
  EXPECT_EQ(c.result, 0xffffffffu);
  // A broadcast is not kept for a task that does not wait for it, so nothing can wake this one
  // later by surprise.
  EXPECT_EQ(task_slot(ic)->pending, 0u);
  task_post(ic, 0x80);
  run();
  EXPECT_EQ(c.result, 0x80u);
}

TEST_F(KernelTest, AllSlotsInUseThenReuse) {
  for (int i = 0; i < kMaxTasks; ++i) ASSERT_EQ(task_create(sleep_forever_task, 64, 0, 0, "s"), i);
  EXPECT_EQ(task_create(noop_task, 64, 0, 0, "extra"), -1);
  run();
  // Waking task 17 lets it exit and leaves a single free slot, so the next task must get that
  // number.
  task_post(17, 0x40000000);
  run();
  EXPECT_EQ(task_create(noop_task, 64, 0, 0, "again"), 17);
  EXPECT_EQ(task_find("again"), 17);
  // The peak number of slots in use, which the exit of task 17 does not lower.
  EXPECT_EQ(task_high_water(), kMaxTasks);
  // Wakes the sleepers all at once; they exit in the run() of TearDown.
  task_broadcast(0x40000000);
}

TEST_F(KernelTest, OutOfRangeIdsDoNothing) {
  IoBuffer b = IoBuffer::view("x", 1);
  // One below the first slot, the first number past the last, and one far outside.
  for (int id : {-1, kMaxTasks, 1000}) {
    task_post(id, 0x10);
    task_send(id, 1, 2);
    EXPECT_EQ(task_post_packet(id, &b), 0);
    EXPECT_EQ(task_awaits(id, ~0u), 0);
    EXPECT_EQ(task_slot(id), nullptr);
  }
  EXPECT_STREQ(task_name(-1), "_Kernel_");
  // The test body is not a task, so there is nothing to put to sleep: the wait returns 0 and the
  // receive -1 at once, without using their timeouts.
  EXPECT_EQ(task_wait(0x10, 5), 0u);
  EXPECT_EQ(task_receive(0, 5), -1);
}

TEST_F(KernelTest, ExitLowersServiceCountOnceAndReleasesPacketsByTheirFlags) {
  frame_pool_init();
  ServiceEntry svc{};
  svc.connections = 1;
  int id = task_create(sleep_forever_task, 64, 0, 0, "conn");
  service_track_task(id, &svc);
  run();

  // A malloc'd buffer and a buffer of a 2 KB aligned block of our own that
  // is flagged as a receive frame.
  IoBuffer heap;
  ASSERT_EQ(heap.alloc(100), 1);
  heap.length = 10;
  IoBuffer frame;
  // The block is aligned to its own size like a receive frame, so that the release by flag can
  // treat it as one.
  frame.cursor = frame.base = static_cast<uint8_t*>(aligned_alloc(kFrameBufferSize, kFrameBufferSize));
  frame.flags = kBufFrame;
  frame.length = 60;
  int free_before = frame_pool_free_count();
  ASSERT_EQ(task_post_packet(id, &heap), 1);
  ASSERT_EQ(task_post_packet(id, &frame), 1);
  // The sum counts the bytes in use, 10 + 60, not the 100 allocated for the first buffer.
  EXPECT_EQ(task_slot(id)->packet_bytes, 70);

  task_post(id, 0x40000000);
  run();
  EXPECT_EQ(svc.connections, 1);
  // The frame went to the frame ring; the malloc'd buffer was freed (the
  // leak checker of the sanitizer build would catch it otherwise).
  EXPECT_EQ(frame_pool_free_count(), free_before + 1);
  // The frame ring still refers to this block after the free, so the pool has to be set up afresh
  // before anyone takes a frame from it.
  free(frame.base);
  frame_pool_init();
}

namespace {

// Two owners of per-task state: the first keeps a count, the second can be
// told to refuse new tasks.
int tracked_tasks;
// Read at every task creation, so a test can switch the refusal on and off without registering
// again.
bool refuse_tasks;
// The comma expression counts the task and then returns 1, which accepts it; 0 would refuse it.
const TaskHooks kCountHooks = {[](TaskSlot*) { return ++tracked_tasks, 1; },
                               [](TaskSlot*) { --tracked_tasks; }};
// This owner keeps nothing per task, so it has no second function to undo its work.
const TaskHooks kRefuseHooks = {[](TaskSlot*) { return refuse_tasks ? 0 : 1; }, nullptr};

}  // namespace

TEST_F(KernelTest, TaskHooksFollowEveryTaskAndARefusalUndoesTheOthers) {
  ASSERT_EQ(task_hooks_register(&kCountHooks), 1);
  ASSERT_EQ(task_hooks_register(&kRefuseHooks), 1);
  // Registering the same hooks again succeeds but adds nothing; a second entry would make the
  // count below 2 for one task.
  ASSERT_EQ(task_hooks_register(&kCountHooks), 1);  // once only
  tracked_tasks = 0;
  int id = task_create(sleep_forever_task, 64, 0, 0, "tracked");
  ASSERT_GE(id, 0);
  EXPECT_EQ(tracked_tasks, 1);
  refuse_tasks = true;
  EXPECT_EQ(task_create(sleep_forever_task, 64, 0, 0, "refused"), -1);
  refuse_tasks = false;
  EXPECT_EQ(tracked_tasks, 1);  // the count hook's work was undone
  EXPECT_EQ(task_find("refused"), -1);
  run();
  task_post(id, 0x40000000);
  run();
  EXPECT_EQ(tracked_tasks, 0);
}

TEST_F(KernelTest, OverflowIsReportedFromTheSavedStackPointer) {
  // The task pretends its block holds only 12 words while it is away, so the
  // dispatcher finds the saved stack pointer beyond the block.
  auto body = [](intptr_t, intptr_t) {
    TaskStack* s = task_slot(task_self())->stack;
    uint32_t n = s->n;
    s->n = 12;
    task_yield();
    // The true size goes back before the exit, so the block is not given up with the false one.
    s->n = n;
    task_exit();
  };
  // The report is printed when the task switches away, so the capture must start before the
  // dispatch.
  testing::internal::CaptureStdout();
  task_create(body, 64, 0, 0, "deep");
  task_dispatch();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: stack overflow in task deep (need "), std::string::npos) << out;
  EXPECT_NE(out.find(", have 12 words)\n"), std::string::npos) << out;
  run();
}

TEST_F(KernelTest, StatisticsPageListsLiveTasks) {
  int id = task_create(sleep_forever_task, 64, 0, 0, "sleeper");
  run();
  // Set by hand to give the page known values: it prints both as eight hex digits, and 161 becomes
  // 000000a1.
  task_slot(id)->ptype = 0x2;
  task_slot(id)->psocket = 161;
  char page[4096];
  int n = task_stat_page(page, sizeof page, 2);
  std::string s(page, n);
  EXPECT_EQ(s.find("<HR><H3>Task Statistic</H3>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\">"), 0u);
  EXPECT_NE(s.find("<TR><TH WIDTH=50><TH WIDTH=100>"), std::string::npos);
  EXPECT_NE(s.find("<TR><TD>0<TD>sleeper<TD>sleeping<TD>40000000<TD>"), std::string::npos) << s;
  EXPECT_NE(s.find("<TD>00000002/000000a1<TD>0\n"), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - 17), "</tbody></TABLE>\n");

  // Mode 0 gives plain text with a dashed line, where mode 2 gives HTML.
  n = task_stat_page(page, sizeof page, 0);
  EXPECT_EQ(std::string(page, n), std::string(63, '-') + "\nTask Statistic\n\n");
  // A small buffer is never overrun.
  char tiny[40];
  // The return value is the length written, not the length the whole page would need, so it stays
  // below the buffer size.
  EXPECT_LT(task_stat_page(tiny, sizeof tiny, 2), 40);
  task_post(id, 0x40000000);
}

// Kept out of line so that the space is taken in a frame of its own and given back on return; only
// the overwritten pattern still shows it.
__attribute__((noinline)) void use_stack(size_t bytes) {
  char* big = static_cast<char*>(__builtin_alloca(bytes));
  memset(big, 1, bytes);
  // Tells the compiler that the bytes are read, or it could drop the memset and leave the stack
  // untouched.
  asm volatile("" : : "r"(big) : "memory");
}

TEST_F(KernelTest, StackUseIsMeasuredFromTheFillPattern) {
  struct R {
    uint32_t shallow, deep;
  } r{};
  auto body = [](intptr_t a, intptr_t) {
    auto* out = reinterpret_cast<R*>(a);
    out->shallow = task_stack_used(task_slot(task_self())->stack);
    use_stack(8192);
    out->deep = task_stack_used(task_slot(task_self())->stack);
    task_exit();
  };
  stack_fill_start();  // the statistics asked for before the task starts
  task_create(body, 64, reinterpret_cast<intptr_t>(&r), 0, "depth");
  run();
  // Use is counted in 4-byte words, so 8192 bytes must add at least 2048.
  EXPECT_GE(r.deep, r.shallow + 8192 / 4);
}

// Blocks get the pattern only once the statistics are asked for; the tasks
// alive then get it below their frames, which stay intact, so their use is
// measured from then on.
TEST_F(KernelTest, StackUseOfTasksAliveWhenTheStatisticsAreFirstAskedFor) {
  struct R {
    int sleeper;
    uint32_t asker_used, sleeper_used, sleeper_deep, n;
    bool intact;
  } r{};
  auto sleeper = [](intptr_t a, intptr_t) {
    auto* out = reinterpret_cast<R*>(a);
    // Volatile forces the array into the stack frame and makes the later check read it again, so
    // damage by the fill would show.
    volatile char mine[512];
    for (size_t i = 0; i < sizeof mine; ++i) mine[i] = static_cast<char>(i);
    task_wait(0x10, 0);
    out->intact = true;
    for (size_t i = 0; i < sizeof mine; ++i) out->intact = out->intact && mine[i] == static_cast<char>(i);
    use_stack(8192);
    out->sleeper_deep = task_stack_used(task_slot(task_self())->stack);
    task_exit();
  };
  auto asker = [](intptr_t a, intptr_t) {
    auto* out = reinterpret_cast<R*>(a);
    out->asker_used = task_stack_used(task_slot(task_self())->stack);
    TaskStack* s = task_slot(out->sleeper)->stack;
    out->sleeper_used = task_stack_used(s);
    out->n = s->n;
    task_post(out->sleeper, 0x10);
    task_exit();
  };
  // The sleeper must be waiting, and its number stored, before the asker looks it up.
  r.sleeper = task_create(sleeper, 64, reinterpret_cast<intptr_t>(&r), 0, "sleeper");
  run();
  task_create(asker, 64, reinterpret_cast<intptr_t>(&r), 0, "asker");
  run();
  EXPECT_TRUE(r.intact);
  // The array alone takes 128 words, so a smaller figure would mean that the fill had run into
  // live data.
  EXPECT_GT(r.sleeper_used, 512u / 4);
  EXPECT_LT(r.sleeper_used, r.n / 2);
  EXPECT_LT(r.asker_used, r.n / 2);
  EXPECT_GE(r.sleeper_deep, r.sleeper_used + 4096 / 4);
}
