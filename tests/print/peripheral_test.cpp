// The port device base: device ID scanning, the port lock, writes that wait
// for the printer, and back-channel dispatch to listeners and the holder.
#include <cstring>
#include <string>
#include <vector>

#include "print/print_fixture.h"

namespace {

// One device ID string and what a scan of it must leave in the port: the model, the maker's text
// and the command set as strings, and the maker code derived from the maker's text.
struct IdCase {
  const char* id;
  const char* model;
  const char* maker_text;
  const char* commands;
  int maker;
};

// The rows mix long and short keys (MANUFACTURER or MFG, COMMAND SET or CMD, MODEL or MDL) in
// different orders. A maker without a code, such as Acme Corp, still keeps its text, and the last
// row shows that a value needs no closing semicolon.
const IdCase kIdCases[] = {
    {"MFG:hp;MDL:Model 7;CMD:PJL,PCL;", "Model 7", "hp", "PJL,PCL", kMakerHp},
    {"MANUFACTURER:Hewlett-Packard;COMMAND SET:PJL,MLC,PCL,PCLXL,POSTSCRIPT;MODEL:LaserJet 4200;CLASS:PRINTER;",
     "LaserJet 4200", "Hewlett-Packard", "PJL,MLC,PCL,PCLXL,POSTSCRIPT", kMakerHp},
    {"MFG:EPSON;CMD:ESCPL2,BDC,D4,D4PX,ESCPR1;MDL:Stylus Photo R300;CLS:PRINTER;DES:EPSON Stylus Photo R300;",
     "Stylus Photo R300", "EPSON", "ESCPL2,BDC,D4,D4PX,ESCPR1", kMakerEpson},
    {"MFG:Dromsel;CMD:PCL,PJL;MDL:DL-2200;", "DL-2200", "Dromsel", "PCL,PJL", kMakerDromsel},
    {"MFG:TALDRIX;CMD:ZPL;MDL:ZT410;", "ZT410", "TALDRIX", "ZPL", kMakerLabel},
    {"MFG:utax;MDL:P-4020;CMD:PCL;", "P-4020", "utax", "PCL", kMakerUtax},
    {"MFG:Acme Corp;MDL:Jetwriter;CMD:ESC/P;", "Jetwriter", "Acme Corp", "ESC/P", kMakerNone},
    // Keys are matched with their case; missing keys leave the part empty.
    {"mfg:hp;mdl:x;", "", "", "", kMakerNone},
    {"MFG:hp", "", "hp", "", kMakerHp},
};

class IdScan : public ::testing::TestWithParam<IdCase> {
protected:
  // The scan can set entries of this global array, so it is cleared to keep one case from changing
  // the next.
  void SetUp() override { memset(edition_flags, 0, sizeof edition_flags); }
};

TEST_P(IdScan, SplitsTheDeviceId) {
  const IdCase& c = GetParam();
  TestPort dev;
  dev.set_device_id(c.id);
  dev.scan_device_id();
  EXPECT_STREQ(dev.model.c_str(), c.model);
  EXPECT_STREQ(dev.manufacturer.c_str(), c.maker_text);
  EXPECT_STREQ(dev.command_set.c_str(), c.commands);
  EXPECT_EQ(dev.maker, c.maker);
}

INSTANTIATE_TEST_SUITE_P(RealLookingIds, IdScan, ::testing::ValuesIn(kIdCases),
                         [](const ::testing::TestParamInfo<IdCase>& info) {
                           // The names use the row index, Id0 to Id8, because googletest takes
                           // only letters, digits and underscores there and the IDs hold colons
                           // and spaces.
                           return "Id" + std::to_string(info.index);
                         });

TEST(IdScanLimits, LongValuesAreCut) {
  TestPort dev;
  // Each value is longer than its limit: 100 characters are cut to 63, the 200 of the command set
  // to 127. The keys behind a cut value must still be found, so the surplus has to be skipped.
  std::string id = "MFG:" + std::string(100, 'M') + ";MDL:" + std::string(100, 'D') + ";CMD:" +
                   std::string(200, 'C') + ";";
  dev.set_device_id(id.c_str());
  dev.scan_device_id();
  EXPECT_EQ(strlen(dev.manufacturer.c_str()), 63u);
  EXPECT_EQ(strlen(dev.model.c_str()), 63u);
  EXPECT_EQ(strlen(dev.command_set.c_str()), 127u);
}

TEST(IdScanLimits, EditionRules) {
  struct Case {
    // Index of the flag set before the scan, or -1 for none; flag is the index looked at
    // afterwards and expected its value. With flag 9 preset, "hp" raises flag 10; without it, "hp"
    // leaves flag 10 at 0.
    int preset;
    const char* mfg;
    int flag;
    int expected;
  } cases[] = {
      {-1, "Tally Dascom", 11, 1},   {-1, "MAX", 10, 1},       {9, "hp", 10, 1},
      {9, "TALDRIX", 10, 0},         {2, "hp", 3, 1},          {2, "Zyv Laser GmbH", 3, 0},
      {-1, "hp", 10, 0},
  };
  for (const Case& c : cases) {
    memset(edition_flags, 0, sizeof edition_flags);
    if (c.preset >= 0) edition_flags[c.preset] = 1;
    TestPort dev;
    std::string id = std::string("MFG:") + c.mfg + ";";
    dev.set_device_id(id.c_str());
    dev.scan_device_id();
    EXPECT_EQ(edition_flags[c.flag], c.expected) << c.mfg << " preset " << c.preset;
  }
  // The array outlives this test, so the last row's flags are removed.
  memset(edition_flags, 0, sizeof edition_flags);
}

TEST(CommandSet, Items) {
  TestPort dev;
  int len = -1;
  EXPECT_EQ(dev.command_set_item(1, &len), nullptr);  // no command set yet
  // Item 0 answers with a text even when there is no command set, while the numbered items start
  // at 1 and give null.
  EXPECT_STREQ(dev.command_set_item(0, &len), "Unknown");
  EXPECT_EQ(len, 7);
  dev.set_device_id("MFG:hp;MDL:Model 7;CMD:PJL,PCL;");
  dev.scan_device_id();
  const char* item = dev.command_set_item(2, &len);
  ASSERT_NE(item, nullptr);
  // An item points into the stored command set and is not ended by a zero byte, so its text has to
  // be taken with the length.
  EXPECT_EQ(std::string(item, len), "PCL");
  // Equal pointers, not just equal text: the first item is the start of the stored string itself.
  EXPECT_EQ(dev.command_set_item(1, &len), dev.command_set.c_str());
  EXPECT_EQ(len, 3);
  EXPECT_EQ(dev.command_set_item(3, &len), nullptr);
}

// A listener that cuts, replaces or only watches what it is shown.
class Listener : public PortListener {
public:
  // kCut takes two bytes off each view, kCutSecond only off the second one shown, kReplace swaps
  // the view for its own three bytes, and kWatch changes nothing.
  enum Mode { kWatch, kCut, kCutSecond, kReplace };
  // The vector belongs to the test and must outlive the input. It may be null only if no input
  // arrives, as input() writes to it in each mode.
  Listener(Mode m, std::vector<std::string>* seen) : mode_(m), seen_(seen) {}
  void input(IoBuffer* view) override {
    // Recorded before any change, so seen holds what the port offered and not what was left of it.
    // The size test below also relies on this: a size of 2 means this is the second call.
    seen_->emplace_back(reinterpret_cast<const char*>(view->cursor), view->length);
    if (mode_ == kCut || (mode_ == kCutSecond && seen_->size() == 2)) view->length -= 2;
    if (mode_ == kReplace) {
      IoBuffer b;
      b.alloc(3);
      memcpy(b.cursor, "new", 3);
      b.length = 3;
      *view = b;
    }
  }

private:
  Mode mode_;
  std::vector<std::string>* seen_;
};

// Drains the ring as a reader would: each view is handed back with read_done before the next is
// asked for. Wrapped data comes in more than one view, so the pieces are joined.
std::string ring_text(PeripheralIO& dev) {
  std::string s;
  IoBuffer v;
  while (dev.next_input(&v)) {
    s.append(reinterpret_cast<const char*>(v.cursor), v.length);
    dev.read_done(&v);
  }
  return s;
}

}  // namespace

