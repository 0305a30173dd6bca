// The host stand-in of the board device and the buttons.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/board.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "temp_root.h"

namespace {

// Taken before any test opens the board: the stand-in's counter cannot have
// run longer than this process.
const int64_t process_start_ns = clock_monotonic_ns();
// Ten milliseconds a tick, so the 30 ms sleep in the tick test spans about three ticks and the
// counter must have moved.
constexpr int64_t kNsPerTick = 10000000;

}  // namespace

// Gives each test a fresh root holding only an empty dev directory; a test creates the nodes it
// needs. The board is open for the whole process, not per handle, so TearDown closes it before the
// root goes and the next test starts unopened.
class BoardStandIn : public ::testing::Test {
protected:
  void SetUp() override {
    temp_.emplace(std::initializer_list<const char*>{"dev"});
    root_ = temp_->path().string();
  }
  void TearDown() override {
    board_close();
    temp_.reset();
  }
  std::string log() {
    std::ifstream f(root_ + "/dev/gpio.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::optional<TempRoot> temp_;
  std::string root_;
};

TEST_F(BoardStandIn, MissingNodesMeanNoBoardAndNoButton) {
  EXPECT_EQ(board_open(), 0);
  EXPECT_EQ(board_is_open(), 0);
  int v = 2;
  EXPECT_EQ(board_request(kBoardLedPattern, &v), -1);
  EXPECT_EQ(button_open(0), -1);
}

TEST_F(BoardStandIn, TicksGpioWordAndRequestLog) {
  // An empty regular file is enough for the board to count as present.
  std::ofstream(root_ + "/dev/gpio").close();
  ASSERT_EQ(board_open(), 1);

  uint64_t t1 = 0, t2 = 0;
  ASSERT_EQ(board_request(kBoardReadTicks, &t1), 0);
  usleep(30000);
  ASSERT_EQ(board_request(kBoardReadTicks, &t2), 0);
  EXPECT_GT(t2, t1);
  // Counted from the simulated device's start, not from the host's boot.
  EXPECT_LE(static_cast<int64_t>(t2), (clock_monotonic_ns() - process_start_ns) / kNsPerTick);

  // Word 0 selects bits and word 1 says set or clear: 0x30 set, then 0x10 cleared, leaves 0x20.
  int32_t on[kBoardWords] = {0x30, 1, 1, 0, 0};
  int32_t off[kBoardWords] = {0x10, 0, 1, 0, 0};
  ASSERT_EQ(board_request(kBoardWriteGpio, on), 0);
  ASSERT_EQ(board_request(kBoardWriteGpio, off), 0);
  int32_t state[kBoardWords] = {-1, 0, 0, 0, 0};
  ASSERT_EQ(board_request(kBoardReadGpio, state), 0);
  EXPECT_EQ(state[0], 0x20);

  int pattern = -1;
  ASSERT_EQ(board_request(kBoardLedPattern, &pattern), 0);
  // Writes and LED requests are logged in order, with the request in hex and its words in decimal
  // (0x30 is 48). Reading ticks or the GPIO word adds no line.
  EXPECT_EQ(log(), "40140aca 48 1 1 0 0\n40140aca 16 0 1 0 0\n40040ac3 -1\n");

  EXPECT_EQ(board_request(0x1234, &pattern), -1);
}

TEST_F(BoardStandIn, ByteInTheFifoIsAPress) {
  std::string fifo = root_ + "/dev/button0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int h = button_open(0);
  ASSERT_GE(h, 0);
  int32_t cfg[kBoardWords] = {-1, 0, 0, 0, 0};
  ASSERT_EQ(button_request(h, kButtonGetConfig, cfg), 0);
  // Only two words change; the others go back as they were read.
  cfg[2] = 5000;
  cfg[3] = 5050;
  ASSERT_EQ(button_request(h, kButtonSetConfig, cfg), 0);

  char press = 0;
  EXPECT_EQ(button_read(h, &press), 0);  // nothing pressed yet
  // A non-blocking open for writing fails with ENXIO when a FIFO has no reader, so success also
  // shows that the button keeps its end open.
  int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w, "1", 1), 1);
  close(w);
  EXPECT_EQ(button_read(h, &press), 1);
  EXPECT_EQ(press, '1');
  EXPECT_EQ(button_read(h, &press), 0);  // a closed writer is not a press
  button_close(h);
}
