// Buffers, the task semaphore, the back-channel ring and the shared pool.
#include <cstring>
#include <string>
#include <vector>

#include "core/buffer.h"
#include "core/kernel_fixture.h"
#include "print/bufpool.h"

namespace {

// Checks who gets a lock or the buffer pool and in what order, and how the rings, strings and
// single buffers behave at their limits. The task tests create tasks, let run() carry them until
// they wait, then move them on with task_post() or advance(); order records who got the lock or
// the pool. Since sem and order are shared, a test that uses them resets them first. It also lets
// its tasks finish before it returns, because they work on pointers to its local variables.
Semaphore sem;
std::vector<std::string> order;

struct Locker {
  const char* name;
  Ticks timeout;
  // Stays -1 until acquire() returns, then 0 for refused, timed out or aborted and 1 for taken.
  int got = -1;
};

// Takes sem, notes its name and holds the lock until event 0x10 arrives. A task that did not get
// the lock exits without signalling, as a signal would release a lock held by another.
void lock_task(intptr_t a, intptr_t) {
  auto* l = reinterpret_cast<Locker*>(a);
  l->got = sem.acquire(l->timeout);
  if (l->got) {
    order.push_back(l->name);
    task_wait(0x10, 0);  // hold until told
    sem.signal();
  }
  task_exit();
}

constexpr uint32_t kLetGo = 0x40;

// A job's task for the shared pool: in line until its turn, out of it at a
// cancel; it holds the pool until let go.
void pool_task(intptr_t a, intptr_t) {
  // Being woken is not yet owning the pool: the task asks again after each turn event, and only a
  // successful reserve ends the loop.
  while (!bufpool_reserve()) {
    if (task_wait(EV_BUFPOOL_TURN | EV_ABORT, 0) & EV_ABORT) {
      // Leaving the line passes on a turn that may already have been given to this task; without
      // it the tasks behind would wait for one that has exited.
      bufpool_leave();
      task_exit();
    }
  }
  order.push_back(reinterpret_cast<const char*>(a));
  task_wait(kLetGo, 0);
  bufpool_release_all();
  task_exit();
}

}  // namespace

using SemaphoreTest = KernelTest;

TEST_F(SemaphoreTest, FreeLockIsTakenWithoutTheMailbox) {
  Semaphore s;
  auto body = [](intptr_t a, intptr_t) {
    auto* sp = reinterpret_cast<Semaphore*>(a);
    EXPECT_EQ(sp->acquire(0), 1);
    EXPECT_EQ(task_slot(task_self())->pending & EV_MAILBOX, 0u);
    sp->signal();
    task_exit();
  };
  // The lambda captures nothing, so it converts to a plain task function and gets the semaphore
  // through its argument. run() ends the task before s goes out of scope.
  task_create(body, 64, reinterpret_cast<intptr_t>(&s), 0, "one");
  run();
  EXPECT_EQ(s.count(), 0);
}

TEST_F(SemaphoreTest, HandOverInOrderAndATimedOutWaiterLeaves) {
  sem = Semaphore();
  order.clear();
  Locker a{"a", 0}, b{"b", 0}, c{"c", 20}, d{"d", 0};
  int ia = task_create(lock_task, 64, reinterpret_cast<intptr_t>(&a), 0, "a");
  int ib = task_create(lock_task, 64, reinterpret_cast<intptr_t>(&b), 0, "b");
  task_create(lock_task, 64, reinterpret_cast<intptr_t>(&c), 0, "c");
  int id = task_create(lock_task, 64, reinterpret_cast<intptr_t>(&d), 0, "d");
  run();
  // count() includes the holder and queued() does not: a holds, while b, c and d wait.
  EXPECT_EQ(sem.count(), 4);
  EXPECT_EQ(sem.queued(), 3);
  advance(20);  // c gives up; b and d keep their places
  EXPECT_EQ(c.got, 0);
  EXPECT_EQ(sem.count(), 3);
  EXPECT_EQ(sem.queued(), 2);

  // When a signals, the lock passes straight to b, which then holds it until it gets its own
  // event.
  task_post(ia, 0x10);
  run();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  task_post(ib, 0x10);
  run();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "d"}));
  task_post(id, 0x10);
  run();
  EXPECT_EQ(sem.count(), 0);
}

