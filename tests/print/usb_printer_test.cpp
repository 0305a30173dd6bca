// The USB printer port against simulated printers: print data through the
// port and through the job table, credits and the shared URB pool with the
// printer's acknowledgements held back, device ID and port status, unplug
// and replug, vendor starts and the USB task.
#include <cstring>
#include <string>
#include <vector>

#include "core/product.h"
#include "print/port_sim_fixture.h"
#include "print/ports/port_instance.h"
#include "print/ports/usb_printer.h"
#include "print/usb_tree.h"
#include "print/ports/port_stack.h"

namespace {

constexpr unsigned kProjectMapA = 297;  // slot 0: bus 1 root port 0; slot 1: root port 1

}  // namespace

class UsbPrinterTest : public PortSimTest {
protected:
  void SetUp() override {
    PortSimTest::SetUp();
    product_params.hw_project = kProjectMapA;
    product_params.hw_major = 0;
  }
  void TearDown() override {
    for (Usb_Printer* p : usb) {
      p->detach();
      PeripheralIO::destroy(p);
    }
    PortSimTest::TearDown();
    usb_tree_free();
    product_params = ProductParams{};
  }

  // Start the simulator with these devices and scan the USB tree.
  bool start(const std::vector<std::string>& devices) {
    if (!start_sim(devices)) return false;
    if (usb_init(usb_port_map_for(kProjectMapA, 0)) != 0) return false;
    return usb_rescan() >= 0;
  }
  // A USB printer port on the USB slot `instance`, as port `port`, attached.
  Usb_Printer* make(int instance, int port) {
    auto* p = new Usb_Printer(instance, port);
    port_dev[port] = port_top[port] = p;
    usb.push_back(p);
    p->attach(nullptr);
    return p;
  }
  std::vector<Usb_Printer*> usb;
};

TEST_F(UsbPrinterTest, AttachReadsTheDeviceIdAndThePortStatusFollowsThePrinter) {
  ASSERT_TRUE(start({"--printer", "1:0", "--id", "MFG:Acme;MDL:Jet 9;CMD:PJL,PCL;"}));
  Usb_Printer* p = make(0, kSimPort);
  ASSERT_TRUE(p->attached);
  EXPECT_STREQ(port_device_id(kSimPort), "MFG:Acme;MDL:Jet 9;CMD:PJL,PCL;");
  EXPECT_STREQ(p->model.c_str(), "Jet 9");
  EXPECT_EQ(port_status(kSimPort), 0);

  ASSERT_EQ(sim.ctl("status 0x38").rfind("ok", 0), 0u);  // paper out, selected, no error
  p->watch();
  EXPECT_EQ(port_status(kSimPort), 0x2);

  char text[kStatusTextSize];
  ASSERT_EQ(p->control(0, kCtlStatusText, reinterpret_cast<intptr_t>(text)), 0);
  EXPECT_NE(strstr(text, "USB1.1: "), nullptr) << text;
  EXPECT_NE(strstr(text, "devnum: 2"), nullptr) << text;
}

TEST_F(UsbPrinterTest, AnEmptyDeviceIdLeavesThePortDetached) {
  ASSERT_TRUE(start({"--printer", "1:0", "--id", ""}));
  Usb_Printer* p = make(0, kSimPort);
  EXPECT_FALSE(p->attached);
  EXPECT_EQ(port_status(kSimPort), kStatusNoSelect);
  char text[kStatusTextSize];
  p->control(0, kCtlStatusText, reinterpret_cast<intptr_t>(text));
  EXPECT_STREQ(text, "No printer device connected !!");
}

TEST(UsbPortStatusWord, FromTheStatusByte) {
  struct Case {
    uint8_t byte;
    uint32_t word;
  };
  const Case cases[] = {
      {0x18, 0x0},             // selected, no error
      {0x38, 0x2},             // paper empty
      {0x10, 0x8000},          // error
      {0x08, 0x200},           // not selected
      {0x20, 0x2 | 0x8000 | 0x200},
      {0xFF, 0x2},
  };
  for (const Case& c : cases) EXPECT_EQ(usb_port_status_word(c.byte), c.word) << int(c.byte);
}

TEST(UsbVendorFlags, ExactProductFirstThenTheVendorsAnyRow) {
  EXPECT_EQ(usb_vendor_flags(0x03F0, 0x0A17), 2);
  EXPECT_EQ(usb_vendor_flags(0x03F0, 0x0211), 0);
  EXPECT_EQ(usb_vendor_flags(0x03F0, 0x1234), 1);
  EXPECT_EQ(usb_vendor_flags(0x04B8, 0x0005), 0);
  EXPECT_EQ(usb_vendor_flags(0x1234, 0x5678), 0);
}

