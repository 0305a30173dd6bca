// Binary PostScript protocols: encoding, the set-up around a session, and
// decoding of the printer's answers with one decoder per port device.
#include <string>

#include "print/filters.h"
#include "print/print_fixture.h"

namespace {

std::string encode(const std::string& in, uint32_t flags) {
  IoBuffer out;
  EXPECT_EQ(tbcp_encode(&out, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size()), flags), 1);
  std::string s(reinterpret_cast<char*>(out.cursor), static_cast<size_t>(out.length));
  out.release();
  return s;
}

}  // namespace

class FiltersTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    bcp_decoder_reset();
    port->complete_at_once = true;
  }
  // Open a session with flags and keep it until the test posts 0x10.
  int hold(uint32_t flags) {
    return spawn([flags] {
      ASSERT_EQ(lp_open(0, flags | kLpDirect, 1), 0);
      task_wait(0x10, 0);
      lp_close(0, 1);
    });
  }
  // What the holder may read of the back channel after bytes arrived.
  std::string received(const std::string& bytes) {
    port->inject(bytes);
    std::string got;
    IoBuffer view;
    while (port_read(0, &view)) {
      got.append(reinterpret_cast<char*>(view.cursor), static_cast<size_t>(view.length));
      port_read_done(0, &view);
    }
    return got;
  }
};

TEST(TbcpEncode, QuotedBytesByProtocol) {
  EXPECT_EQ(encode("\x1b" "A\x1c", kLpTbcp), "\x01\x5b" "A\x01\x5c");
  EXPECT_EQ(encode("\x1b" "A\x1c", kLpBcp1), "\x1b" "A\x01\x5c");
  EXPECT_EQ(encode(std::string("\x01\x03\x04\x05\x11\x13\x14\x02", 8), kLpTbcp),
            std::string("\x01\x41\x01\x43\x01\x44\x01\x45\x01\x51\x01\x53\x01\x54\x02", 15));
  EXPECT_EQ(encode("", kLpTbcp), "");
}

TEST_F(FiltersTest, SessionsSwitchTheProtocolOnAndOff) {
  int holder = hold(kLpBcp2);
  run();
  task_post(holder, 0x10);
  run();
  EXPECT_EQ(port->printed.rfind("%!PS-Adobe-3.0\r%%Title: (Set up Binary Protocol - Level 2)\r", 0), 0u);
  EXPECT_NE(port->printed.find("<</Protocol /Normal /Interpreter /PostScript>>"), std::string::npos);
  port->printed.clear();
  holder = hold(kLpBinaryPs);
  run();
  EXPECT_EQ(bcp_decoder_mode(0), 1);
  task_post(holder, 0x10);
  run();
  EXPECT_EQ(port->printed, "\x1b%-12345X\x01M\x1b%-12345X");
  port->printed.clear();
  holder = hold(0);
  run();
  task_post(holder, 0x10);
  run();
  EXPECT_EQ(port->printed, "");
}

TEST_F(FiltersTest, DecodingAndTheEndOfJob) {
  int holder = hold(kLpTbcp);
  run();
  EXPECT_EQ(received("\x1b%-12345X\x01M"), "");  // the printer's answer to the start
  EXPECT_EQ(bcp_decoder_mode(0), 2);
  EXPECT_EQ(received("\x01\x44"), "\x04");
  EXPECT_EQ(task_slot(holder)->pending & EV_PRINTER_EOJ, 0u);
  EXPECT_EQ(received("\x1b" "A"), "\x1b" "A");
  EXPECT_EQ(received("ok\x04"), "ok");
  EXPECT_NE(task_slot(holder)->pending & EV_PRINTER_EOJ, 0u);
  task_post(holder, 0x10);
  run();
}

TEST_F(FiltersTest, OneDecoderPerDeviceAcrossSessions) {
  for (int i = 0; i < 3; ++i) {
    int holder = hold(kLpTbcp);
    run();
    task_post(holder, 0x10);
    run();
  }
  EXPECT_EQ(port->listener_count, 1);
  int holder = hold(kLpTbcp);
  run();
  // A quoted end-of-job byte is decoded once: data, not an end of job.
  EXPECT_EQ(received("\x1b%-12345X\x01M"), "");
  EXPECT_EQ(received("\x01\x44"), "\x04");
  EXPECT_EQ(task_slot(holder)->pending & EV_PRINTER_EOJ, 0u);
  task_post(holder, 0x10);
  run();
  // A device that was detached gets a new decoder.
  port->detach();
  port->attach(nullptr);
  holder = hold(kLpTbcp);
  run();
  EXPECT_EQ(port->listener_count, 1);
  task_post(holder, 0x10);
  run();
}
