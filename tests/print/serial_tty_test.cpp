// The serial printer port: line settings from the port's parameters, and
// jobs through the simulator's pseudo-terminal.
#include <termios.h>

#include <iterator>
#include <string>
#include <vector>

#include "print/port_sim_fixture.h"
#include "platform/serial_termios.h"
#include "print/ports/serial_tty.h"
#include "print/ports/port_stack.h"

namespace {

// Checks the serial port in two ways. The parameterised half turns SerialSettings into a termios
// with serial_line_settings and compares flags and speeds with a table built by line_cases, so it
// needs no device. The other half attaches a real Serial_Tty to the simulator's pseudo-terminal,
// sends data through it and compares what the simulator captured. Those tests start the simulator
// first, then call make, since the attach needs the linked device to exist.
struct LineCase {
  std::string name;
  SerialSettings in;
  speed_t speed;
  tcflag_t size;
  bool two_stop;
  int parity;  // 0 none, 'e' even, 'o' odd
  bool xon;
};

class SerialLineSettings : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLineSettings, FromThePortParameters) {
  const LineCase& c = GetParam();
  termios t = serial_line_settings(c.in);
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  EXPECT_EQ(cfgetispeed(&t), c.speed);
  EXPECT_EQ(t.c_cflag & CSIZE, c.size);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
  EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity != 0);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 'o');
  // Parity checking and stripping to seven bits come with any parity, even at eight data bits: the
  // "even" case expects CS8 and ISTRIP together.
  EXPECT_EQ((t.c_iflag & (INPCK | ISTRIP)) == (INPCK | ISTRIP), c.parity != 0);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.xon ? (IXON | IXOFF | IXANY) : 0u);
  if (c.xon) {  // the printer's DC1 and DC3, not NUL
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
  }
  // Always: receiver on, modem lines ignored, no processing.
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_oflag, 0u);
  EXPECT_EQ(t.c_lflag, 0u);
  // No other input flag may be set; ICRNL, for one, would turn a carriage return from the printer
  // into a newline.
  EXPECT_EQ(t.c_iflag & ~(INPCK | ISTRIP | IXON | IXOFF | IXANY), 0u);
}

constexpr SerialSettings kFactory = {9600, 8, 1, "none", "xon"};
constexpr Ticks kAnswerWait = 30000;

SerialSettings with_rate(int32_t rate) {
  SerialSettings s = kFactory;
  s.baudrate = rate;
  return s;
}

