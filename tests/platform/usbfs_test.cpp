// The usbfs stand-in against the printer simulator: control requests, bulk
// transfers, held acknowledgements, EPROTO, discard and unplugging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "net/rxpool.h"
#include "platform/usbfs.h"
#include "platform/usbfs_wire.h"
#include "printersim_fixture.h"

namespace {

// Runs the usbfs calls against a simulated printer that the fixture starts for each test and that
// the tests steer by control commands while they hold the device open. An URB made by bulk() goes
// out through usbfs_submit() and comes back from reap() as the same pointer, with its status and
// length filled in. The URB and its buffer therefore have to stay where they are from submit to
// reap. The last test uses no simulator: it points the platform root at a directory of its own and
// puts the old one back.
constexpr const char* kPrinterNode = "/dev/bus/usb/001/002";
constexpr uint8_t kOut = 0x01;
// Bit 7 of an endpoint address means device to host, so 0x82 is IN endpoint 2 and 0x01 is OUT
// endpoint 1.
constexpr uint8_t kIn = 0x82;

// The URB only points at data, so the caller keeps the buffer alive until the URB is reaped. It is
// returned by value: store it in its final place before submitting its address.
UsbUrb bulk(uint8_t endpoint, void* data, int length) {
  UsbUrb u = {};
  u.type = USBDEVFS_URB_TYPE_BULK;
  u.endpoint = endpoint;
  u.buffer = data;
  u.buffer_length = length;
  return u;
}

// Holds one simulator and one open descriptor per test. If the simulator does not start, fd stays
// -1 and TearDown skips the close; otherwise the device is closed while the simulator still runs.
class UsbfsStandIn : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start({"--printer", "1:0", "--id", "MFG:Acme;MDL:One;"}));
    fd = usbfs_open(kPrinterNode);
    ASSERT_GE(fd, 0) << strerror(errno);
  }
  void TearDown() override {
    if (fd >= 0) usbfs_close(fd);
    sim.stop();
  }
  // Reap one URB, waiting for the watched descriptor up to 5 s.
  UsbUrb* reap() {
    UsbfsWatch w;
    if (usbfs_watch(fd, &w) < 0) return nullptr;
    for (int i = 0; i < 50; ++i) {
      UsbUrb* u = nullptr;
      if (usbfs_reap(fd, &u) == 0) return u;
      // EAGAIN alone means nothing has finished yet; another error will not pass by waiting, so
      // the caller gets null at once.
      if (errno != EAGAIN) return nullptr;
      // The watch says which readiness counts: real usbfs reports a finished URB as writable,
      // while a socket becomes readable.
      pollfd p = {w.fd, static_cast<short>(w.writable ? POLLOUT : POLLIN), 0};
      poll(&p, 1, 100);
    }
    return nullptr;
  }
  PrinterSimRoot sim;
  int fd = -1;
};

TEST_F(UsbfsStandIn, ControlRequestsAndDescriptors) {
  EXPECT_EQ(usbfs_devnum(fd), 2);
  uint8_t desc[18];
  ASSERT_EQ(usbfs_read(fd, desc, sizeof desc), 18);
  EXPECT_EQ(desc[1], 1);

  uint8_t id[1024] = {};
  // Class request 0 of a printer returns its device ID behind a two-byte big-endian length: 2 + 17
  // characters gives 19.
  int n = usbfs_control(fd, 0xA1, 0, 0, 0, id, sizeof id, 500);
  const std::string expected = "MFG:Acme;MDL:One;";
  ASSERT_EQ(n, static_cast<int>(2 + expected.size()));
  EXPECT_EQ(id[0] << 8 | id[1], n);  // the length counts its own two bytes
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 2), expected.size()), expected);

  ASSERT_EQ(sim.ctl("status 0x08").rfind("ok", 0), 0u);
  uint8_t status = 0;
  // Class request 1 is the one-byte port status, here the value just set by command.
  ASSERT_EQ(usbfs_control(fd, 0xA1, 1, 0, 0, &status, 1, 500), 1);
  EXPECT_EQ(status, 0x08);

  EXPECT_EQ(usbfs_control(fd, 0xC1, 3, 0, 0, id, 4, 500), -1);  // not understood: stall
  EXPECT_EQ(errno, EPIPE);

  // A claim belongs to one descriptor: a second open of the same node succeeds, but its claim is
  // refused while the first one stands.
  EXPECT_EQ(usbfs_claim(fd, 0), 0);
  int other = usbfs_open(kPrinterNode);
  ASSERT_GE(other, 0);
  EXPECT_EQ(usbfs_claim(other, 0), -1);
  EXPECT_EQ(errno, EBUSY);
  usbfs_close(other);
  EXPECT_EQ(usbfs_set_configuration(fd, 1), 0);
  EXPECT_EQ(usbfs_set_interface(fd, 0, 0), 0);
  EXPECT_EQ(usbfs_set_interface(fd, 0, 5), -1);
  EXPECT_EQ(usbfs_release(fd, 0), 0);

  UsbHubPorts ports;
  EXPECT_EQ(usbfs_hub_ports(fd, &ports), -1);  // a printer is no hub
  int hub = usbfs_open("/dev/bus/usb/001/001");
  ASSERT_GE(hub, 0);
  ASSERT_EQ(usbfs_hub_ports(hub, &ports), 0);
  ASSERT_GE(ports.count, 1);
  EXPECT_EQ(ports.devnum[0], 2);
  usbfs_close(hub);
}