TEST_F(SemaphoreTest, AbortBreaksTheWaitAndOutsideATaskFails) {
  sem = Semaphore();
  order.clear();
  Locker a{"a", 0}, b{"b", 0};
  int ia = task_create(lock_task, 64, reinterpret_cast<intptr_t>(&a), 0, "a");
  int ib = task_create(lock_task, 64, reinterpret_cast<intptr_t>(&b), 0, "b");
  run();
  // The abort ends a wait that has no time limit: b returns with 0 and is taken off the count,
  // leaving only a.
  task_post(ib, EV_ABORT);
  run();
  EXPECT_EQ(b.got, 0);
  EXPECT_EQ(sem.count(), 1);
  // Outside a task a busy lock is refused at once.
  EXPECT_EQ(sem.acquire(0), 0);
  EXPECT_EQ(sem.count(), 1);
  task_post(ia, 0x10);
  run();
  EXPECT_EQ(sem.count(), 0);
}

TEST_F(SemaphoreTest, NinthWaiterIsRefused) {
  sem = Semaphore();
  order.clear();
  Locker l[10];
  int ids[10];
  for (int i = 0; i < 10; ++i) {
    l[i] = {"x", 0};
    ids[i] = task_create(lock_task, 64, reinterpret_cast<intptr_t>(&l[i]), 0, "x");
  }
  run();
  EXPECT_EQ(l[9].got, 0);  // holder + 8 queued; the tenth task is turned away
  EXPECT_EQ(sem.queued(), 8);
  // The lock moves down the line in creation order, so each task is the holder by the time its
  // event is posted. The tenth has already exited.
  for (int i = 0; i < 9; ++i) {
    task_post(ids[i], 0x10);
    run();
  }
  EXPECT_EQ(order.size(), 9u);
  EXPECT_EQ(sem.count(), 0);
}

TEST(BackChannelRing, WrappedDataIsHandedOutTailFirst) {
  static BackChannelRing ring;
  ring.clear();
  std::vector<uint8_t> data(8000, 'a');
  ASSERT_EQ(ring.put(data.data(), 8000), 8000);
  InputChunk c;
  ASSERT_EQ(ring.take_new(&c), 1);
  EXPECT_EQ(c.length, 8000);
  // take_new() only hands data out; the bytes stay counted until consume_to() moves the read
  // position past them. The positions do not return to the start here, so the next put begins 8000
  // bytes in.
  ring.consume_to(ring.read_pos() + 8000);
  EXPECT_EQ(ring.count(), 0);

  std::vector<uint8_t> more(500, 'b');
  ASSERT_EQ(ring.put(more.data(), 500), 500);  // 193 to the end, 307 wrapped
  // A chunk is one contiguous piece, so wrapped data takes two calls. The third finds nothing new,
  // although all 500 bytes are still held.
  ASSERT_EQ(ring.take_new(&c), 1);
  EXPECT_EQ(c.length, 193);
  ASSERT_EQ(ring.take_new(&c), 1);
  EXPECT_EQ(c.length, 307);
  EXPECT_EQ(c.data, ring.buffer_start());
  EXPECT_EQ(ring.take_new(&c), 0);
}

TEST(BackChannelRing, FullRingDropsAndDropTailClears) {
  static BackChannelRing ring;
  ring.clear();
  std::vector<uint8_t> data(9000, 'z');
  // put() stores what fits and returns that number; the rest of the 9000 bytes is dropped.
  EXPECT_EQ(ring.put(data.data(), 9000), BackChannelRing::kCapacity);
  EXPECT_EQ(ring.count(), BackChannelRing::kCapacity);
  ring.drop_tail(10);
  EXPECT_EQ(ring.count(), BackChannelRing::kCapacity - 10);
  // Dropping more than is held empties the ring and puts the read position back at the start.
  ring.drop_tail(100000);
  EXPECT_EQ(ring.count(), 0);
  EXPECT_EQ(ring.read_pos(), ring.buffer_start());
  InputChunk c;
  EXPECT_EQ(ring.take_new(&c), 0);

  const uint8_t hi[] = "hi";
  ring.put(hi, 2);
  EXPECT_EQ(ring.take_byte(), 'h');
  EXPECT_EQ(ring.take_byte(), 'i');
  EXPECT_EQ(ring.count(), 0);
  // A position outside the held data changes nothing.
  ring.put(hi, 2);
  ring.consume_to(ring.read_pos() + 5);
  EXPECT_EQ(ring.count(), 2);
}