// A rate without a match in the driver falls back to 9600 baud: 14400, 0 and 230400 all expect
// B9600. The rate cases vary only the baud rate of kFactory, hence CS8, one stop bit, no parity
// and XON in each.
std::vector<LineCase> line_cases() {
  const struct {
    int32_t rate;
    speed_t speed;
  } rates[] = {{150, B150},     {300, B300},     {600, B600},       {1200, B1200},
               {1800, B1800},   {2400, B2400},   {4800, B4800},     {9600, B9600},
               {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200},
               {14400, B9600},  {0, B9600},      {230400, B9600}};
  std::vector<LineCase> cases;
  for (const auto& r : rates) {
    // The name becomes part of the test's name, so it must be unique and use only letters, digits
    // and underscores.
    cases.push_back({"baud_" + std::to_string(r.rate), with_rate(r.rate), r.speed, CS8, false, 0, true});
  }
  const LineCase others[] = {
      {"five_bits", {9600, 5, 1, "none", "none"}, B9600, CS5, false, 0, false},
      {"six_bits", {9600, 6, 1, "none", "none"}, B9600, CS6, false, 0, false},
      {"seven_odd_two_stop", {9600, 7, 2, "odd", "none"}, B9600, CS7, true, 'o', false},
      {"nine_bits_gives_eight", {9600, 9, 1, "none", "none"}, B9600, CS8, false, 0, false},
      {"even", {9600, 8, 1, "even", "none"}, B9600, CS8, false, 'e', false},
      {"first_letter_counts", {9600, 8, 1, "e", "none"}, B9600, CS8, false, 'e', false},
      {"other_parity_none", {9600, 8, 1, "mark", "none"}, B9600, CS8, false, 0, false},
      {"no_parity_text", {9600, 8, 1, nullptr, nullptr}, B9600, CS8, false, 0, false},
      {"stop_bits_three_gives_one", {9600, 8, 3, "none", "none"}, B9600, CS8, false, 0, false},
      {"flow_both", {9600, 8, 1, "none", "both"}, B9600, CS8, false, 0, true},
      {"flow_hardware_is_none", {9600, 8, 1, "none", "hardware"}, B9600, CS8, false, 0, false},
  };
  cases.insert(cases.end(), std::begin(others), std::end(others));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialLineSettings, ::testing::ValuesIn(line_cases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

}  // namespace

// Serial instance 0 is "/dev/ttyS1", which the simulator links to its
// pseudo-terminal.
class SerialTtyTest : public PortSimTest {
protected:
  // serial stays null when a test stops before make, for example because the simulator did not
  // start. Detach comes before destroy, and both before the base teardown.
  void TearDown() override {
    if (serial) {
      serial->detach();
      PeripheralIO::destroy(serial);
    }
    PortSimTest::TearDown();
  }
  // Call this once per test, as TearDown destroys only the port that serial points to. Device and
  // top of stack are the same object here, with no layer between. A failed attach still returns
  // the port, so callers check attached.
  Serial_Tty* make() {
    serial = new Serial_Tty(0, kSimPort);
    port_dev[kSimPort] = port_top[kSimPort] = serial;
    serial->attach(nullptr);
    return serial;
  }
  Serial_Tty* serial = nullptr;
};

TEST_F(SerialTtyTest, AJobThroughThePseudoTerminalArrivesWhole) {
  ASSERT_TRUE(start_sim({"--tty", "ttyS1"}));
  ASSERT_TRUE(make()->attached);
  std::string data = random_bytes(300000, 17);
  JobRun r;
  r.chunks = chunks_of(data, {8192, 1, 3000});
  spawn([&] { print_job(&r); }, "rcv");
  ASSERT_TRUE(pump([&] { return r.done; }));
  EXPECT_EQ(r.state, JOB_COMPLETED);
  // The job can be done before the simulator has read the last bytes, so this waits again.
  // Comparing with >= lets surplus bytes end the wait and fail the comparison below.
  ASSERT_TRUE(pump([&] { return sim.capture("ttyS1").size() >= data.size(); }));
  EXPECT_EQ(sim.capture("ttyS1"), data);
}

TEST_F(SerialTtyTest, TheNinthBufferWaitsAndThePrinterAnswersOnTheBackChannel) {
  ASSERT_TRUE(start_sim({"--tty", "ttyS1"}));
  Serial_Tty* p = make();
  // Fills the ring without a poll, so nothing leaves it; the buffers hold the digits "0" to "7".
  for (int i = 0; i < BufferRing::kMax; ++i) {
    IoBuffer b = data_buffer(std::to_string(i));
    ASSERT_EQ(p->enqueue(&b), 1);
  }
  EXPECT_EQ(p->ready(kOpenWrite), 0);
  IoBuffer ninth = data_buffer("8");
  EXPECT_EQ(p->enqueue(&ninth), 0);
  // One poll moves data on to the terminal and frees a slot, so the same refused buffer is now
  // accepted. The capture then shows that the refusal neither lost nor reordered anything.
  p->poll();
  EXPECT_EQ(p->enqueue(&ninth), 1);
  ASSERT_TRUE(pump([&] { return sim.capture("ttyS1") == "012345678"; }));

  // The port's holder is told of the answer and reads it.
  std::string answer;
  bool done = false;
  spawn([&] {
    int handle = p->open(kOpenRead, kServiceDefault);
    // A timeout leaves answer empty but still reaches done, so the test fails on the comparison
    // instead of waiting for the reader.
    if (task_wait(EV_PORT_INPUT, kAnswerWait) & EV_PORT_INPUT) {
      uint8_t reply[32];
      int n = p->read(handle, reply, sizeof reply, 0);
      answer.assign(reinterpret_cast<char*>(reply), static_cast<size_t>(n > 0 ? n : 0));
    }
    p->close(handle);
    done = true;
  }, "reader");
  // Lets the reader open the port and start waiting before the printer answers, so that there is a
  // holder to wake.
  run();
  // The doubled backslashes send the escapes as text; the simulator turns them into the CR and LF
  // expected below.
  ASSERT_EQ(sim.ctl("in tty @PJL USTATUS\\r\\n").rfind("ok", 0), 0u);
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_EQ(answer, "@PJL USTATUS\r\n");
}

// The simulator links ttyS5 while instance 0 opens ttyS1, so the attach fails. The status text can
// still be asked for without an open handle, and has nothing after its label.
TEST_F(SerialTtyTest, AMissingDeviceLeavesThePortDetached) {
  ASSERT_TRUE(start_sim({"--tty", "ttyS5"}));
  EXPECT_FALSE(make()->attached);
  char text[kStatusTextSize];
  ASSERT_EQ(serial->control(0, kCtlStatusText, reinterpret_cast<intptr_t>(text)), 0);
  EXPECT_STREQ(text, "serial status: ");
}