TEST_F(UsbfsStandIn, BulkOutArrivesUnchangedInLargeTransfers) {
  // 8 URBs in flight, sizes up to the largest a record carries: a whole
  // socket receive buffer, which the USB port hands over as one URB.
  const int whole = kRxBufferSize;
  static_assert(static_cast<uint32_t>(kRxBufferSize) <= kWireMaxData, "a receive buffer is one URB");
  const int sizes[] = {1, 512, 16384, whole, 4095, 65536, whole, 100};
  std::mt19937 rng(7);
  std::string sent;
  std::vector<std::vector<uint8_t>> buffers;
  for (int round = 0; round < 6; ++round) {
    for (int size : sizes) {
      std::vector<uint8_t> b(static_cast<size_t>(size));
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      buffers.push_back(std::move(b));
    }
  }
  // Sized once and never grown, because growing the vector would move URBs whose addresses are
  // already submitted.
  std::vector<UsbUrb> urbs(buffers.size());
  size_t next = 0, done = 0;
  while (done < buffers.size()) {
    // next - done is the number of URBs in flight, kept at 8 or fewer.
    while (next < buffers.size() && next - done < 8) {
      urbs[next] = bulk(kOut, buffers[next].data(), static_cast<int>(buffers[next].size()));
      if (usbfs_submit(fd, &urbs[next]) < 0) {
        ASSERT_EQ(errno, EAGAIN);  // the socket is full: try again after a reap
        break;
      }
      // Recorded only once the submit was accepted, so a buffer tried again after EAGAIN is not
      // counted twice.
      sent.append(buffers[next].begin(), buffers[next].end());
      ++next;
    }
    UsbUrb* u = reap();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u, &urbs[done]);  // in order, as on one endpoint
    EXPECT_EQ(u->status, 0);
    EXPECT_EQ(u->actual_length, u->buffer_length);
    ++done;
  }
  EXPECT_EQ(sim.capture("usb0"), sent);
  // One byte over the record limit is refused at submit, so there is nothing to reap.
  std::vector<uint8_t> over(kWireMaxData + 1);
  UsbUrb too_long = bulk(kOut, over.data(), static_cast<int>(over.size()));
  EXPECT_EQ(usbfs_submit(fd, &too_long), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(UsbfsStandIn, HeldAcknowledgementsEprotoAndDiscard) {
  ASSERT_EQ(sim.ctl("hold on").rfind("ok", 0), 0u);
  char data[3] = {'a', 'b', 'c'};
  UsbUrb first = bulk(kOut, data, 3), second = bulk(kOut, data, 3);
  ASSERT_EQ(usbfs_submit(fd, &first), 0);
  ASSERT_EQ(usbfs_submit(fd, &second), 0);
  UsbUrb* u = nullptr;
  // Time for both transfers to reach the simulator, so that the EAGAIN below comes from the hold
  // and not from a slow start.
  usleep(50000);
  EXPECT_EQ(usbfs_reap(fd, &u), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_NE(sim.ctl("info").find("held=2"), std::string::npos);

  ASSERT_EQ(sim.ctl("release 1").rfind("ok", 0), 0u);
  EXPECT_EQ(reap(), &first);
  // Discarding does not return the URB: it still has to be reaped, and then carries -ENOENT. Its
  // memory must last until that reap.
  ASSERT_EQ(usbfs_discard(fd, &second), 0);
  u = reap();
  ASSERT_EQ(u, &second);
  EXPECT_EQ(u->status, -ENOENT);
  EXPECT_EQ(usbfs_discard(fd, &second), -1);  // no longer submitted

  ASSERT_EQ(sim.ctl("hold off").rfind("ok", 0), 0u);
  ASSERT_EQ(sim.ctl("eproto 1").rfind("ok", 0), 0u);
  UsbUrb third = bulk(kOut, data, 3);
  // The submit itself succeeds; the protocol error shows only in the status of the reaped URB.
  ASSERT_EQ(usbfs_submit(fd, &third), 0);
  u = reap();
  ASSERT_EQ(u, &third);
  EXPECT_EQ(u->status, -EPROTO);
}

TEST_F(UsbfsStandIn, BulkInBringsQueuedBytes) {
  uint8_t buf[2048];
  UsbUrb in = bulk(kIn, buf, sizeof buf);
  // The read is submitted while there is nothing to fetch and completes when bytes are queued. It
  // ends short, so only actual_length bytes of the buffer count.
  ASSERT_EQ(usbfs_submit(fd, &in), 0);
  // The doubled backslashes send the escapes as text, and the simulator turns them into the
  // control bytes.
  ASSERT_EQ(sim.ctl("in @PJL USTATUS DEVICE\\r\\nCODE=10001\\r\\n\\f").rfind("ok", 0), 0u);
  UsbUrb* u = reap();
  ASSERT_EQ(u, &in);
  EXPECT_EQ(u->status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(u->actual_length)),
            "@PJL USTATUS DEVICE\r\nCODE=10001\r\n\f");
}

TEST_F(UsbfsStandIn, CommandLineSetsStatusAndQueuesAFile) {
  std::string file = sim.root + "/reply.txt";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command reads it.
  std::ofstream(file) << "@PJL INFO PAGECOUNT\r\n42\r\n\f";
  auto ctl = [&](const std::string& args) {
    return system((std::string(PRINTERSIM_PATH) + " ctl " + sim.control + " " + args + " >/dev/null").c_str());
  };
  EXPECT_EQ(ctl("status usb0 0x30"), 0);
  EXPECT_EQ(ctl("in-file " + file), 0);
  EXPECT_NE(ctl("no-such-command"), 0);

  uint8_t status = 0;
  ASSERT_EQ(usbfs_control(fd, 0xA1, 1, 0, 0, &status, 1, 500), 1);
  EXPECT_EQ(status, 0x30);
  uint8_t buf[2048];
  UsbUrb in = bulk(kIn, buf, sizeof buf);
  // Here the bytes are queued before any read is submitted, and they wait for it.
  ASSERT_EQ(usbfs_submit(fd, &in), 0);
  UsbUrb* u = reap();
  ASSERT_EQ(u, &in);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(u->actual_length)),
            "@PJL INFO PAGECOUNT\r\n42\r\n\f");
}