TEST(BufferRing, HoldsEightAndCountsBytes) {
  BufferRing r;
  uint8_t bytes[10];
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.push(IoBuffer::view(bytes, i + 1)), 1);
  EXPECT_EQ(r.push(IoBuffer::view(bytes, 1)), 0);
  // 1 + 2 + ... + 8 is 36. The refused ninth buffer adds nothing, and popping the first, of length
  // 1, leaves 35.
  EXPECT_EQ(r.bytes(), 36);
  EXPECT_EQ(r.front()->length, 1);
  r.pop();
  EXPECT_EQ(r.front()->length, 2);
  EXPECT_EQ(r.bytes(), 35);
}

TEST(IdString, KeepsSixtyThreeCharacters) {
  IdString<64> s;
  // The size of 64 includes the terminating zero, so 63 of the 100 characters remain.
  s.assign(std::string(100, 'm').c_str());
  EXPECT_EQ(strlen(s.c_str()), 63u);
  s.assign("ACME");
  EXPECT_STREQ(s.c_str(), "ACME");
}

// An empty pattern matches at offset 0, but not in an empty text. Only ASCII letters are matched
// without regard to case, so Ä and ä differ.
TEST(StrCasefind, Cases) {
  struct Case {
    const char* text;
    const char* pattern;
    int at;  // -1: no match
  } cases[] = {
      {"MFG:Acme;CMD:PJL,PCL;", "cmd:", 9}, {"abc", "", 0},   {"", "", -1},
      {"abc", "abcd", -1},                  {"xÄy", "ä", -1}, {"PostScript", "SCRIPT", 4},
  };
  for (const Case& c : cases) {
    const char* r = str_casefind(c.text, c.pattern);
    EXPECT_EQ(r ? static_cast<int>(r - c.text) : -1, c.at) << c.text << " / " << c.pattern;
  }
}

TEST(IoBuffer, ReleaseByFlags) {
  IoBuffer b;
  ASSERT_EQ(b.alloc(64), 1);
  EXPECT_EQ(b.flags, kBufMalloc);
  b.release();
  EXPECT_EQ(b.flags, 0u);

  IoBuffer aligned;
  aligned.base = static_cast<uint8_t*>(aligned_alloc(kAlignedBlock, kAlignedBlock));
  aligned.cursor = aligned.base + 100;
  aligned.flags = kBufAligned | kBufMalloc;  // the aligned block is freed, not the base twice
  aligned.release();
  // Release takes the aligned branch alone and clears only that flag, so kBufMalloc is still set
  // afterwards.
  EXPECT_EQ(aligned.flags, kBufMalloc);
}

TEST_F(SemaphoreTest, PoolBuffersComeBackOnRelease) {
  bufpool_init(1024);
  ASSERT_EQ(bufpool_reserve(), 1);  // outside a task a free pool is still taken
  EXPECT_EQ(bufpool_available(), kBufPoolBuffers);
  IoBuffer b = bufpool_get();
  // With this flag release() gives the buffer back to the pool, which the available count
  // confirms.
  b.flags |= kBufShared;
  b.cursor += 10;
  b.length = 5;
  EXPECT_EQ(bufpool_available(), kBufPoolBuffers - 1);
  b.release();
  EXPECT_EQ(b.flags, 0u);
  EXPECT_EQ(bufpool_available(), kBufPoolBuffers);
  IoBuffer again = bufpool_get();
  // A buffer comes out of the pool with its cursor at the base and its full length, whatever an
  // earlier user did to either.
  EXPECT_EQ(again.cursor, again.base);
  EXPECT_EQ(again.length, 1024);
  again.flags |= kBufShared;
  again.release();
  bufpool_release_all();
  EXPECT_EQ(bufpool_available(), 0);
}

TEST_F(SemaphoreTest, PoolGoesToItsWaitersInOrderAndOneThatLeavesPassesItsTurnOn) {
  bufpool_init(1024);
  order.clear();
  const char* names[] = {"a", "b", "c", "d"};
  int ids[4];
  for (int i = 0; i < 4; ++i) ids[i] = task_create(pool_task, 64, reinterpret_cast<intptr_t>(names[i]), 0, names[i]);
  run();
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  task_post(ids[2], EV_ABORT);  // c leaves from the middle of the line
  run();
  // a lets go while b, first in line, is cancelled: its turn goes to d.
  task_post(ids[0], kLetGo);
  // Both events are posted before run(), so b is cancelled just as the pool becomes free. c has
  // already left, so d is next.
  task_post(ids[1], EV_ABORT);
  run();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "d"}));
  task_post(ids[3], kLetGo);
  run();
  EXPECT_EQ(bufpool_reserve(), 1);  // free, nobody in line
  // The pool is shared by the whole process, so it is given back for whatever runs next.
  bufpool_release_all();
}
