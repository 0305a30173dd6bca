// GETNEXT of the Dromsel subtree over the media columns that a port's PJL
// parser fills: a walk visits every column in OID order, each in-tray and
// media type once, and ends where the parsers have no more.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/product.h"
#include "print/port.h"
#include "print/ports/pjl_parser.h"
#include "print/test_port.h"
#include "snmp/enterprise.h"
#include "snmp/message.h"
#include "snmp/mib.h"
#include "snmp/mib_dromsel.h"
#include "print/ports/port_stack.h"

namespace {

const std::vector<uint8_t> kPrefix = {0x2b, 6, 1, 4, 1, SNMP_DROMSEL_BYTES, 43};

const char kReplies[] =
    "@PJL INFO CONFIG\r\nPAPERS [2 ENUMERATED]\r\n\tA4\r\n\tLETTER\r\n\f"
    "@PJL INFO VARIABLES\r\nMEDIATYPE=PLAIN [2 ENUMERATED]\r\n\tPLAIN\r\n\tTHICK\r\n\f"
    "@PJL INFO KVARIABLES\r\nKTHICKWEIGHT=HEAVY\r\n\f"
    "@PJL INFO KINTRAYSTATUS\r\nIN TRAY STATUS [3 TABLE]\r\n\t\tNAME\tPAPER\tMEDIA\tSTATE\r\n"
    "\t\tT1\tA4\tPLAIN\tOK\r\n\t\tT2\tLETTER\tTHICK\tEMPTY\r\n\f";

class MediaGetNext : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ports = product_params.printer_ports;
    product_params.printer_ports = 2;  // port 2 has no parser
    device = new TestPort(0);
    port_dev[0] = device;
    parser = new PJL_Parser(device, 1, false);
    IoBuffer view = IoBuffer::view(kReplies, static_cast<int32_t>(sizeof kReplies - 1));
    parser->input(&view);
  }
  void TearDown() override {
    port_dev[0] = nullptr;
    device->detach();  // deletes its listeners, the parser among them
    PeripheralIO::destroy(device);
    product_params.printer_ports = saved_ports;
  }
  // GETNEXT of prefix + sub; the status, with oid and value as answered.
  int next(const std::vector<uint8_t>& sub) {
    oid = {};
    std::vector<uint8_t> all = kPrefix;
    all.insert(all.end(), sub.begin(), sub.end());
    memcpy(oid.content, all.data(), all.size());
    oid.length = static_cast<uint8_t>(all.size());
    return pjl_media_getnext(&oid, &snmp_subtrees[kRowDromsel - 1], &value, 0);
  }
  std::vector<uint8_t> suffix() const {
    return {oid.content + kPrefix.size(), oid.content + oid.length};
  }
  std::string text() const { return {reinterpret_cast<const char*>(value.bytes), static_cast<size_t>(value.length)}; }

  uint32_t saved_ports = 0;
  TestPort* device = nullptr;
  PJL_Parser* parser = nullptr;
  SnmpOid oid = {};
  SnmpValue value = {};
};

TEST_F(MediaGetNext, AWalkVisitsEveryColumnInOrder) {
  struct Step {
    std::vector<uint8_t> suffix;
    int32_t number;     // INTEGER columns
    const char* text;   // the name column
  };
  const Step walk[] = {
      {{8, 1, 1, 4, 1, 1}, 1, nullptr},  // tray 1 holds PLAIN
      {{8, 1, 1, 4, 1, 2}, 2, nullptr},  // tray 2 holds THICK
      {{8, 1, 1, 6, 1, 1}, 1, nullptr},  // tray 1 paper A4
      {{8, 1, 1, 6, 1, 2}, 2, nullptr},  // tray 2 paper LETTER
      {{21, 1, 1, 2, 1, 1}, 0, "PLAIN"},
      {{21, 1, 1, 2, 1, 2}, 0, "THICK"},
      {{21, 1, 1, 3, 1, 1}, 0, nullptr},  // no weight given
      {{21, 1, 1, 3, 1, 2}, 1, nullptr},  // HEAVY
  };
  std::vector<uint8_t> at;
  for (const Step& s : walk) {
    ASSERT_EQ(next(at), kSnmpErrNone);
    ASSERT_EQ(suffix(), s.suffix);
    if (s.text) {
      EXPECT_EQ(value.type, kBerOctetString);
      EXPECT_EQ(text(), s.text);
    } else {
      EXPECT_EQ(value.type, kBerInteger);
      EXPECT_EQ(value.integer, s.number);
    }
    at = s.suffix;
  }
  EXPECT_EQ(next(at), kSnmpErrNoSuchName);
}

TEST_F(MediaGetNext, PartialAndOddInstancesContinueInOrder) {
  const struct {
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer;
  } cases[] = {
      {{8, 1, 1, 4}, {8, 1, 1, 4, 1, 1}},     // the column alone
      {{8, 1, 1, 4, 1}, {8, 1, 1, 4, 1, 1}},  // a port without row
      {{8, 1, 1, 4, 0}, {8, 1, 1, 4, 1, 1}},  // port 0 sorts first
      {{8, 1, 1, 4, 9}, {8, 1, 1, 6, 1, 1}},  // past the last port
      {{8, 1, 1, 5}, {8, 1, 1, 6, 1, 1}},     // between columns
      {{9}, {21, 1, 1, 2, 1, 1}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(next(c.request), kSnmpErrNone);
    EXPECT_EQ(suffix(), c.answer);
  }
}

TEST_F(MediaGetNext, WithoutAParserThereIsNothing) {
  port_dev[0] = nullptr;
  EXPECT_EQ(next({}), kSnmpErrNoSuchName);
  port_dev[0] = device;
}

}  // namespace
