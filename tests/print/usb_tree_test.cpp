// The USB device tree against simulated printers and hubs: slot mapping by
// topology, discovery with strings and device ID, unplug and replug,
// malformed descriptors from the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/usbfs.h"
#include "print/usb_tree.h"
#include "printersim_fixture.h"

namespace {

// One call of a slot hook. The product is copied, so the event stays readable after its device is
// freed.
struct SlotEvent {
  bool attached;
  int slot;
  std::string product;
};
// Global because the hooks take no argument that could lead them to the running test.
std::vector<SlotEvent> slot_events;

}  // namespace

// The tree's optional hooks, supplied here to watch when they are called.
extern "C" void infoAttached(int slot, const char*, const char* product, const char*) {
  // A null product is recorded as empty text, since a std::string cannot be built from a null
  // pointer.
  slot_events.push_back({true, slot, product ? product : ""});
}
extern "C" void infoDetached(int slot, const char*, const char* product, const char*) {
  slot_events.push_back({false, slot, product ? product : ""});
}

namespace {

constexpr unsigned kProjectMapA = 297;
constexpr unsigned kProjectSwitching = 303;  // map A before hardware version 3, B from it
constexpr unsigned kProjectWithoutMap = 100;

class UsbTreeTest : public ::testing::Test {
protected:
  // The tree goes while the simulator still runs, and the events are cleared last, so whatever the
  // hooks record during the teardown does not reach the next test.
  void TearDown() override {
    usb_tree_free();
    sim.stop();
    slot_events.clear();
  }
  // The simulator has to be up first, because usb_init fails when there are no buses to find. The
  // tree is still unscanned on return; tests call usb_rescan themselves and check its count.
  bool start(const std::vector<std::string>& devices, const UsbPortMap* map) {
    if (!sim.start(devices)) return false;
    return usb_init(map) == 0;
  }
  // One printer at 1:0 that serves blob as its descriptors.
  bool start_serving(const std::vector<uint8_t>& blob) {
    // A writable array, because mkstemp puts the final name in place of the X's; that name is then
    // passed on and unlinked.
    char tmpl[] = "/tmp/usbdesc-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    bool written = write(fd, blob.data(), blob.size()) == static_cast<ssize_t>(blob.size());
    close(fd);
    bool started = written && start({"--printer", "1:0", "--descriptors", tmpl}, usb_port_map_for(kProjectMapA, 0));
    // Removed whether or not the start succeeded. This relies on the simulator having opened the
    // file by the time start returns.
    unlink(tmpl);
    return started;
  }
  // The tree's device of a simulated printer, with a reference; null.
  UsbDevice* printer(const std::string& name, int bus) {
    std::string info = sim.ctl("info " + name);
    size_t at = info.find("devnum=");
    if (at == std::string::npos) return nullptr;
    // The 7 skips "devnum=". Places count buses from 1 and the tree from 0, hence bus - 1. The
    // caller must give the reference back with usb_dev_ref(-1, d).
    return usb_dev_find(atoi(info.c_str() + at + 7), bus - 1);
  }
  PrinterSimRoot sim;
};

// One row of the mapping test. places and slots run in parallel, and a slot of -1 means the
// printer is found but gets none.
struct Topology {
  const char* name;
  unsigned project;
  unsigned version;
  std::vector<std::string> places;  // printer places, BUS:PORT[.HUBPORT]
  std::vector<int> slots;           // expected slot of each printer
};

class UsbSlotMapping : public UsbTreeTest, public ::testing::WithParamInterface<Topology> {};

TEST_P(UsbSlotMapping, PrintersGetTheSlotsOfTheirPlaces) {
  const Topology& t = GetParam();
  std::vector<std::string> args;
  for (size_t i = 0; i < t.places.size(); ++i) {
    args.insert(args.end(), {"--printer", t.places[i], "--serial", "P" + std::to_string(i)});
  }
  ASSERT_TRUE(start(args, usb_port_map_for(t.project, t.version)));
  // A lower bound, because root hubs and the hubs in between count as added devices too.
  ASSERT_GE(usb_rescan(), static_cast<int>(t.places.size()));
  int expected_taken = 0;
  for (size_t i = 0; i < t.places.size(); ++i) {
    // The simulator names its printers usb0, usb1 and so on in argument order. atoi stops at the
    // colon, so "2:1.3" gives bus 2.
    UsbDevice* d = printer("usb" + std::to_string(i), atoi(t.places[i].c_str()));
    ASSERT_NE(d, nullptr) << t.places[i];
    EXPECT_EQ(d->slot, t.slots[i]) << t.places[i];
    // Set for a printer without a slot as well: it marks that the choice was made, not that a slot
    // was found.
    EXPECT_TRUE(d->flags & kUsbSlotDecided);
    usb_dev_ref(-1, d);
    if (t.slots[i] >= 0) ++expected_taken;
  }
  // Nothing else, hubs least of all, holds a slot.
  int taken = 0;
  // Counting the occupied slots catches a holder that is not one of the listed printers, which the
  // loop above would miss.
  for (int s = 0; s < kUsbSlots; ++s) {
    if (UsbDevice* d = usb_slot_device(s)) {
      EXPECT_NE(d->descriptor.device_class, kUsbClassHub);
      ++taken;
      usb_dev_ref(-1, d);
    }
  }
  EXPECT_EQ(taken, expected_taken);
}

// Row names count buses from 0, places from 1. In map A a hub on the second bus's port 1 adds its
// port to slot 1, so 2:1.3 gives 1 + 3 = 4, while behind port 0 it adds nothing. In map B the hub
// on port 0 is the one that counts: 2:0.3 gives 0 + 3 = 3.
INSTANTIATE_TEST_SUITE_P(
    Topologies, UsbSlotMapping,
    ::testing::Values(
        Topology{"A_bus0_root_port0", kProjectMapA, 0, {"1:0"}, {0}},
        Topology{"A_bus0_root_port1", kProjectMapA, 0, {"1:1"}, {1}},
        Topology{"A_bus0_root_port2_has_none", kProjectMapA, 0, {"1:2"}, {-1}},
        Topology{"A_bus0_hub_adds_nothing", kProjectMapA, 0, {"1:0.3"}, {0}},
        Topology{"A_bus1_root_port0", kProjectMapA, 0, {"2:0"}, {0}},
        Topology{"A_bus1_root_port1_direct", kProjectMapA, 0, {"2:1"}, {1}},
        Topology{"A_bus1_hub_on_port1", kProjectMapA, 0, {"2:1.0", "2:1.1", "2:1.3"}, {1, 2, 4}},
        Topology{"A_bus1_hub_on_port0_adds_nothing", kProjectMapA, 0, {"2:0.2"}, {0}},
        Topology{"A_bus3_beyond_the_map", kProjectMapA, 0, {"4:0"}, {-1}},
        Topology{"A_before_version_3", kProjectSwitching, 2, {"2:1.2"}, {3}},
        Topology{"B_bus0_root_port1", kProjectSwitching, 3, {"1:1"}, {1}},
        Topology{"B_bus1_hub_on_port0", kProjectSwitching, 3, {"2:0.3"}, {3}},
        Topology{"B_bus1_root_port1_has_none", kProjectSwitching, 3, {"2:1"}, {-1}},
        Topology{"B_bus2_hub_on_port0", kProjectSwitching, 3, {"3:0.2", "3:1"}, {2, -1}},
        Topology{"no_map_no_slots", kProjectWithoutMap, 0, {"1:0", "2:1.1"}, {-1, -1}}),
    [](const ::testing::TestParamInfo<Topology>& info) { return info.param.name; });

TEST_F(UsbTreeTest, ASecondDeviceForAnOccupiedSlotGetsNone) {
  // In map A port 0 of bus 1 and port 0 of bus 3 both lead to slot 0.
  ASSERT_TRUE(start({"--printer", "1:0", "--printer", "3:0"}, usb_port_map_for(kProjectMapA, 0)));
  ASSERT_EQ(usb_rescan(), 4);  // two root hubs, two printers
  UsbDevice* a = printer("usb0", 1);
  UsbDevice* b = printer("usb1", 3);
  ASSERT_TRUE(a && b);
  // Which of the two wins is left open; the lower and higher slot numbers only show that one got
  // slot 0 and the other none.
  EXPECT_EQ(std::min(a->slot, b->slot), -1);
  EXPECT_EQ(std::max(a->slot, b->slot), 0);
  usb_dev_ref(-1, a);
  usb_dev_ref(-1, b);
}

TEST_F(UsbTreeTest, DiscoversAPrinterWithItsStringsAndDeviceId) {
  ASSERT_TRUE(start({"--printer", "1:0", "--manufacturer", "\xCE\xA9mega Works", "--product",
                     "Laser \xE5\x8D\xB0\xE5\x88\xB7", "--serial", "S123", "--vid", "0x1234",
                     "--pid", "0x5678", "--id", "MFG:Omega;MDL:Laser;", "--id-empty", "2",
                     "--protocols", "1,2"},
                    usb_port_map_for(kProjectMapA, 0)));
  testing::internal::CaptureStdout();
  // The root hub and the printer.
  ASSERT_EQ(usb_rescan(), 2);
  EXPECT_EQ(usb_rescan(), 0);  // known devices are not read again
  // The printer stalls the optional MS OS string request, as most devices
  // do: that means it has none, and is no error.
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said.find("usb error"), std::string::npos) << said;

