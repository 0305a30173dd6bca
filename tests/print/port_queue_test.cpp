// The write queue of the parallel, serial and kernel IEEE 1284.4 ports: a
// flush without limit waits as long as the printer holds, and ends on the
// printer taking the data, a cancel, or a limit the caller set.
#include <cstring>
#include <string>

#include "print/port_queue.h"
#include "print/print_fixture.h"

namespace {

constexpr Ticks kLongHold = 30 * 60 * kTicksPerSecond;  // a printer out of paper over lunch
constexpr Ticks kSetLimit = 100;

// A printer that takes nothing while it holds.
struct HeldPrinter {
  PortQueue queue;
  bool holding = true;
  int writer = -1;
  std::string taken;

  static void turn(void* device) {
    auto* p = static_cast<HeldPrinter*>(device);
    while (!p->holding && p->queue.front()) {
      IoBuffer* b = p->queue.front();
      p->taken.append(reinterpret_cast<const char*>(b->cursor), static_cast<size_t>(b->length));
      p->queue.finish_front(0, p->writer);
    }
  }
};

enum class End { kRelease, kCancel, kLimit };

struct FlushCase {
  const char* name;
  Ticks limit;
  End end;
  const char* taken;
  int left;
};

const FlushCase kCases[] = {
    {"ReleaseAfterALongHoldPrintsAll", 0, End::kRelease, "job data", 0},
    {"CancelDropsTheRest", 0, End::kCancel, "", 0},
    {"ASetLimitEndsTheWaitAndKeepsTheRest", kSetLimit, End::kLimit, "", 1},
};

class PortQueueFlush : public PrintTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(PortQueueFlush, EndsOnlyOnWhatShouldEndIt) {
  const FlushCase& c = GetParam();
  HeldPrinter printer;
  IoBuffer b;
  ASSERT_EQ(b.alloc(8), 1);
  memcpy(b.cursor, "job data", 8);
  b.length = 8;
  ASSERT_EQ(printer.queue.push(b), 1);
  bool done = false;
  printer.writer = spawn([&] {
    printer.queue.flush(c.limit, HeldPrinter::turn, &printer);
    done = true;
  });
  run();
  if (c.end == End::kLimit) {
    advance(c.limit);
  } else {
    advance(kLongHold);
    EXPECT_FALSE(done) << "the flush gave up on a printer that holds";
    if (c.end == End::kRelease) printer.holding = false;
    task_post(printer.writer, c.end == End::kCancel ? EV_ABORT : EV_PORT_DONE);
    run();
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(printer.taken, c.taken);
  EXPECT_EQ(printer.queue.count(), c.left);
  printer.queue.drop();
}

INSTANTIATE_TEST_SUITE_P(Ends, PortQueueFlush, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

}  // namespace