// Acknowledgements held back: 8 URBs reach the printer, 32 buffers are
// queued, the writer waits; released, the whole job arrives in order.
TEST_F(UsbPrinterTest, ALargeJobArrivesUnchangedThroughTheCreditLimit) {
  ASSERT_TRUE(start({"--printer", "1:0"}));
  Usb_Printer* p = make(0, kSimPort);
  ASSERT_TRUE(p->attached);
  ASSERT_EQ(sim.ctl("hold on").rfind("ok", 0), 0u);
  std::string data = random_bytes(3 << 20, 7);
  PortWriter w;
  w.chunks = chunks_of(data, {16384, 1, 700, 4096, 16383, 2});
  spawn([&] { write_through(p, &w); }, "writer");

  ASSERT_TRUE(pump([&] { return p->free_credits() == 0; }));
  EXPECT_EQ(p->ready(kOpenWrite), 0);  // the 33rd buffer is refused
  EXPECT_FALSE(w.done);
  EXPECT_EQ(w.written, kUsbFreeCredits);
  ASSERT_TRUE(pump([&] { return info("usb0", "held") == kUsbSubmitCredits; }));
  EXPECT_EQ(info("usb0", "urbs"), kUsbSubmitCredits);

  ASSERT_EQ(sim.ctl("hold off").rfind("ok", 0), 0u);
  ASSERT_TRUE(pump([&] { return w.done; }));
  EXPECT_EQ(w.written, static_cast<int>(w.chunks.size()));
  EXPECT_EQ(p->free_credits(), kUsbFreeCredits);
  EXPECT_EQ(sim.capture("usb0"), data);
}

TEST_F(UsbPrinterTest, AJobThroughTheJobTablePrintsAndCompletes) {
  ASSERT_TRUE(start({"--printer", "1:0"}));
  ASSERT_TRUE(make(0, kSimPort)->attached);
  std::string data = random_bytes(200000, 11);
  JobRun r;
  r.chunks = chunks_of(data, {1460, 8192, 3});
  spawn([&] { print_job(&r); }, "rcv");
  ASSERT_TRUE(pump([&] { return r.done; }));
  EXPECT_EQ(r.state, JOB_COMPLETED);
  EXPECT_EQ(r.job->bytes, data.size());
  EXPECT_EQ(sim.capture("usb0"), data);
}

// Unplugged mid-job: the job ends in error; plugged in again, the port
// attaches with its error cleared and the next job prints.
TEST_F(UsbPrinterTest, UnplugMidJobFailsTheJobAndReplugPrintsTheNext) {
  ASSERT_TRUE(start({"--printer", "1:0"}));
  Usb_Printer* p = make(0, kSimPort);
  ASSERT_TRUE(p->attached);
  ASSERT_EQ(sim.ctl("hold on").rfind("ok", 0), 0u);
  JobRun first;
  first.chunks = chunks_of(random_bytes(400000, 3), {4096});
  spawn([&] { print_job(&first); }, "rcv1");
  ASSERT_TRUE(pump([&] { return info("usb0", "held") == kUsbSubmitCredits; }));

  ASSERT_EQ(sim.ctl("unplug").rfind("ok", 0), 0u);
  ASSERT_TRUE(pump([&] { return first.done; }));
  EXPECT_EQ(first.state, JOB_ABORTED);
  EXPECT_FALSE(p->attached);
  EXPECT_TRUE(p->has_error());
  EXPECT_EQ(port_status(kSimPort), kStatusNoSelect);

  ASSERT_EQ(sim.ctl("plug").rfind("ok", 0), 0u);
  ASSERT_EQ(sim.ctl("hold off").rfind("ok", 0), 0u);
  usb_rescan();
  p->detach();  // as the port monitor does with a port that went offline
  p->attach(nullptr);
  ASSERT_TRUE(p->attached);
  EXPECT_FALSE(p->has_error());
  size_t before = sim.capture("usb0").size();
  std::string second = random_bytes(100000, 5);
  JobRun next;
  next.chunks = chunks_of(second, {4096});
  spawn([&] { print_job(&next); }, "rcv2");
  ASSERT_TRUE(pump([&] { return next.done; }));
  EXPECT_EQ(next.state, JOB_COMPLETED);
  EXPECT_EQ(sim.capture("usb0").substr(before), second);
}