  UsbDevice* d = usb_slot_device(0);
  ASSERT_NE(d, nullptr);
  // The omega lies outside Latin-1 and becomes one question mark, as do the two characters that
  // end the product name.
  EXPECT_STREQ(d->manufacturer, "?mega Works");
  EXPECT_STREQ(d->product, "Laser ??");
  EXPECT_STREQ(d->serial, "S123");
  EXPECT_EQ(d->descriptor.vendor, 0x1234);
  EXPECT_EQ(d->descriptor.product, 0x5678);
  EXPECT_STREQ(d->path, "/dev/bus/usb/001/002");
  // The scan leaves the device node closed; whoever wants to talk to the printer opens it, as this
  // test does below.
  EXPECT_EQ(d->fd, -1);
  ASSERT_EQ(d->config_count, 1);
  // The second argument is the highest protocol wanted. Of protocols 1 and 2, a limit of 3 picks 2
  // and a limit of 1 picks 1.
  EXPECT_EQ(usb_printer_interface(d, 3), 2);
  EXPECT_EQ(usb_printer_interface(d, 1), 1);
  const UsbConfig* config = nullptr;
  const UsbAltSetting* alt = usb_printer_altsetting(d, 2, &config);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(config->value, 1);
  ASSERT_EQ(alt->endpoint_count, 2);
  EXPECT_EQ(alt->endpoints[0].address, 0x01);
  EXPECT_EQ(alt->endpoints[1].address, 0x82);
  EXPECT_EQ(d->ms_os_descriptor, 0);  // the simulated printer has no MS OS string