using PeripheralTest = PrintTest;

TEST_F(PeripheralTest, CutByAListenerStaysOutOfTheRing) {
  std::vector<std::string> seen;
  port->add_listener(new Listener(Listener::kCut, &seen));
  // A real task is needed here because its slot is inspected. It waits for event 0x10 only, so the
  // input event stays pending where the test can see it.
  int holder = spawn([] { task_wait(0x10, 0); });
  run();
  port->lock_owner = holder;
  port->inject("0123456789");
  EXPECT_EQ(seen, std::vector<std::string>{"0123456789"});
  // Ten bytes came in and the listener cut two, so eight stay for the holder.
  EXPECT_EQ(port->back.count(), 8);
  EXPECT_EQ(port->back.chunk_count(), 1);
  EXPECT_NE(task_slot(holder)->pending & EV_PORT_INPUT, 0u);
  EXPECT_EQ(ring_text(*port), "01234567");
  port->lock_owner = -1;
  task_post(holder, 0x10);
}

TEST_F(PeripheralTest, ReplacedViewIsWhatTheHolderReads) {
  std::vector<std::string> seen;
  port->add_listener(new Listener(Listener::kReplace, &seen));
  port->lock_owner = 5;  // any task id: only the event goes there
  port->inject("abcdef");
  // Six bytes were shown but three are read: the holder gets the listener's buffer, not the bytes
  // that arrived.
  EXPECT_EQ(ring_text(*port), "new");
  port->lock_owner = -1;
}