TEST_F(UsbfsStandIn, UnplugEndsSubmittedUrbsThenReportsNoDevice) {
  uint8_t buf[64];
  UsbUrb in = bulk(kIn, buf, sizeof buf);
  // A read with no data to fetch is still outstanding when the plug is pulled. It must come back
  // with -ESHUTDOWN first; only when nothing is left to reap do the calls report ENODEV.
  ASSERT_EQ(usbfs_submit(fd, &in), 0);
  ASSERT_EQ(sim.ctl("unplug").rfind("ok", 0), 0u);
  UsbUrb* u = reap();
  ASSERT_EQ(u, &in);
  EXPECT_EQ(u->status, -ESHUTDOWN);
  EXPECT_EQ(usbfs_reap(fd, &u), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(usbfs_submit(fd, &in), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(usbfs_devnum(fd), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(usbfs_open(kPrinterNode), -1);
}

TEST(UsbfsNodes, OnlySimulatorSocketsAndCharacterDevicesOpen) {
  char tmpl[] = "/tmp/usbfs-XXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  // The root is looked up again only on a reload, so each change of PLATFORM_ROOT is followed by
  // one. Without the second reload, later tests would use a deleted directory.
  platform_root_reload();
  mkdir((root + "/dev").c_str(), 0755);
  // A regular file exists but is no device, which gives ENODEV, while a missing name gives ENOENT.
  close(open((root + "/dev/plain").c_str(), O_CREAT | O_WRONLY, 0644));
  EXPECT_EQ(usbfs_open("/dev/plain"), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(usbfs_open("/dev/missing"), -1);
  EXPECT_EQ(errno, ENOENT);
  // Under a simulated root nothing is ever mounted.
  EXPECT_EQ(usbfs_mount_dev(), 0);
  usbfs_umount_dev();
  unsetenv("PLATFORM_ROOT");
  platform_root_reload();
  (void)system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