TEST_F(UsbPrinterTest, AFailedUrbEndsTheJobAndDisconnects) {
  ASSERT_TRUE(start({"--printer", "1:0"}));
  Usb_Printer* p = make(0, kSimPort);
  ASSERT_EQ(sim.ctl("eproto 1").rfind("ok", 0), 0u);
  PortWriter w;
  w.chunks = chunks_of(random_bytes(kUsbFreeCredits * 4 * 1024, 1), {1024});
  spawn([&] { write_through(p, &w); }, "writer");
  ASSERT_TRUE(pump([&] { return w.done; }));
  EXPECT_LT(w.written, static_cast<int>(w.chunks.size()));
  EXPECT_FALSE(p->attached);
  EXPECT_TRUE(p->has_error());
}

// A printer that stalls its bulk-out endpoint mid-job took none of the
// stalled URBs' data: the halt is cleared and the data sent again in its
// place, so the job prints whole.
TEST_F(UsbPrinterTest, AStalledEndpointIsClearedAndTheJobPrintsWhole) {
  ASSERT_TRUE(start({"--printer", "1:0"}));
  ASSERT_TRUE(make(0, kSimPort)->attached);
  ASSERT_EQ(sim.ctl("hold on").rfind("ok", 0), 0u);
  std::string data = random_bytes(600000, 13);
  JobRun r;
  r.chunks = chunks_of(data, {4096, 16384, 777});
  spawn([&] { print_job(&r); }, "rcv");
  ASSERT_TRUE(pump([&] { return info("usb0", "held") == kUsbSubmitCredits; }));
  ASSERT_EQ(sim.ctl("stall").rfind("ok", 0), 0u);
  ASSERT_EQ(sim.ctl("hold off").rfind("ok", 0), 0u);
  ASSERT_TRUE(pump([&] { return r.done; }));
  EXPECT_EQ(r.state, JOB_COMPLETED);
  EXPECT_EQ(info("usb0", "halts"), 1);
  EXPECT_EQ(sim.capture("usb0"), data);
}

// One that stalls again after every clear fails the job, not prints it
// with a hole.
TEST_F(UsbPrinterTest, AnEndpointThatKeepsStallingFailsTheJob) {
  ASSERT_TRUE(start({"--printer", "1:0"}));
  Usb_Printer* p = make(0, kSimPort);
  ASSERT_EQ(sim.ctl("stall 1000").rfind("ok", 0), 0u);
  JobRun r;
  r.chunks = chunks_of(random_bytes(100000, 17), {4096});
  spawn([&] { print_job(&r); }, "rcv");
  ASSERT_TRUE(pump([&] { return r.done; }));
  EXPECT_EQ(r.state, JOB_ABORTED);
  EXPECT_TRUE(p->has_error());
  EXPECT_EQ(sim.capture("usb0"), "");
}

// Three printers with their acknowledgements held share the 96 URB
// records: the last port is refused while it still has credits, and is
// served again once another printer's URBs complete.
TEST_F(UsbPrinterTest, AnEmptyUrbPoolRefusesTheBuffer) {
  ASSERT_TRUE(start({"--printer", "1:0", "--printer", "1:1", "--printer", "2:1.1"}));
  Usb_Printer* ports[] = {make(0, 1), make(1, 2), make(2, 3)};
  for (Usb_Printer* p : ports) ASSERT_TRUE(p->attached);
  for (const char* name : {"usb0", "usb1", "usb2"}) sim.ctl(std::string("hold ") + name + " on");
  port_poll_all();  // each port puts up its bulk-in URB

  int accepted[3] = {};
  for (int i = 0; i < 3; ++i) {
    for (;;) {
      IoBuffer b = data_buffer("x");
      if (!ports[i]->enqueue(&b)) {
        b.release();
        break;
      }
      ++accepted[i];
    }
  }
  EXPECT_EQ(accepted[0], kUsbFreeCredits);
  EXPECT_EQ(accepted[1], kUsbFreeCredits);
  EXPECT_LT(accepted[2], kUsbFreeCredits);
  EXPECT_GT(ports[2]->free_credits(), 0);

  ASSERT_TRUE(pump([&] { return info("usb0", "held") == kUsbSubmitCredits; }));
  sim.ctl("release usb0 4");
  ASSERT_TRUE(pump([&] { return ports[0]->free_credits() == 4; }));
  IoBuffer b = data_buffer("y");
  EXPECT_EQ(ports[2]->enqueue(&b), 1);
}