TEST_F(PeripheralTest, BackToBackRegionsFormOneChunkAndNoHolderDropsData) {
  std::vector<std::string> seen;
  port->add_listener(new Listener(Listener::kWatch, &seen));
  port->lock_owner = 5;
  port->inject("ab");
  port->inject("cd");
  EXPECT_EQ(port->back.chunk_count(), 1);
  EXPECT_EQ(ring_text(*port), "abcd");
  // With no holder the listeners still see the data, but nothing is kept in the ring. With
  // input_off set, not even the listeners see it, so the last text seen remains "ef".
  port->lock_owner = -1;
  port->inject("ef");
  EXPECT_EQ(seen.back(), "ef");
  EXPECT_EQ(port->back.count(), 0);
  port->input_off = 1;
  port->inject("gh");
  EXPECT_EQ(seen.back(), "ef");
}

// A region at the end of the ring is handed out before the wrapped rest;
// cutting it must not lose the rest.
TEST_F(PeripheralTest, CutOnWrappedDataKeepsTheRest) {
  std::vector<std::string> seen;
  port->add_listener(new Listener(Listener::kCutSecond, &seen));
  port->lock_owner = 5;
  const int fill = BackChannelRing::kCapacity - 14;  // 15 bytes of room before the end
  port->inject(std::string(fill, 'x'));
  // Reads all but one of the filler bytes, which leaves the write position close to the end of the
  // ring so that the next data must wrap.
  port->back.consume_to(port->back.read_pos() + fill - 1);
  ASSERT_EQ(port->back.count(), 1);
  const std::string data = "ABCDEFGHIJKLMNOPQRST";
  // put() stores the bytes without a dispatch, so both parts, 15 bytes before the end and 5 after
  // it, are waiting when the loop starts.
  port->back.put(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
  for (int i = 0; i < 4; ++i) port->dispatch_input(5);
  EXPECT_EQ(seen[1], "ABCDEFGHIJKLMNO");  // the part up to the end of the ring
  uint8_t out[64];
  int n = port->read(kOpenRead, out, sizeof out, 0);
  // The unread x, then A to M because N and O were cut from the first part, then the whole wrapped
  // part P to T: 1 + 13 + 5 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "xABCDEFGHIJKLMPQRST");
  port->lock_owner = -1;
}

TEST_F(PeripheralTest, LockTestOpenAndUnlockedClose) {
  int result = 0;
  spawn([&] {
    // An open with neither read nor write asked for fails and must leave the lock free.
    result = port->open(0, 0);
    EXPECT_EQ(port->lock.count(), 0);
    EXPECT_EQ(port->lock_owner, -1);
    int h = port->open(kOpenWrite, 0);
    EXPECT_EQ(h, kOpenWrite);
    port->close(h | kOpenNoLock);  // no lock was taken under this handle
    EXPECT_EQ(port->lock.count(), 1);
    port->close(h);
    EXPECT_EQ(port->lock.count(), 0);
  });
  run();
  EXPECT_EQ(result, -1);
  // Outside a task nothing waits and no lock is taken.
  EXPECT_EQ(port->open(kOpenWrite, 0), kOpenWrite | kOpenNoLock);
  EXPECT_EQ(port->lock.count(), 0);
}

TEST_F(PeripheralTest, WriteWaitsForACompletionAndStopsOnAbort) {
  // Room for one outstanding write: the first returns at once, the second needs a completion, and
  // the third is still waiting when the abort ends it with 0.
  port->queue_limit = 1;
  std::vector<int> results;
  int writer = spawn([&] {
    int h = port->open(kOpenWrite, 0);
    for (int i = 0; i < 3; ++i) {
      IoBuffer b = IoBuffer::view("x", 1);
      results.push_back(port->write(h, &b, 0));
    }
    port->close(h);
  });
  run();
  EXPECT_EQ(results, std::vector<int>{1});  // the second waits for room
  port->complete(1);
  run();
  EXPECT_EQ(results, (std::vector<int>{1, 1}));
  task_post(writer, EV_ABORT);
  run();
  EXPECT_EQ(results, (std::vector<int>{1, 1, 0}));
  // The second write is still outstanding. Completing it leaves nothing for the writer's close to
  // wait for.
  port->complete(1);
  run();
}

// A printer out of paper over a long lunch: the write waits as long as it
// holds, and goes on when it takes data again.
TEST_F(PeripheralTest, AHoldingPrinterIsWaitedForWithoutLimit) {
  constexpr Ticks kLongHold = 30 * 60 * kTicksPerSecond;
  port->queue_limit = 0;
  // Stays -1 until write returns, which tells a write that still waits from one that was refused
  // with 0.
  int written = -1;
  spawn([&] {
    int h = port->open(kOpenWrite, 0);
    IoBuffer b = IoBuffer::view("y", 1);
    written = port->write(h, &b, 0);
    port->close(h);
  });
  run();
  advance(kLongHold);
  EXPECT_EQ(written, -1);
  port->queue_limit = 1;
  // No write is outstanding yet, so this call serves only to wake the writer, which then finds the
  // room given by the new limit.
  port->complete(0);
  run();
  EXPECT_EQ(written, 1);
  EXPECT_EQ(port->printed, "y");
  port->complete(1);
}

TEST_F(PeripheralTest, ADetachEndsAWriteThatWaitsWithoutLimit) {
  port->queue_limit = 0;
  int written = -1;
  spawn([&] {
    int h = port->open(kOpenWrite, 0);
    IoBuffer b = IoBuffer::view("y", 1);
    written = port->write(h, &b, 0);
    port->close(h);
  });
  run();
  // Called while the writer is blocked inside write. The next run lets it notice, and it returns 0
  // just as after an abort.
  port->detach();
  run();
  EXPECT_EQ(written, 0);
}

TEST_F(PeripheralTest, DetachedDeviceRefusesWritesAndForgetsItsPrinter) {
  port->set_device_id("MFG:EPSON;MDL:X;CMD:ESCPL2;");
  port->scan_device_id();
  // A null vector will do, since no input is injected before the detach drops the listener.
  port->add_listener(new Listener(Listener::kWatch, nullptr));
  port->detach();
  EXPECT_EQ(port->attached, 0);
  EXPECT_EQ(port->maker, kMakerNone);
  EXPECT_STREQ(port->model.c_str(), "");
  EXPECT_EQ(port->listener_count, 0);
  IoBuffer b = IoBuffer::view("z", 1);
  EXPECT_EQ(port->write(kOpenWrite, &b, 0), 0);
  EXPECT_EQ(port->printed, "");
}

TEST_F(PeripheralTest, PlaceholderDropsWritesAndIsNeverFreed) {
  PeripheralIO* p = peripheral_placeholder();
  IoBuffer b;
  ASSERT_EQ(b.alloc(4), 1);
  b.length = 4;
  EXPECT_EQ(p->enqueue(&b), 1);  // released there
  EXPECT_EQ(p->attached, 0);
  PeripheralIO::destroy(p);  // a static object: left alone
  EXPECT_EQ(peripheral_placeholder()->attached, 0);
  EXPECT_EQ(port->heap_self, port);
}
