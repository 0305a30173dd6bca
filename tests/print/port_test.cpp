// The port daemon interface: wrappers, names, the information page, the
// port monitor's start and stop, and management requests to a printer.
#include <cstring>
#include <string>
#include <vector>

#include "print/port_mib.h"
#include "print/print_fixture.h"
#include "print/ports/port_stack.h"

// The agent's holders, as far as these tests need them.
struct SnmpOid {
  // One byte per sub-identifier and 16 at most; the decoder below refuses longer ones before it
  // copies.
  uint8_t sub[16];
  int len;
};
// Raw bytes as the codec left them. The value decoder stores only the contents of one item, the
// SNMP one all that is left of the reply.
struct SnmpValue {
  std::string bytes;
};

namespace {

// Length from a two-byte item header: the low two bits of the first byte are the high bits, so it
// reaches 1023. The upper six bits carry the type and are masked off: 0x10 0x09 gives 9. The
// caller must have checked that two bytes are there.
int length_of(const uint8_t* in) { return (in[0] & 0x3) << 8 | in[1]; }

// A small stand-alone codec, just enough for the port code to build requests and read replies. The
// entries are positional: encode an OID with an optional value, decode a value, decode an OID,
// raise an OID, then encode and decode for SNMP.
const MibCodec kFakeCodec = {
    [](uint8_t* out, int room, const SnmpOid* oid, const SnmpValue* value, uint8_t type) {
      // Asks for the three value bytes even when no value follows, so one check covers both forms.
      if (room < 2 + oid->len + 3) return -1;
      out[0] = 0;
      out[1] = static_cast<uint8_t>(oid->len);
      memcpy(out + 2, oid->sub, oid->len);
      int n = 2 + oid->len;
      // A get passes no value and ends after the OID: {3, 5} becomes 00 02 03 05. A set adds the
      // type, a length of 1 and the first byte of the value.
      if (value) {
        out[n++] = type;
        out[n++] = 1;
        out[n++] = static_cast<uint8_t>(value->bytes[0]);
      }
      return n;
    },
    [](const uint8_t* in, int available, SnmpValue* value) {
      // The header must be there before length_of reads it, and then the contents it announces. A
      // header that claims 9 bytes with only one behind it is refused.
      if (available < 2 || 2 + length_of(in) > available) return 0;
      value->bytes.assign(reinterpret_cast<const char*>(in + 2), length_of(in));
      return 1;
    },
    [](const uint8_t* in, int available, SnmpOid* oid) {
      // The limit of 16 keeps the copy inside sub, even when the reply really holds a longer item.
      if (available < 2 || 2 + length_of(in) > available || length_of(in) > 16) return 0;
      oid->len = length_of(in);
      memcpy(oid->sub, in + 2, oid->len);
      return 1;
    },
    [](SnmpOid* oid) {
      // Raises the last byte without a carry, so {3, 5} becomes {3, 6}; the OIDs used here stay
      // far below 255.
      ++oid->sub[oid->len - 1];
      return 1;
    },
    [](uint8_t* out, int room, const SnmpOid* oid, const SnmpValue*) {
      // Four bytes go before the OID and two after it. For 1.3.6 the result is 30 07 06 03 01 03
      // 06 05 00: a sequence of the OID and a null value, 9 bytes.
      if (room < 6 + oid->len) return -1;
      out[0] = 0x30;
      out[1] = static_cast<uint8_t>(4 + oid->len);
      out[2] = 0x06;
      out[3] = static_cast<uint8_t>(oid->len);
      memcpy(out + 4, oid->sub, oid->len);
      out[4 + oid->len] = 0x05;
      out[5 + oid->len] = 0x00;
      return 6 + oid->len;
    },
    [](const uint8_t* in, int available, SnmpOid*, SnmpValue* value) {
      // Keeps the undecoded rest of the reply, so a test can compare it byte for byte and tell
      // which reply was taken.
      value->bytes.assign(reinterpret_cast<const char*>(in), available);
      return available > 0 ? 1 : 0;
    },
};

// Builds a string from numbers, so zero bytes are kept and values above 0x7F need no cast at the
// call.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

class PortTest : public PrintTest {
protected:
  void SetUp() override {
    PrintTest::SetUp();
    // The codec is global to the port code. It is cleared before and after each test, so a test
    // that needs one has to set it itself.
    port_mib_set_codec(nullptr);
  }
  void TearDown() override {
    port_mib_set_codec(nullptr);
    PrintTest::TearDown();
  }
  // An HP printer behind an IEEE 1284.4 transport that answers each
  // request with the next scripted reply (silence when they run out).
  void pml_printer(std::vector<std::string> replies) {
    // Replaces the script but not the record of requests. A test that calls this a second time
    // must clear requests_ too, or the index into the new replies starts too high.
    port_mib_set_codec(&kFakeCodec);
    port->kind = kKindDot4;
    port->maker = kMakerHp;
    port->complete_at_once = true;
    replies_ = std::move(replies);
    port->responder = [this](const std::string& request) {
      requests_.push_back(request);
      // The request just stored gives the index of its reply. Both vectors are read at call time,
      // so a test may change them between requests.
      size_t i = requests_.size() - 1;
      return i < replies_.size() ? replies_[i] : std::string();
    };
  }
  // Run op in a task until it is done; a silent printer costs time.
  int in_task(std::function<int()> op) {
    // Marks an operation that has not returned, so op must not use -100 as a result of its own.
    int result = -100;
    spawn([&] { result = op(); });
    // Each turn moves the clock by one whole reply wait, enough for one unanswered request to time
    // out. After 100 turns the marker is returned, which fails the caller's check instead of
    // hanging.
    for (int i = 0; i < 100 && result == -100; ++i) advance(kMibWaitTicks);
    return result;
  }
  std::vector<std::string> replies_;
  std::vector<std::string> requests_;
};

TEST_F(PortTest, StatusFallsBackToTheLastSeenWord) {
  port->status_word = 0x8;
  EXPECT_EQ(port_status(0), 0x8);
  // When the device cannot give its status, the word seen last is used, and not the no-select
  // status of a port without a device.
  port->status_fails = true;
  EXPECT_EQ(port_status(0), lp_last_status(0));
  EXPECT_EQ(port_status(1), kStatusNoSelect);  // the placeholder
  EXPECT_EQ(port_status(9), kStatusNoSelect);
  EXPECT_EQ(port_has_input(1, ~0u), 0u);
}

TEST_F(PortTest, NamesAndTypeCodesByKind) {
  // The number in a USB or COM name is the instance plus one, while LPT takes the port number plus
  // one: instance 0 on port 2 is LPT3.
  struct Case {
    int kind, instance, port;
    const char* name;
    int code;
  } cases[] = {
      {kKindUsb, 0, 0, "USB1", 7},       {kKindUsb, 1, 3, "USB2", 7},       {kKindParallel, 0, 2, "LPT3", 0},
      {kKindSerial, 1, 4, "COM2", 1},    {kKindSlotCard, 0, 0, "Epson Typ-B", -1},
      {kKindKernelDot4, 0, 0, "PAVU", 9}, {0, 0, 5, "", -1},
  };
  for (const Case& c : cases) {
    TestPort dev(c.port, c.kind);
    dev.instance = c.instance;
    port_dev[c.port] = &dev;
    EXPECT_STREQ(port_name(c.port), c.name);
    EXPECT_EQ(port_type_code(c.port), c.code);
    // The device lives on the stack for one row only, so the table must let go of it before it is
    // destroyed.
    port_dev[c.port] = peripheral_placeholder();
  }
  // The rows on port 0 left the placeholder there; the fixture's own device goes back in.
  port_dev[0] = port;
  EXPECT_STREQ(port_name(8), "");
}

TEST_F(PortTest, WriteEncodesOnlyForABinaryProtocolSession) {
  spawn([] {
    ASSERT_EQ(lp_open(0, kLpDirect, 1), 0);
    IoBuffer b = IoBuffer::view("plain\x1c", 6);
    EXPECT_EQ(port_write(0, &b), 1);
    lp_close(0, 1);
    ASSERT_EQ(lp_open(0, kLpTbcp | kLpDirect, 2), 0);
    IoBuffer c = IoBuffer::view("\x1b" "A\x1c", 3);
    EXPECT_EQ(port_write(0, &c), 1);
    lp_close(0, 1);
  });
  run();
  // The first session passes 0x1c through as it is. The second is framed by the escape sequence,
  // with a mode switch at its start, and control bytes become 0x01 and the byte XOR 0x40: 0x1b
  // gives 0x5b, 0x1c gives 0x5c. The letter A is unchanged.
  EXPECT_EQ(port->printed, std::string("plain\x1c") + "\x1b%-12345X\x01M" + "\x01\x5b" "A\x01\x5c" + "\x1b%-12345X");
  EXPECT_EQ(port->last_service, kServiceDefault);
}

// A session whose stack the port monitor took down (its printer failed or
// went away) cannot tell what of its data printed; the device that stands
// afterwards never had its handle.
TEST_F(PortTest, ASessionWhoseStackWasTakenDownClosesLost) {
  auto* other = new TestPort(0);
  struct Case {
    const char* what;
    PeripheralIO* top_at_close;  // null: the stack stood throughout
    // The expected result of lp_close: 1 if the stack stood for the whole session, 0 if what was
    // printed cannot be known.
    int whole;
  };
  const Case cases[] = {
      {"the stack stood", nullptr, 1},
      {"taken down", peripheral_placeholder(), 0},
      {"another device stood", other, 0},
      {"the same device stood again", port, 0},
  };
  for (const Case& c : cases) {
    // An earlier row may have detached the device or put another on top, so each row attaches it
    // and stands it up again.
    port->attach(nullptr);
    port_stack_set_top(0, port);
    int closes = port->closes;
    int whole = -1;
    spawn([&] {
      ASSERT_EQ(lp_open(0, kLpDirect, 1), 0);
      if (c.top_at_close) {  // as the monitor takes a stack down, and may bring one up
        port->detach();
        port_stack_set_top(0, c.top_at_close);
      }
      whole = lp_close(0, 1);
    });
    run();
    EXPECT_EQ(whole, c.whole) << c.what;
    // The device is closed only when its stack stood throughout. In the last row the pointer on
    // top is the same as before, so comparing devices would not be enough to notice the change.
    EXPECT_EQ(port->closes, closes + (c.top_at_close ? 0 : 1)) << c.what;
    EXPECT_EQ(other->closes, 0) << c.what;
  }
  PeripheralIO::destroy(other);
}

TEST_F(PortTest, InformationPageEscapesTheDeviceIdAndStaysInItsBuffer) {
  port->set_device_id("MFG:Acme<script>;MDL:X&Y;");
  std::vector<char> page(8192);
  size_t n = port_status_html(page.data(), page.size());
  std::string html(page.data(), n);
  // Each field of the ID gets a table row of its own, and the markup characters in it are escaped.
  EXPECT_NE(html.find("MFG:Acme&lt;script&gt;;\n<TR><TD><TD>MDL:X&amp;Y;"), std::string::npos) << html;
  EXPECT_NE(html.find("<TR><TH ALIGN=LEFT>USB1\n"), std::string::npos);
  EXPECT_NE(html.find("<TD>connected"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>pp1_1284_4</td><td>off</td></tr>"), std::string::npos);
  for (size_t size : {1u, 64u, 500u}) {
    // Eight marker bytes follow the space the page may use, and a write past the end would change
    // them. The returned length must stay below the size, so a size of 1 gives an empty page.
    std::vector<char> small(size + 8, '#');
    size_t len = port_status_html(small.data(), size);
    EXPECT_LT(len, size);
    EXPECT_EQ(std::string(small.data() + size, 8), std::string(8, '#'));
  }
}

TEST_F(PortTest, InformationPageShowsTheSettingsOfThePortsKind) {
  const struct {
    int kind;
    // Whether the settings for IEEE 1284.4 and for the parallel port must appear. The port mode is
    // expected for all three kinds.
    bool dot4, parallel;
  } cases[] = {{kKindUsb, true, false}, {kKindParallel, true, true}, {kKindSlotCard, false, false}};
  for (const auto& c : cases) {
    TestPort dev(0, c.kind);
    port_dev[0] = &dev;
    std::vector<char> page(8192);
    std::string html(page.data(), port_status_html(page.data(), page.size()));
    EXPECT_EQ(html.find("<td>pp1_1284_4</td>") != std::string::npos, c.dot4) << c.kind;
    EXPECT_EQ(html.find("<td>pp1_compat_poll</td>") != std::string::npos, c.parallel) << c.kind;
    EXPECT_NE(html.find("<td>pp1_port_mode</td>"), std::string::npos) << c.kind;
  }
  port_dev[0] = port;
}

TEST_F(PortTest, StatusPageGoesToTheFirstAttachedPort) {
  set_ports(2);
  auto* second = new TestPort(1);
  second->attach(nullptr);
  // Port 0 is detached, so the task has to pass over it and open port 1.
  port->detach();
  port_dev[1] = port_top[1] = second;
  task_create(status_page_task, 1024, -1, kPageStatus, "SPg3");
  run();
  EXPECT_EQ(second->opens, 1);
  EXPECT_EQ(second->closes, 1);
  EXPECT_EQ(port->opens, 0);
  EXPECT_EQ(lp_session_owner(1), -1);
  // Both tables must drop the second device before it is destroyed.
  port_dev[1] = port_top[1] = peripheral_placeholder();
  PeripheralIO::destroy(second);
}

TEST_F(PortTest, MonitorBringsPortsUpAndShutdownDetachesThem) {
  port->detach();
  // Starts from a port that is down, so that a device on top after the run can only be the
  // monitor's work.
  port_top[0] = peripheral_placeholder();
  portd_start();
  run();
  EXPECT_EQ(port_top[0], port);
  EXPECT_EQ(port->attached, 1);
  EXPECT_GE(task_find("portd"), 0);
  port->online_answer = 0;  // the printer went away
  // Long enough for the monitor to ask the device again and act on the answer, which takes the
  // stack down here and brings it up below.
  advance(200);
  EXPECT_EQ(port_top[0], peripheral_placeholder());
  port->online_answer = 1;
  advance(200);
  EXPECT_EQ(port_top[0], port);
  spawn([] { ports_detach_all(); }, "shutdown");
  run();
  EXPECT_EQ(port->attached, 0);
  EXPECT_LT(task_find("portd"), 0);
}

TEST_F(PortTest, MibRequestsWithoutACodecOrAPathAnswerNoSuchName) {
  SnmpOid oid{{1, 2, 3}, 3};
  SnmpValue value;
  EXPECT_EQ(port_mib_get(&oid, &value, 0), kSnmpNoSuchName);
  EXPECT_EQ(port_mib_getnext(&oid, &value, 0), kSnmpNoSuchName);
  EXPECT_EQ(port_mib_set(&oid, &value, 0), kSnmpNoSuchName);
  // A port number with no device behind it gets the same answer as a port without a codec.
  EXPECT_EQ(port_mib_get(&oid, &value, 12), kSnmpNoSuchName);
  port_mib_set_codec(&kFakeCodec);
  EXPECT_EQ(port_mib_get(&oid, &value, 0), kSnmpNoSuchName);  // USB: control item 85 fails
}

TEST_F(PortTest, PmlGetDecodesOnlyWhatArrived) {
  // The first reply is 0x80 for an answered get, 0x00 for no error, the OID item 00 02 03 05, then
  // the value item 08 01 2A, whose single byte is the "*" expected below.
  pml_printer({bytes({0x80, 0x00, 0x00, 0x02, 3, 5, 0x08, 0x01, 0x2A}),
               bytes({0x80, 0x00, 0x00, 0x40, 3, 5}),  // OID longer than the reply
               bytes({0x80, 0x00, 0x00, 0x00, 0x10, 0x09, 'a'}),  // value longer than the reply
               bytes({0x80, 0x83}), bytes({0x7F, 0x00})});
  SnmpOid oid{{3, 5}, 2};
  SnmpValue value;
  EXPECT_EQ(in_task([&] { return port_mib_get(&oid, &value, 0); }), kSnmpNoError);
  EXPECT_EQ(value.bytes, "*");
  EXPECT_EQ(requests_[0], bytes({0, 0, 2, 3, 5}));
  EXPECT_EQ(port->last_service, kServiceMib);
  EXPECT_EQ(in_task([&] { return port_mib_get(&oid, &value, 0); }), kSnmpGenErr);
  EXPECT_EQ(in_task([&] { return port_mib_get(&oid, &value, 0); }), kSnmpGenErr);
  // 0x83 is an error the printer itself reported, which becomes "no such name". The last reply
  // does not start with 0x80, so it is no answer to a get and gives a general error.
  EXPECT_EQ(in_task([&] { return port_mib_get(&oid, &value, 0); }), kSnmpNoSuchName);
  EXPECT_EQ(in_task([&] { return port_mib_get(&oid, &value, 0); }), kSnmpGenErr);
}

TEST_F(PortTest, SilentPrinterTimesOutAndFreesTheQueryLock) {
  pml_printer({});
  SnmpOid oid{{3, 5}, 2};
  SnmpValue value;
  int result = -100;
  spawn([&] { result = port_mib_getnext(&oid, &value, 0); });
  run();
  // One tick short of the limit the request must still be waiting; the next tick ends it.
  advance(kMibWaitTicks - 1);
  EXPECT_EQ(result, -100);
  advance(1);
  EXPECT_EQ(result, kSnmpNoSuchName);
  // A lock left behind by the timeout would block the next request to this printer.
  EXPECT_EQ(port->lock.count(), 0);
  // The next request is not held up.
  replies_ = {bytes({0x81, 0x00, 0x00, 0x02, 3, 6, 0x04, 0x01, 0x07})};
  // Starts the script again at its first reply, since the index follows the number of requests
  // recorded.
  requests_.clear();
  EXPECT_EQ(in_task([&] { return port_mib_getnext(&oid, &value, 0); }), kSnmpNoError);
  EXPECT_EQ(oid.len, 2);
  EXPECT_EQ(oid.sub[1], 6);
  EXPECT_EQ(value.bytes, "\x07");
}

TEST_F(PortTest, PmlGetNextRetriesABoundedNumberOfTimes) {
  // A hundred equal error replies, so the walk is ended by its own limit and not by a printer that
  // falls silent.
  pml_printer(std::vector<std::string>(100, bytes({0x81, 0x84})));
  SnmpOid oid{{3, 5}, 2};
  SnmpValue value;
  EXPECT_EQ(in_task([&] { return port_mib_getnext(&oid, &value, 0); }), kSnmpNoSuchName);
  EXPECT_EQ(static_cast<int>(requests_.size()), kMibMaxRounds);
  EXPECT_EQ(requests_[1], bytes({1, 0, 2, 3, 6}));  // the last byte raised
  // A reply from past the asked subtree ends the walk.
  pml_printer({bytes({0x81, 0x00, 0x00, 0x02, 4, 1, 0x04, 0x01, 0x07})});
  requests_.clear();
  EXPECT_EQ(in_task([&] { return port_mib_getnext(&oid, &value, 0); }), kSnmpNoSuchName);
}

TEST_F(PortTest, PmlSetTriesEveryTypeThenGivesUp) {
  pml_printer(std::vector<std::string>(10, bytes({0x84, 0x85})));
  SnmpOid oid{{3, 5}, 2};
  SnmpValue value{"\x01"};
  EXPECT_EQ(in_task([&] { return port_mib_set(&oid, &value, 0); }), kSnmpNoSuchName);
  ASSERT_EQ(requests_.size(), 6u);
  // Byte 5 is the type: the command, a two-byte OID header and the two OID bytes come before it.
  // The refusals make the port try six types, from 0x08 to 0x0C.
  EXPECT_EQ(requests_[0][5], 0x08);
  EXPECT_EQ(requests_[5][5], 0x0C);
  // The second type is taken; a leading error-code item is skipped.
  pml_printer({bytes({0x84, 0x88}), bytes({0x84, 0x00, 0x00, 0x02, 3, 5, 0x18, 0x01, 0x00, 0x10, 0x01, 'v'})});
  requests_.clear();
  EXPECT_EQ(in_task([&] { return port_mib_set(&oid, &value, 0); }), kSnmpNoError);
  EXPECT_EQ(value.bytes, "v");
}

TEST_F(PortTest, SnmpOverAChannelSkipsOldRepliesAndRefusesBadOnes) {
  port_mib_set_codec(&kFakeCodec);
  port->complete_at_once = true;
  SnmpOid oid{{1, 3, 6}, 3};
  SnmpValue value;
  int id = -1;
  // The printer's agent answers the request's id; old ids come first.
  port->responder = [&](const std::string& request) {
    // The request is a tag, a length, then the id as an integer item 02 01 id, which puts the id
    // at index 4.
    id = static_cast<uint8_t>(request[4]);
    // An old reply is built first with the id before this one. The body is then changed to the
    // right id, and its byte 11 from 0x05 to 0x04, so the value read shows which of the two was
    // used.
    std::string body = bytes({0x02, 0x01, id - 1, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x02, 0x05, 0x00});
    std::string old = bytes({0xA2, static_cast<int>(body.size())}) + body;
    body[2] = static_cast<char>(id);
    body[11] = 0x04;
    return old + bytes({0xA2, static_cast<int>(body.size())}) + body;
  };
  int handle = kOpenRead | kOpenWrite;
  EXPECT_EQ(in_task([&] { return port->snmp_exchange(handle, kPduGet, &oid, &value); }), kSnmpNoError);
  EXPECT_EQ(value.bytes, bytes({0x30, 0x02, 0x04, 0x00}));
  // A length past the buffer, and a reply that is not a response.
  port->responder = [](const std::string&) { return bytes({0xA2, 0x82, 0x0B, 0xB8, 0x02, 0x01, 0x00, 0, 0, 0, 0}); };
  EXPECT_EQ(in_task([&] { return port->snmp_exchange(handle, kPduGet, &oid, &value); }), kSnmpNoSuchName);
  // Well formed, but 0xA0 is the tag of a get request, where a response carries 0xA2.
  port->responder = [](const std::string&) { return bytes({0xA0, 0x09, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}); };
  EXPECT_EQ(in_task([&] { return port->snmp_exchange(handle, kPduGet, &oid, &value); }), kSnmpNoSuchName);
  // Silence ends after the time limit.
  port->responder = [](const std::string&) { return std::string(); };
  EXPECT_EQ(in_task([&] { return port->snmp_exchange(handle, kPduGet, &oid, &value); }), kSnmpNoSuchName);
}

// A task that holds a channel across waits may find the port monitor has
// taken the stack down, stood another device or stood the same device
// again; the channel must then reach the device no more.
TEST_F(PortTest, AChannelOfAStackThatNoLongerStandsReadsWritesAndClosesNothing) {
  auto* other = new TestPort(0);
  struct Change {
    const char* what;
    // The device put on top while the channel is open. Null stands the fixture's device up again,
    // which has to end the old channel just as a different device does.
    PeripheralIO* new_top;  // null: the fixture's device again
  };
  const Change changes[] = {
      {"taken down", peripheral_placeholder()},
      {"another device stood", other},
      {"the same device stood again", nullptr},
  };
  for (const Change& c : changes) {
    port_stack_set_top(0, port);
    int opens = port->opens, closes = port->closes;
    PortChannel channel;
    ASSERT_GT(port_channel_open(&channel, 0, kOpenRead | kOpenWrite, kServicePrint), 0) << c.what;
    ASSERT_EQ(port->opens, opens + 1) << c.what;
    EXPECT_TRUE(port_channel_stands(channel)) << c.what;
    port_stack_set_top(0, c.new_top ? c.new_top : port);
    EXPECT_FALSE(port_channel_stands(channel)) << c.what;
    uint8_t byte;
    EXPECT_EQ(port_channel_read(channel, &byte, 1, 0), -1) << c.what;
    IoBuffer b;
    ASSERT_TRUE(b.alloc(1));
    b.length = 1;
    EXPECT_EQ(port_channel_write(channel, &b, 0), 0) << c.what;
    // The refused write did not take the buffer, so it is still the caller's to release.
    b.release();
    port_channel_close(&channel);
    // Closing the stale channel must reach neither the device it was opened on nor the one that
    // stands now.
    EXPECT_EQ(port->closes, closes) << c.what;
    EXPECT_EQ(other->opens + other->closes, 0) << c.what;
    EXPECT_EQ(port->printed, "") << c.what;
  }
  // One that still stands closes on its device.
  port_stack_set_top(0, port);
  PortChannel channel;
  // Counterpart to the rows above: with the stack untouched, the close does reach the device,
  // once.
  int closes = port->closes;
  ASSERT_GT(port_channel_open(&channel, 0, kOpenRead | kOpenWrite, kServicePrint), 0);
  port_channel_close(&channel);
  EXPECT_EQ(port->closes, closes + 1);
  PeripheralIO::destroy(other);
}