  // The raw product string as the device sent it, for the USB server.
  uint8_t raw[kUsbStringMax];
  // Two header bytes and eight 16-bit units: "Laser " is six and the two characters after it are
  // one each, 18 bytes in total.
  ASSERT_EQ(usb_string_cached(d, 0x0409, 2, raw, sizeof raw), 2 + 2 * 8);
  EXPECT_EQ(raw[1], kUsbDescString);
  // A small buffer gets the start of the string, and the result is the number of bytes copied, not
  // the full length.
  EXPECT_EQ(usb_string_cached(d, 0x0409, 2, raw, 4), 4);
  // String 9 was not read during the scan, so the cache has no answer for it.
  EXPECT_EQ(usb_string_cached(d, 0x0409, 9, raw, sizeof raw), -1);

  // The device ID through the node: empty twice, then the text.
  d->fd = usbfs_open(d->path);
  ASSERT_GE(d->fd, 0);
  uint8_t id[1024];
  for (int i = 0; i < 2; ++i) {
    // An empty ID is still a two-byte answer: the length field alone, high byte first, holding 0.
    ASSERT_EQ(usbfs_control(d->fd, 0xA1, 0, 0, 0, id, sizeof id, 500), 2);
    EXPECT_EQ(id[0] << 8 | id[1], 0);
  }
  int n = usbfs_control(d->fd, 0xA1, 0, 0, 0, id, sizeof id, 500);
  // n includes the two length bytes, so the text is n - 2 long.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 2), static_cast<size_t>(n - 2)),
            "MFG:Omega;MDL:Laser;");
  char text[64];
  EXPECT_EQ(usb_get_string(d, 3, text, sizeof text), 4);
  EXPECT_STREQ(text, "S123");
  usbfs_close(d->fd);
  // Reset after closing, so that nothing later uses or closes a descriptor number that may by then
  // belong to another file.
  d->fd = -1;

  UsbDevice* same = usb_dev_find(d->devnum, 0);
  EXPECT_EQ(same, d);
  // A change of 0 reads the count without altering it.
  EXPECT_EQ(usb_dev_ref(0, d), 3);  // the tree, the slot lookup, the find
  usb_dev_ref(-1, same);
  // Device numbers are looked up per bus, so the same number on the second bus finds nothing.
  EXPECT_EQ(usb_dev_find(d->devnum, 1), nullptr);

  // A claim is exclusive: the first answers 1 and a second 0. An argument of 0 asks whether it is
  // claimed, and -1 gives it up.
  EXPECT_EQ(usb_dev_claim(1, d), 1);
  EXPECT_EQ(usb_dev_claim(1, d), 0);
  EXPECT_EQ(usb_dev_claim(0, d), 1);
  EXPECT_EQ(usb_dev_claim(-1, d), 0);
  usb_dev_ref(-1, d);
}

