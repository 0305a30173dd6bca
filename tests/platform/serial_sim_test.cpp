// The simulated serial printer: a pseudo-terminal linked as /dev/ttyS0 in
// the device root, its output captured, its answers queued by command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>

#include "platform/paths.h"
#include "printersim_fixture.h"

TEST(SerialPrinterSim, CapturesWhatIsWrittenAndAnswersOnCommand) {
  PrinterSimRoot sim;
  ASSERT_TRUE(sim.start({"--tty", "ttyS0"}));
  int fd = open(PlatformPath("/dev/ttyS0"), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);  // a real terminal, so line settings apply
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);

  std::string job = "\x1b%-12345X@PJL\r\nHello\f";
  ASSERT_EQ(write(fd, job.data(), job.size()), static_cast<ssize_t>(job.size()));
  for (int i = 0; i < 200 && sim.capture("ttyS0") != job; ++i) usleep(10000);
  EXPECT_EQ(sim.capture("ttyS0"), job);

  ASSERT_EQ(sim.ctl("in tty @PJL INFO\\r\\n").rfind("ok", 0), 0u);
  pollfd p = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), "@PJL INFO\r\n");
  close(fd);
}
