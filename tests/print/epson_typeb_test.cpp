// The printer-slot card against the simulator's slot printer: the start-up
// in packet mode, D4 mode and with a printer that refuses the card, jobs on
// the data and print nodes, the status text, and the bounds the card keeps
// with a printer that sends too much or nothing at all. (The printer's
// panel traps are driven through the daemon in tests/system/test_slotcard.sh.)
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "print/port_sim_fixture.h"
#include "print/ports/epson_typeb.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/port_stack.h"

namespace {

// The two IDs differ in the D4 entry of CMD: with it the card comes up in kSlotD4, without it in
// kSlotPacket.
constexpr char kPacketId[] = "MFG:EPSON;CMD:ESCPL2,BDC;MDL:Slot P;CLS:PRINTER;";
constexpr char kD4Id[] = "MFG:EPSON;CMD:ESCPL2,BDC,D4;MDL:Slot D4;CLS:PRINTER;";

}  // namespace

class SlotCardTest : public PortSimTest {
protected:
  // detach() comes first, then run() gives the card's tasks a turn, and only then is the object
  // destroyed. card is still null when the simulator did not start.
  void TearDown() override {
    if (card) {
      card->detach();
      run();
      PeripheralIO::destroy(card);
    }
    PortSimTest::TearDown();
  }
  // The card on the simulator's slot printer, attached as the port
  // monitor does; true once its start-up has ended.
  bool make(const std::vector<std::string>& options) {
    std::vector<std::string> devices = {"--slot", "epsb"};
    devices.insert(devices.end(), options.begin(), options.end());
    if (!start_sim(devices)) return false;
    card = new Epson_TypeB(0, kSimPort);
    // Device and top of the stack are the same object, so no other layer stands between the card
    // and the port's users.
    port_dev[kSimPort] = port_top[kSimPort] = card;
    card->attach(nullptr);
    // attach() can return before the start-up is over; the mode is settled once the epson_init
    // task is gone.
    return pump([&] { return task_find("epson_init") < 0; }, true);
  }
  // Run body as a task until it ends.
  bool in_task(const std::function<void()>& body) {
    bool done = false;
    spawn([&] {
      body();
      done = true;
    }, "test");
    // On true the body has ended, so what it wrote to the caller's locals can be read.
    return pump([&] { return done; }, true);
  }
  // A file that does not exist yet reads as an empty string, so a test can poll it while the
  // simulator is still writing.
  std::string file(const char* name) {
    std::ifstream f(sim.root + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::string text_item(int item) {
    char text[kStatusTextSize] = {};
    std::string out;
    in_task([&] {
      if (card->control(0, item, reinterpret_cast<intptr_t>(text)) >= 0) out = text;
    });
    return out;
  }
  Epson_TypeB* card = nullptr;
};

TEST_F(SlotCardTest, PacketModeReadsTheDeviceIdAndStatusAndPrintsOnTheDataNode) {
  ASSERT_TRUE(make({"--id", kPacketId, "--state", "ST:05;ER:00;WR:00,01;IG:0205;"}));
  EXPECT_EQ(card->current_mode(), kSlotPacket);
  EXPECT_TRUE(card->attached);
  EXPECT_STREQ(card->model.c_str(), "Slot P");
  EXPECT_EQ(card->maker, kMakerEpson);
  EXPECT_EQ(text_item(kCtlStatusText), "pause");
  EXPECT_NE(text_item(kCtlVendorStatus).find("ST:05;"), std::string::npos);
  // Item 6 gives the EPSON card a status reader; item 5 stays the card's text.
  EXPECT_EQ(card->control(0, kCtlEpsonReader, 0), 0);
  EXPECT_NE(text_item(kCtlVendorStatus).find("ST:05;"), std::string::npos);
  uint32_t word = 0;
  ASSERT_TRUE(in_task([&] { card->control(0, kCtlStatus, reinterpret_cast<intptr_t>(&word)); }));
  // ST:05 gives 0x80 and the warning pair 00,01 adds 0x400.
  EXPECT_EQ(word, 0x80u | 0x400u);
  char tray[64];
  PjlControlText out = {tray, sizeof tray};
  ASSERT_TRUE(in_task([&] { card->control(0, 110, reinterpret_cast<intptr_t>(&out)); }));
  EXPECT_STREQ(tray, "Sheet feeder bin 1");

  PortWriter w;
  std::string job = random_bytes(40000, 7);
  w.chunks = chunks_of(job, {3000, 8192, 1});
  ASSERT_TRUE(in_task([&] { write_through(card, &w); }));
  EXPECT_EQ(w.written, static_cast<int>(w.chunks.size()));
  // The end of the writer does not mean that the simulator has stored the last bytes, so the file
  // is awaited by size before it is compared.
  ASSERT_TRUE(pump([&] { return file("epsb.prn").size() >= job.size(); }));
  EXPECT_EQ(file("epsb.prn"), job);
  EXPECT_NE(file("epsb.log").find("command 8"), std::string::npos);
}

TEST_F(SlotCardTest, ASecondOpenFailsAtOnce) {
  ASSERT_TRUE(make({"--id", kPacketId}));
  int first = 0, second = 0;
  ASSERT_TRUE(in_task([&] {
    first = card->open(kOpenWrite, kServiceDefault);
    // The same task still holds the first handle, so waiting for it to be freed would never end;
    // the second open has to return -1 instead.
    second = card->open(kOpenWrite, kServiceDefault);
    card->close(first);
  }));
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, -1);
}

TEST_F(SlotCardTest, APrinterThatRefusesTheCardLeavesItWithoutAPrintPath) {
  ASSERT_TRUE(make({"--id", kPacketId, "--refuse", "on"}));
  EXPECT_EQ(card->current_mode(), kSlotRefused);
  // A refusal is not a failed attach: the card stays attached, but open() gives no handle.
  EXPECT_TRUE(card->attached);
  int handle = 0;
  ASSERT_TRUE(in_task([&] { handle = card->open(kOpenWrite, kServiceDefault); }));
  EXPECT_EQ(handle, -1);
}

TEST_F(SlotCardTest, AReplyLongerThanTheCardsBufferIsKeptToItsSize) {
  ASSERT_TRUE(make({"--id", kPacketId}));
  sim.ctl("reply-size epsb 3000");
  int n = 0;
  uint8_t code = 0;
  ASSERT_TRUE(in_task([&] { n = card->epson_command(7, &code); }));
  // n is what was kept, not the 3000 bytes sent. The code comes in the trailer behind the data, so
  // 0x20 shows that the surplus was read through to its end.
  EXPECT_EQ(n, kSlotReplyMax);
  EXPECT_EQ(code, 0x20);
  EXPECT_EQ(card->reply()[kSlotReplyMax - 1], 'r');
  // The rest of the long reply was read and dropped: the next one is whole.
  ASSERT_TRUE(in_task([&] { n = card->epson_command(7, &code); }));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(code, 0x20);
}

TEST_F(SlotCardTest, ASilentPrinterEndsTheCommandAfterItsWaits) {
  ASSERT_TRUE(make({"--id", kPacketId}));
  sim.ctl("silent epsb on");
  int n = 0;
  // The code pointer may be null. A result of -1 sets silence apart from a reply without data,
  // which gives 0.
  ASSERT_TRUE(in_task([&] { n = card->epson_command(7, nullptr); }));
  EXPECT_EQ(n, -1);
}

TEST_F(SlotCardTest, AReplyWithoutItsTrailerEndsTheCommandWithCodeZero) {
  ASSERT_TRUE(make({"--id", kPacketId}));
  sim.ctl("cut-trailer epsb");
  // Both start at values the command has to overwrite, so the zeros checked below are its own.
  int n = -1;
  uint8_t code = 0xFF;
  ASSERT_TRUE(in_task([&] { n = card->epson_command(7, &code); }));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(code, 0);
}

TEST_F(SlotCardTest, APacketIsOfferedAgainWhileThePrinterIsBusyUpToSixTimes) {
  ASSERT_TRUE(make({"--id", kPacketId}));
  const uint8_t status_request[] = {0x01, 0x00, 0x00};
  // Five busy answers leave the sixth offer to succeed; six use up every offer and the packet is
  // given up.
  struct Case {
    int busy;
    bool answered;
  } cases[] = {{0, true}, {5, true}, {6, false}};
  for (const Case& c : cases) {
    sim.ctl("busy epsb " + std::to_string(c.busy));
    int n = 0;
    ASSERT_TRUE(in_task([&] { n = card->epson_packet(status_request, sizeof status_request); }));
    // Three bytes stand before the text in a reply, so more than three means that an answer came,
    // with "@BDC ST" starting at offset 3.
    EXPECT_EQ(n > 3, c.answered) << c.busy;
    if (c.answered) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(card->reply()) + 3, 7), "@BDC ST") << c.busy;
    }
  }
}