struct Disconnects {
  int calls = 0;
  UsbDevice* device = nullptr;
};

// The tree passes back disconnect_arg, which the test points at its own local record.
void on_disconnect(UsbDevice* device, void* arg) {
  auto* seen = static_cast<Disconnects*>(arg);
  ++seen->calls;
  seen->device = device;
}

TEST_F(UsbTreeTest, UnplugAndReplugAreSeenByTheNextScan) {
  ASSERT_TRUE(start({"--printer", "1:1", "--product", "Inkjet"}, usb_port_map_for(kProjectMapA, 0)));
  ASSERT_EQ(usb_rescan(), 2);
  // Two devices were added but there is one event, because the root hub takes no slot.
  ASSERT_EQ(slot_events.size(), 1u);
  EXPECT_TRUE(slot_events[0].attached);
  EXPECT_EQ(slot_events[0].slot, 1);
  EXPECT_EQ(slot_events[0].product, "Inkjet");

  UsbDevice* d = usb_slot_device(1);  // a user holding the printer
  ASSERT_NE(d, nullptr);
  int old_devnum = d->devnum;
  Disconnects seen;
  d->disconnect = on_disconnect;
  d->disconnect_arg = &seen;

  ASSERT_EQ(sim.ctl("unplug").rfind("ok", 0), 0u);
  // The result counts added devices only. The removal shows in the disconnect call, the detach
  // event and the emptied slot.
  EXPECT_EQ(usb_rescan(), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.device, d);
  ASSERT_EQ(slot_events.size(), 2u);
  EXPECT_FALSE(slot_events[1].attached);
  EXPECT_EQ(slot_events[1].slot, 1);
  EXPECT_EQ(usb_slot_device(1), nullptr);
  EXPECT_EQ(usb_dev_find(old_devnum, 0), nullptr);

  // Kept while its user holds it, also across scans.
  EXPECT_EQ(usb_rescan(), 0);
  // The tree has dropped its own reference, so the test's is the only one left and keeps d
  // readable.
  EXPECT_EQ(usb_dev_ref(0, d), 1);
  EXPECT_EQ(seen.calls, 1);
  usb_dev_ref(-1, d);
  usb_rescan();  // frees it now

  ASSERT_EQ(sim.ctl("plug").rfind("ok", 0), 0u);
  // Only the printer is new; the root hub stayed known throughout.
  EXPECT_EQ(usb_rescan(), 1);
  UsbDevice* again = usb_slot_device(1);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->devnum, old_devnum);
  EXPECT_STREQ(again->product, "Inkjet");
  ASSERT_EQ(slot_events.size(), 3u);
  EXPECT_TRUE(slot_events[2].attached);
  usb_dev_ref(-1, again);
}

