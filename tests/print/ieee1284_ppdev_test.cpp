// The parallel printer port through the platform stand-in, against the
// simulator's parallel printer: attaching (empty socket, device ID), the
// status lines as a status word, ECP channel addressing, and jobs whose
// writes the port refuses for a while or for good.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "print/port_sim_fixture.h"
#include "print/ports/ieee1284_ppdev.h"
#include "print/ports/port_stack.h"

class ParallelPortTest : public PortSimTest {
protected:
  void TearDown() override {
    if (lpt) {
      lpt->detach();
      PeripheralIO::destroy(lpt);
    }
    PortSimTest::TearDown();
  }
  // The port on the simulator's parport0, attached as the port monitor does
  // (attach waits a tick, so it runs in a task).
  Ieee1284_Ppdev* make(const std::vector<std::string>& options) {
    std::vector<std::string> devices = {"--parport", "parport0"};
    devices.insert(devices.end(), options.begin(), options.end());
    if (!start_sim(devices)) return nullptr;
    lpt = new Ieee1284_Ppdev(0, kSimPort);
    port_dev[kSimPort] = port_top[kSimPort] = lpt;
    bool done = false;
    spawn([&] {
      lpt->attach(nullptr);
      done = true;
    }, "attach");
    return pump([&] { return done; }, true) ? lpt : nullptr;
  }
  uint32_t status_word() {
    uint32_t word = 0xFFFF;
    lpt->control(0, kCtlStatus, reinterpret_cast<intptr_t>(&word));
    return word;
  }
  std::string ecp_log() {
    std::ifstream f(sim.root + "/parport0.ecp");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  Ieee1284_Ppdev* lpt = nullptr;
};

TEST_F(ParallelPortTest, AnEmptySocketDoesNotAttachAndReadsNoSelect) {
  ASSERT_TRUE(make({"--status", "0x78"}));
  EXPECT_FALSE(lpt->attached);
  EXPECT_FALSE(lpt->is_present());
  EXPECT_EQ(lpt->status, kStatusNoSelect);
  EXPECT_EQ(lpt->online(), 0);
}

TEST_F(ParallelPortTest, ThePrintersDeviceIdIsReadInNibbleMode) {
  ASSERT_TRUE(make({"--id", "MFG:Acme;MDL:Line 9;CMD:PCL,PJL;CLS:PRINTER;"}));
  ASSERT_TRUE(lpt->attached);
  EXPECT_TRUE(lpt->is_compliant());
  EXPECT_STREQ(lpt->device_id.c_str(), "MFG:Acme;MDL:Line 9;CMD:PCL,PJL;CLS:PRINTER;");
  EXPECT_STREQ(lpt->model.c_str(), "Line 9");
  EXPECT_EQ(lpt->current_mode(), Ieee1284_Ppdev::kCompat);
}

// The kernel lends the port to others between a detach and the next attach.
TEST_F(ParallelPortTest, TheClaimIsReleasedAtADetachAndTakenAgainAtAttach) {
  ASSERT_TRUE(make({}));
  auto claimed = [&] { return sim.ctl("info parport0").find(" claimed=1") != std::string::npos; };
  EXPECT_TRUE(claimed());
  lpt->detach();
  EXPECT_FALSE(lpt->is_claimed());
  EXPECT_FALSE(claimed());
  bool done = false;
  spawn([&] {
    lpt->attach(nullptr);
    done = true;
  }, "attach");
  ASSERT_TRUE(pump([&] { return done; }, true));
  EXPECT_TRUE(lpt->attached);
  EXPECT_TRUE(claimed());
}

TEST_F(ParallelPortTest, APrinterWithoutIeee1284StaysAttachedWithoutDeviceId) {
  ASSERT_TRUE(make({"--ieee1284", "off"}));
  EXPECT_TRUE(lpt->attached);
  EXPECT_FALSE(lpt->is_compliant());
  EXPECT_STREQ(lpt->device_id.c_str(), "");
}

TEST_F(ParallelPortTest, TheStatusLinesGiveTheStatusWord) {
  ASSERT_TRUE(make({}));
  const struct {
    const char* lines;
    uint32_t word;
  } cases[] = {
      {"0xD8", 0},                          // selected, no error
      {"0xB8", 0x2},                        // paper out
      {"0xC8", kStatusNoSelect},            // not selected
      {"0xD0", 0x8000},                     // nError low
      {"0xA0", 0x2 | 0x8000 | kStatusNoSelect},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sim.ctl(std::string("status parport0 ") + c.lines).rfind("ok", 0), 0u);
    EXPECT_EQ(status_word(), c.word) << c.lines;
  }
}

TEST_F(ParallelPortTest, AnEcpChannelAddressGoesOutWithItsHighBitSet) {
  ASSERT_TRUE(make({}));
  EXPECT_EQ(lpt->control(0, kCtlEcpChannel, 5), -1);  // only in ECP mode
  ASSERT_EQ(lpt->control(0, kCtlEcpMode, 1), 0);
  EXPECT_EQ(lpt->current_mode(), Ieee1284_Ppdev::kEcp);
  EXPECT_EQ(lpt->control(0, kCtlEcpChannel, 128), -1);
  ASSERT_EQ(lpt->control(0, kCtlEcpChannel, 5), 0);
  ASSERT_EQ(lpt->control(0, kCtlEcpChannel, 0x7F), 0);
  EXPECT_EQ(ecp_log(), "85\nFF\n");
  ASSERT_EQ(lpt->control(0, kCtlEcpMode, 0), 0);
  EXPECT_EQ(lpt->current_mode(), Ieee1284_Ppdev::kCompat);
}

TEST_F(ParallelPortTest, AJobWhoseWritesAreRefusedForAWhileLandsWhole) {
  ASSERT_TRUE(make({}));
  ASSERT_EQ(sim.ctl("fail parport0 EAGAIN 6").rfind("ok", 0), 0u);
  std::string data = random_bytes(100000, 5);
  JobRun r;
  r.chunks = chunks_of(data, {8192, 7, 3000});
  spawn([&] { print_job(&r); }, "rcv");
  ASSERT_TRUE(pump([&] { return r.done; }));
  EXPECT_EQ(r.state, JOB_COMPLETED);
  EXPECT_EQ(sim.capture("parport0"), data);
}

TEST_F(ParallelPortTest, AHardWriteErrorEndsUseOfThePortAndFreesTheWriter) {
  ASSERT_TRUE(make({}));
  ASSERT_EQ(sim.ctl("fail parport0 EIO 1").rfind("ok", 0), 0u);
  PortWriter w;
  w.chunks = {std::string(4000, 'a'), std::string(4000, 'b')};
  spawn([&] { write_through(lpt, &w); }, "writer");
  ASSERT_TRUE(pump([&] { return w.done; }, true));
  EXPECT_EQ(lpt->descriptor(), -1);
  EXPECT_EQ(lpt->ready(kOpenWrite), 1);  // nothing left queued
}

// The data the error dropped did not print: the job fails.
TEST_F(ParallelPortTest, AJobWhoseDataAHardWriteErrorDroppedFails) {
  ASSERT_TRUE(make({}));
  ASSERT_EQ(sim.ctl("fail parport0 EIO 1").rfind("ok", 0), 0u);
  JobRun r;
  r.chunks = {std::string(4000, 'a')};
  spawn([&] { print_job(&r); }, "rcv");
  ASSERT_TRUE(pump([&] { return r.done; }, true));
  EXPECT_EQ(r.state, JOB_ABORTED);
}
