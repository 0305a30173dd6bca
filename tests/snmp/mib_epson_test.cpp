// The EPSON printer MIB emulation against a port that answers the EPSON
// control items (as a printer-slot card does) and one that answers none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/product.h"
#include "print/port.h"
#include "print/ports/epson_status.h"
#include "print/ports/pjl_parser.h"
#include "print/test_port.h"
#include "snmp/ber.h"
#include "snmp/mib_epson.h"
#include "print/ports/port_stack.h"

namespace {

// The length is given because a string built from the bare literal would end at the embedded NUL.
// The vendor status test compares against this whole value, so a reader that treats the answer as
// a C string fails there.
const std::string kSizedStatus("@BDC ST2\r\n\x04\0ST:04", 16);

// Answers control items from its public fields at the moment of each call, so a test can change a
// field between two requests and see the new value at once. Items it does not list go to TestPort.
class EpsonItemsPort : public TestPort {
public:
  // On entry length is the room in the buffer, on return the number of characters stored. snprintf
  // cuts a value that is too long, and strlen then counts what really fits, so the length never
  // runs past the buffer.
  static int text(intptr_t argument, const char* value) {
    auto* out = reinterpret_cast<PjlControlText*>(argument);
    snprintf(out->buffer, static_cast<size_t>(out->length), "%s", value);
    out->length = static_cast<int>(strlen(out->buffer));
    return out->length;
  }
  // When false every item goes to TestPort, which makes the same device stand for a port without a
  // slot card.
  bool answers = true;
  uint32_t word = 0;
  int32_t mode = 2;
  int control(int handle, int item, intptr_t argument) override {
    if (!answers) return TestPort::control(handle, item, argument);
    switch (item) {
      case kCtlEpsonStatusWord: *reinterpret_cast<uint32_t*>(argument) = word; return 0;
      case kCtlSlotMode: *reinterpret_cast<int32_t*>(argument) = mode; return 0;
      case kCtlJobLanguageIndex: *reinterpret_cast<int32_t*>(argument) = 4; return 0;
      case kCtlFirmwareVersion: return text(argument, "AB12CD34");
      // Tray items are the base item plus the tray number, and only tray 1 is answered here.
      case kCtlTrayName + 1: return text(argument, "Manual feed");
      case kCtlTrayCapacity + 1: *reinterpret_cast<int32_t*>(argument) = 250; return 0;
      case kCtlVendorStatus:  // a sized status answer holds NUL bytes
        memcpy(reinterpret_cast<char*>(argument), kSizedStatus.data(), kSizedStatus.size());
        // The returned count is the only way for the caller to know the size, since a NUL inside
        // the answer rules out strlen.
        return static_cast<int>(kSizedStatus.size());
      default: return TestPort::control(handle, item, argument);
    }
  }
};

// Nothing checks the size here: the content must fit both the holder and its one-byte length.
SnmpOid oid_of(std::vector<uint8_t> content) {
  SnmpOid o = {};
  o.type = kBerOid;
  o.length = static_cast<uint8_t>(content.size());
  memcpy(o.content, content.data(), content.size());
  return o;
}

// The first byte joins the first two numbers, 1 * 40 + 3 = 0x2B. The last byte of kPrt has the
// same value but is a plain sub-identifier, 43.
const std::vector<uint8_t> kHr = {0x2B, 6, 1, 2, 1, 0x19, 3};
const std::vector<uint8_t> kPrt = {0x2B, 6, 1, 2, 1, 0x2B};
std::vector<uint8_t> under(std::vector<uint8_t> base, std::vector<uint8_t> tail) {
  base.insert(base.end(), tail.begin(), tail.end());
  return base;
}

// ST + ER<<8 + WR2<<16 + WR1<<24
uint32_t word_of(int st, int er, int wr1, int wr2) {
  // WR1 is shifted as an unsigned number because 255 << 24 does not fit a signed int. Mind the
  // parameter order: wr1 comes first but lands in the top byte, so word_of(2, 1, 0, 1) is
  // 0x00010102.
  return static_cast<uint32_t>(st | er << 8 | wr2 << 16) | static_cast<uint32_t>(wr1) << 24;
}

class EpsonMib : public ::testing::Test {
protected:
  void SetUp() override {
    // The parameters and port tables are global, so the old port count is kept here and put back
    // in TearDown for the tests that follow.
    saved_ports = product_params.printer_ports;
    product_params.printer_ports = 1;
    device = new EpsonItemsPort;
    device->set_device_id("MFG:EPSON;MDL:Card 7;CMD:BDC;");
    device->scan_device_id();
    port_dev[0] = port_top[0] = device;
  }
  void TearDown() override {
    // The tables hold the device pointer, so they are reset before the object behind it is
    // destroyed.
    port_tables_reset();
    PeripheralIO::destroy(device);
    product_params.printer_ports = saved_ports;
  }
  // Clears value before each request, so an assertion cannot pass on what an earlier one left.
  // Returns the SNMP status, 0 for success and 2 for no such name.
  int get(std::vector<uint8_t> content) {
    SnmpOid o = oid_of(content);
    value = {};
    return printer_mib_emulate(&o, &value, 0);
  }
  EpsonItemsPort* device = nullptr;
  SnmpValue value = {};
  uint32_t saved_ports = 0;
};

// Asks for device status, printer status and the error bits under the same word, so the three must
// agree. ST 5 with ER 4, for example, sets two bits at once, 0x04 and 0x02, and turns the device
// status to 5.
TEST_F(EpsonMib, StatusObjectsFollowTheStatusWord) {
  struct Case {
    uint32_t word;
    int device_status, printer_status;
    uint8_t errors;
  } cases[] = {
      {word_of(0, 255, 255, 255), 5, 1, 0x02},  // ST 0 without ER 1: down
      {word_of(4, 1, 255, 255), 2, 3, 0x00},
      {word_of(5, 4, 255, 255), 5, 1, 0x06},
      {word_of(2, 1, 0, 1), 3, 4, 0x80},
      {word_of(2, 6, 255, 255), 2, 4, 0x40},
  };
  for (const Case& c : cases) {
    device->word = c.word;
    ASSERT_EQ(get(under(kHr, {2, 1, 5, 1})), 0);
    EXPECT_EQ(value.integer, c.device_status) << std::hex << c.word;
    ASSERT_EQ(get(under(kHr, {5, 1, 1, 1})), 0);
    EXPECT_EQ(value.integer, c.printer_status) << std::hex << c.word;
    ASSERT_EQ(get(under(kHr, {5, 1, 2, 1})), 0);
    ASSERT_EQ(value.length, 1);
    EXPECT_EQ(value.bytes[0], c.errors) << std::hex << c.word;
  }
}

// Rows 3 and 9 are asked on purpose: both answer although there is only one status word behind
// them. An OID that stops at the column, without a row, is no such name, and so is the whole table
// once the port gives no status.
TEST_F(EpsonMib, AlertTableShowsTheCurrentAlertInEveryRow) {
  device->word = word_of(5, 255, 255, 255);
  ASSERT_EQ(get(under(kPrt, {18, 1, 1, 8, 1, 3})), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value.bytes), static_cast<size_t>(value.length)), "Paused");
  ASSERT_EQ(get(under(kPrt, {18, 1, 1, 7, 1, 9})), 0);
  EXPECT_EQ(value.integer, 1);
  device->word = word_of(0, 255, 0xFF, 0xFF);
  ASSERT_EQ(get(under(kPrt, {18, 1, 1, 2, 1, 1})), 0);
  EXPECT_EQ(value.integer, 0);  // no alert
  EXPECT_EQ(get(under(kPrt, {18, 1, 1, 2})), 2);
  device->answers = false;
  EXPECT_EQ(get(under(kPrt, {18, 1, 1, 2, 1, 1})), 2);
}