// Unplugged and plugged in again with no scan between: the old device
// leaves its slot before the new one is placed.
TEST_F(UsbTreeTest, ReplugBetweenScansKeepsTheSlot) {
  ASSERT_TRUE(start({"--printer", "1:0"}, usb_port_map_for(kProjectMapA, 0)));
  usb_rescan();
  ASSERT_EQ(sim.ctl("unplug").rfind("ok", 0), 0u);
  ASSERT_EQ(sim.ctl("plug").rfind("ok", 0), 0u);
  EXPECT_EQ(usb_rescan(), 1);
  UsbDevice* d = usb_slot_device(0);
  // Were the new device placed first, it would find slot 0 occupied and get none, and the slot
  // would be empty after the scan.
  ASSERT_NE(d, nullptr);
  usb_dev_ref(-1, d);
}

// Raw descriptors served in place of a printer's own.
struct BadDevice {
  const char* name;
  std::vector<uint8_t> blob;
  bool identified;  // the device descriptor itself is sound
};

// A sound 18-byte device descriptor for vendor 0x1234 and product 0x5678, naming strings 1 to 3.
// configs is the number it promises, whether or not that many follow.
std::vector<uint8_t> device_desc(uint8_t configs) {
  return {18, 1, 0x10, 0x01, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, configs};
}

// The first list is taken by value and extended, so calls can be nested without changing their
// inputs.
std::vector<uint8_t> with(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class UsbTreeMalformed : public UsbTreeTest, public ::testing::WithParamInterface<BadDevice> {};

TEST_P(UsbTreeMalformed, DeviceIsKeptWithoutConfigurationsOrSkipped) {
  ASSERT_TRUE(start_serving(GetParam().blob));

  int added = usb_rescan();
  UsbDevice* d = printer("usb0", 1);
  // Without a sound device descriptor the printer stays out of the tree altogether. With one it is
  // kept, but without configurations, and its slot is still decided.
  if (!GetParam().identified) {
    EXPECT_EQ(added, 1);  // only the root hub
    EXPECT_EQ(d, nullptr);
    return;
  }
  EXPECT_EQ(added, 2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->config_count, 0);
  EXPECT_EQ(usb_printer_interface(d, 3), -1);
  EXPECT_TRUE(d->flags & kUsbSlotDecided);
  usb_dev_ref(-1, d);
}

// An interface of 9 bytes and an endpoint of 7, 16 in total; behind a nine-byte header that makes
// the 25 used below.
const std::vector<uint8_t> kPrinterInterface = {9, 4, 0, 0, 1, 7, 1, 2, 0, 7, 5, 1, 2, 0, 2, 0};

// The totals are low byte first: 0x2C, 1 claims 300 bytes where 9 are present, and 4 is less than
// the header itself. In the last row the first configuration is complete, yet the test expects a
// count of 0, so one missing configuration discards the others too.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbTreeMalformed,
    ::testing::Values(
        BadDevice{"truncated_device_descriptor", {18, 1, 0x10, 0x01, 0, 0, 0, 64, 0x34, 0x12}, false},
        BadDevice{"not_a_device_descriptor", with({18, 2}, std::vector<uint8_t>(16, 0)), false},
        BadDevice{"no_configuration", device_desc(0), true},
        BadDevice{"nine_configurations", device_desc(9), true},
        BadDevice{"total_below_header", with(device_desc(1), {9, 2, 4, 0, 1, 1, 0, 0xC0}), true},
        BadDevice{"total_beyond_the_data", with(device_desc(1), {9, 2, 0x2C, 1, 1, 1, 0, 0xC0, 1}), true},
        BadDevice{"zero_length_inside", with(device_desc(1), {9, 2, 13, 0, 1, 1, 0, 0xC0, 1, 0, 4, 0, 0}), true},
        BadDevice{"second_configuration_missing",
                  with(with(device_desc(2), {9, 2, 25, 0, 1, 1, 0, 0xC0, 1}), kPrinterInterface), true}),
    [](const ::testing::TestParamInfo<BadDevice>& info) { return info.param.name; });