TEST_F(SlotCardTest, D4ModeReadsTheMibAndPrintsBehindTheOpeningBytes) {
  ASSERT_TRUE(make({"--id", kD4Id, "--state", "ST:04;ER:00;"}));
  EXPECT_EQ(card->current_mode(), kSlotD4);
  EXPECT_TRUE(card->attached);
  EXPECT_EQ(card->has_snmp(), 1);
  EXPECT_STREQ(card->model.c_str(), "Slot D4");
  EXPECT_NE(text_item(kCtlVendorStatus).find("ST:04;"), std::string::npos);
  EXPECT_EQ(text_item(kCtlStatusText), "level 3 ok");
  EpsonOid oid;
  EpsonMibValue value;
  int r = -1;
  // This OID is the system group of the standard MIB. The value comes back as counted bytes, so
  // the string is built from data and length.
  ASSERT_TRUE(epson_oid("1.3.6.1.2.1.1", &oid));
  ASSERT_TRUE(in_task([&] { r = card->epson_mib_get(1, &oid, &value); }));
  EXPECT_EQ(r, kEpsonOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value.data), value.length), "Simulated slot printer");

  PortWriter w;
  std::string job = random_bytes(20000, 11);
  w.chunks = chunks_of(job, {4096});
  ASSERT_TRUE(in_task([&] { write_through(card, &w); }));
  EXPECT_EQ(w.written, static_cast<int>(w.chunks.size()));
  // The card sends 05 01 ahead of the job, hence the two extra bytes: 20002 in the file for a job
  // of 20000.
  ASSERT_TRUE(pump([&] { return file("epsb.prn").size() >= job.size() + 2; }));
  EXPECT_EQ(file("epsb.prn"), std::string("\x05\x01", 2) + job);
  EXPECT_EQ(card->print_state(), kPrintClosed);
}

TEST_F(SlotCardTest, APrintPathThatNeverOpensFailsTheJobInsteadOfHanging) {
  // Here the print path never opens. That in_task returns true shows the writer was let go, with
  // nothing written and the print state back at closed.
  ASSERT_TRUE(make({"--id", kD4Id, "--path-trap", "off"}));
  PortWriter w;
  w.chunks = {"data"};
  ASSERT_TRUE(in_task([&] { write_through(card, &w); }));
  EXPECT_EQ(w.written, 0);
  EXPECT_EQ(card->print_state(), kPrintClosed);
  EXPECT_TRUE(file("epsb.prn").empty());
}