// A vendor start that fails answers a negative result and leaves the
// port failed: jobs fail until the printer attaches again.
TEST_F(UsbPrinterTest, AFailedVendorStartIsNegativeAndJobsFailUntilReattach) {
  ASSERT_TRUE(start({"--printer", "1:0", "--vid", "0x03F0", "--pid", "0x0A17", "--protocols", "1",
                     "--id", "MFG:Hewlett-Packard;MDL:Jet;"}));
  Usb_Printer* p = make(0, kSimPort);
  ASSERT_TRUE(p->attached);
  int result = 0;
  spawn([&] { result = p->vendor_start(0); }, "portd");
  ASSERT_TRUE(pump([&] { return task_find("portd") < 0; }, true));
  EXPECT_LT(result, 0);
  EXPECT_TRUE(p->has_error());

  JobRun failed;
  failed.chunks = {"data"};
  spawn([&] { print_job(&failed); }, "rcv1");
  ASSERT_TRUE(pump([&] { return failed.done; }));
  EXPECT_EQ(failed.state, JOB_ABORTED);

  p->detach();
  p->attach(nullptr);
  ASSERT_TRUE(p->attached);
  JobRun ok;
  ok.chunks = {"after"};
  spawn([&] { print_job(&ok); }, "rcv2");
  ASSERT_TRUE(pump([&] { return ok.done; }));
  EXPECT_EQ(ok.state, JOB_COMPLETED);
  EXPECT_EQ(sim.capture("usb0"), "after");
}

// The EPSON start asks for IEEE 1284.4, passes over status replies and
// takes the printer's acceptance.
TEST_F(UsbPrinterTest, TheEpsonStartSwitchesWhenThePrinterAccepts) {
  ASSERT_TRUE(start({"--printer", "1:0", "--vid", "0x04B8", "--id", "MFG:EPSON;MDL:Pro;CMD:ESCPL2;"}));
  Usb_Printer* p = make(0, kSimPort);
  ASSERT_TRUE(p->attached);
  int result = 1;
  spawn([&] { result = p->vendor_start(0); }, "portd");
  const std::string request = std::string("\0\0\0\x1b\x01", 5) + "@EJL 1284.4\n@EJL\n@EJL\n";
  ASSERT_TRUE(pump([&] { return sim.capture("usb0") == request; }, true));
  ASSERT_EQ(sim.ctl("in @BDC ST2\\r\\n\\x02abc\\x00\\x00\\x00\\x08\\x01\\x00\\xc5\\x00").rfind("ok", 0), 0u);
  ASSERT_TRUE(pump([&] { return task_find("portd") < 0; }, true));
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(p->has_error());
}

// The USB task watches the printers: it polls the port status, and a
// printer gone from the tree is disconnected; usb_ports_stop ends it.
TEST_F(UsbPrinterTest, TheUsbTaskPollsStatusNoticesUnplugAndStops) {
  ASSERT_TRUE(start({"--printer", "1:0"}));
  Usb_Printer* p = make(0, kSimPort);
  ASSERT_TRUE(p->attached);
  ASSERT_EQ(sim.ctl("status 0x38").rfind("ok", 0), 0u);
  ASSERT_GE(usb_printer_portd_start(), 0);
  ASSERT_TRUE(pump([&] { return port_status(kSimPort) == 0x2; }, true));

  ASSERT_EQ(sim.ctl("unplug").rfind("ok", 0), 0u);
  ASSERT_TRUE(pump([&] { return !p->attached; }, true));
  EXPECT_EQ(port_status(kSimPort), kStatusNoSelect);

  bool stopped = false;
  spawn([&] {
    usb_ports_stop();
    stopped = true;
  }, "shutdown");
  ASSERT_TRUE(pump([&] { return stopped && task_find("usb_printer_portd") < 0; }, true));
}

// The port index of a class instance comes from the product's port kinds.
TEST(PortOfInstance, CountsThePortsOfItsKind) {
  int saved[kMaxPrinterPorts];
  memcpy(saved, port_kinds, sizeof saved);
  const int kinds[kMaxPrinterPorts] = {PORT_SERIAL, PORT_USB, PORT_PARALLEL, PORT_USB};
  memcpy(port_kinds, kinds, sizeof kinds);
  EXPECT_EQ(port_of_instance(PORT_USB, 0), 1);
  EXPECT_EQ(port_of_instance(PORT_USB, 1), 3);
  EXPECT_EQ(port_of_instance(PORT_SERIAL, 0), 0);
  EXPECT_EQ(port_of_instance(PORT_USB, 2), 2);  // not in the record: the instance itself
  memcpy(port_kinds, saved, sizeof saved);
}