// Each string request may wait for the device inside the scanning task:
// thousands of settings, each naming its own string, cost a few requests.
TEST_F(UsbTreeTest, ThousandsOfSettingsAreCutAndCostFewStringRequests) {
  constexpr int kSettings = 2000;
  std::vector<uint8_t> body;
  for (int i = 0; i < kSettings; ++i) {
    // The alternate number wraps after 255, so numbers repeat. The string index runs from 4 to
    // 253, clear of the device's own strings 1 to 3 and of 0, which means no string.
    body.insert(body.end(), {9, 4, 0, static_cast<uint8_t>(i), 1, 7, 1, 2, static_cast<uint8_t>(4 + i % 250)});
    body.insert(body.end(), {7, 5, 0x01, 2, 0, 2, 0});
  }
  // 9 + 2000 * 16 = 32009, which fits the 16-bit total as the bytes 0x09, 0x7D. Many more settings
  // would overflow it.
  size_t total = 9 + body.size();
  std::vector<uint8_t> config = {9, 2, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), 1, 1, 0, 0xC0, 1};
  ASSERT_TRUE(start_serving(with(with(device_desc(1), config), body)));
  EXPECT_EQ(usb_rescan(), 2);
  UsbDevice* d = printer("usb0", 1);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->config_count, 1);
  // The surplus settings are cut, but the configuration is kept and its printer interface is still
  // found.
  EXPECT_EQ(d->configs[0]->interfaces[0].alternate_count, kUsbMaxAlternates);
  EXPECT_EQ(usb_printer_interface(d, 3), 2);
  std::string info = sim.ctl("info");
  size_t at = info.find("strings=");
  ASSERT_NE(at, std::string::npos) << info;
  // The 8 skips "strings=", the simulator's count of string requests.
  EXPECT_LE(atoi(info.c_str() + at + 8), kUsbStringReadsMax);
  usb_dev_ref(-1, d);
}

}  // namespace

namespace {

TEST_F(UsbTreeTest, AnUnreadableBusFailsTheScanWithoutDroppingItsDevices) {
  ASSERT_TRUE(start({"--printer", "1:0"}, usb_port_map_for(kProjectMapA, 0)));
  ASSERT_EQ(usb_rescan(), 2);
  std::string bus = sim.root + "/dev/bus/usb/001";
  // With its directory renamed the bus cannot be listed, which must not be taken for a bus whose
  // devices were all unplugged.
  ASSERT_EQ(rename(bus.c_str(), (bus + "x").c_str()), 0);
  EXPECT_EQ(usb_rescan(), -1);
  UsbDevice* d = usb_slot_device(0);
  // An expectation that does not end the test, so the directory gets its name back below even if
  // the device is gone.
  EXPECT_NE(d, nullptr);
  if (d) usb_dev_ref(-1, d);
  ASSERT_EQ(rename((bus + "x").c_str(), bus.c_str()), 0);
  // Nothing is added, because the printer and its hub were kept and are recognised again.
  EXPECT_EQ(usb_rescan(), 0);
}

TEST_F(UsbTreeTest, InitNeedsUsbfsWithBusesAndRunsOnce) {
  ASSERT_TRUE(sim.start({"--tty", "ttyS0"}));  // a root without USB devices
  EXPECT_EQ(usb_init(nullptr), -1);
  std::string bus = sim.root + "/dev/bus/usb/001";
  // An empty bus directory is enough for usb_init; the scan after it succeeds and adds nothing.
  ASSERT_EQ(system(("mkdir -p " + bus).c_str()), 0);
  EXPECT_EQ(usb_init(nullptr), 0);
  EXPECT_EQ(usb_rescan(), 0);
  ASSERT_EQ(system(("rm -rf " + sim.root + "/dev/bus").c_str()), 0);
  EXPECT_EQ(usb_init(nullptr), 0);  // already built
}

}  // namespace

namespace {

TEST_F(UsbTreeTest, ANodeThatDoesNotAnswerInTimeKeepsItsDevice) {
  ASSERT_TRUE(start({"--printer", "1:0"}, usb_port_map_for(kProjectMapA, 0)));
  ASSERT_EQ(usb_rescan(), 2);
  kill(sim.pid, SIGSTOP);  // connections are still taken, requests time out
  // Not an assertion that returns: the simulator has to be continued before the fixture stops it.
  EXPECT_EQ(usb_rescan(), 0);
  kill(sim.pid, SIGCONT);
  UsbDevice* d = usb_slot_device(0);
  EXPECT_NE(d, nullptr);
  if (d) usb_dev_ref(-1, d);
}

}  // namespace