// The value nests a second OID header. Its length 0x0B covers the ten bytes after it plus the text
// length byte at index 12; the text itself starts at index 13. "EmulateCard 7" has 13 characters,
// so the value is 26 bytes long.
TEST_F(EpsonMib, DeviceOidCarriesThePrefixOfTheMode) {
  const std::vector<uint8_t> kOidHead = {0x06, 0x0B, 0x2B, 6, 1, 4, 1, 0x89, 0x60, 1, 2, 1};
  auto text_of = [&] {
    EXPECT_EQ(value.type, kBerOid);
    std::vector<uint8_t> head(value.bytes, value.bytes + 12);
    EXPECT_EQ(head, kOidHead);
    EXPECT_EQ(value.length, 13 + value.bytes[12]);
    return std::string(reinterpret_cast<char*>(value.bytes + 13), value.bytes[12]);
  };
  ASSERT_EQ(get(under(kHr, {2, 1, 4, 1})), 0);
  EXPECT_EQ(text_of(), "EmulateCard 7");
  device->answers = false;  // no slot card: the 12 bytes themselves
  ASSERT_EQ(get(under(kHr, {2, 1, 4, 1})), 0);
  EXPECT_EQ(text_of(), std::string(kOidHead.begin(), kOidHead.end()) + "Card 7");
}

// Each object is read with the card answering, then some again without it. The firmware text
// "AB12CD34" is cut to its first six characters. Without answers the firmware is no such name,
// while the language index falls back to 5 and the device status to 0, both with success.
TEST_F(EpsonMib, ItemsAndTheirFallbacks) {
  const std::vector<uint8_t> kEpsonFw = {0x2B, 6, 1, 4, 1, 0x89, 0x60, 1, 2, 2, 2, 1, 1, 2, 1, 1};
  ASSERT_EQ(get(kEpsonFw), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value.bytes), static_cast<size_t>(value.length)), "AB12CD");
  ASSERT_EQ(get(under(kPrt, {8, 2, 1, 2, 1, 1})), 0);
  EXPECT_EQ(value.integer, 5);  // "Man..."
  ASSERT_EQ(get(under(kPrt, {8, 2, 1, 9, 1, 1})), 0);
  EXPECT_EQ(value.integer, 250);
  EXPECT_EQ(get(under(kPrt, {8, 2, 1, 2, 1, 0})), 2);  // no tray 0
  ASSERT_EQ(get({0x2B, 6, 1, 4, 1, 0x89, 0x60, 1, 2, 2, 1, 1, 1, 4, 1}), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value.bytes), static_cast<size_t>(value.length)), kSizedStatus);
  ASSERT_EQ(get(under(kPrt, {14, 1, 1, 4, 1, 1})), 0);
  EXPECT_EQ(value.integer, 4);
  device->answers = false;
  EXPECT_EQ(get(kEpsonFw), 2);
  ASSERT_EQ(get(under(kPrt, {14, 1, 1, 4, 1, 1})), 0);
  EXPECT_EQ(value.integer, 5);
  ASSERT_EQ(get(under(kHr, {2, 1, 5, 1})), 0);
  EXPECT_EQ(value.integer, 0);
  EXPECT_EQ(get(under(kPrt, {99})), 2);
}

}  // namespace
