// The special variable handlers through the MIB, on a device root at its
// factory settings with one scripted printer port: the status mapping of
// Host Resources for each status bit, the action codes, the job history's
// empty rows, the masked community, and the order of every array.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "print/port.h"
#include "print/test_port.h"
#include "snmp/device_root_fixture.h"
#include "snmp/enterprise.h"
#include "snmp/message.h"
#include "snmp/mib.h"
#include "print/ports/port_stack.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kEnterprise = {0x2b, 6, 1, 4, 1, SNMP_MAKER_BYTES, 2};
const Bytes kHost = {0x2b, 6, 1, 2, 1, 25};
const Bytes kPpmPrinter = {0x2b, 6, 1, 4, 1, 0x95, 0x0b, 1, 2, 1, 2, 1};

Bytes under(const Bytes& prefix, std::initializer_list<uint8_t> suffix) {
  Bytes out = prefix;
  out.insert(out.end(), suffix);
  return out;
}

class SnmpSlotHandlerTest : public SnmpDeviceRootTest {
protected:
  void SetUp() override {
    printer = new TestPort(0);
    port_dev[0] = port_top[0] = printer;
    snmp_deferred_action = SHUTDOWN_NONE;
  }
  void TearDown() override {
    port_tables_reset();
    PeripheralIO::destroy(printer);
    snmp_deferred_action = SHUTDOWN_NONE;
  }

  int get(const Bytes& oid_bytes) {
    set_oid(oid_bytes);
    value = {};
    return snmp_get(&oid, &value, 0);
  }
  int set_integer(const Bytes& oid_bytes, int32_t x) {
    set_oid(oid_bytes);
    value = {};
    value.type = kBerInteger;
    value.length = 4;
    value.integer = x;
    return snmp_set(&oid, &value, 0);
  }
  int set_text(const Bytes& oid_bytes, const std::string& text) {
    set_oid(oid_bytes);
    value = {};
    value.type = kBerOctetString;
    value.length = static_cast<int16_t>(text.size());
    memcpy(value.bytes, text.data(), text.size());
    return snmp_set(&oid, &value, 0);
  }
  std::string text() const { return {reinterpret_cast<const char*>(value.bytes), static_cast<size_t>(value.length)}; }
  void set_oid(const Bytes& b) {
    oid = {};
    memcpy(oid.content, b.data(), b.size());
    oid.length = static_cast<uint8_t>(b.size());
  }

  TestPort* printer = nullptr;
  SnmpOid oid{};
  SnmpValue value{};
};

TEST_F(SnmpSlotHandlerTest, EveryArrayIsInStrictOidOrder) {
  for (const SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) {
    for (int i = 1; i < row->count; ++i) {
      const SnmpVariable& a = row->variables[i - 1];
      const SnmpVariable& b = row->variables[i];
      int c = memcmp(a.suffix, b.suffix, std::min(a.suffix_length, b.suffix_length));
      EXPECT_TRUE(c < 0 || (c == 0 && a.suffix_length < b.suffix_length))
          << "row " << (row - snmp_subtrees) + 1 << " variable " << i << " " << (b.name ? b.name : "") << " after "
          << (a.name ? a.name : "") << " at " << int(b.suffix[0]) << "." << int(b.suffix[1]);
    }
  }
}

TEST_F(SnmpSlotHandlerTest, HostStatusFollowsEachStatusBit) {
  struct Case {
    uint32_t status;
    uint8_t error_state;
    int32_t device;
    int32_t printer;
  } cases[] = {
      {0x0000, 0x00, 2, 3},  // idle
      {0x0001, 0x04, 5, 1},  // jam
      {0x0002, 0x40, 5, 1},  // paper empty
      {0x1000, 0x40, 5, 1},  // paper empty, second bit
      {0x0004, 0x20, 3, 3},  // toner low: warning
      {0x0008, 0x08, 5, 1},  // cover open
      {0x0010, 0x10, 5, 1},  // toner empty
      {0x0040, 0x00, 2, 5},  // warming up
      {0x0080, 0x02, 5, 1},  // offline
      {0x0200, 0x02, 5, 1},  // no select
      {0x00C0, 0x02, 5, 5},  // offline while warming up
      {0x0400, 0x80, 3, 3},  // low paper: warning
      {0x4000, 0x01, 3, 3},  // service call: warning
      {0x0009, 0x0C, 5, 1},  // jam and cover open
      {0x0084, 0x22, 3, 3},  // offline with toner low: warning only
  };
  for (const Case& c : cases) {
    printer->status_word = c.status;
    ASSERT_EQ(get(under(kHost, {3, 5, 1, 2, 1})), kSnmpErrNone) << c.status;
    EXPECT_EQ(value.type, kBerOctetString);
    ASSERT_EQ(value.length, 1) << c.status;
    EXPECT_EQ(value.bytes[0], c.error_state) << std::hex << c.status;
    ASSERT_EQ(get(under(kHost, {3, 2, 1, 5, 1})), kSnmpErrNone);
    EXPECT_EQ(value.integer, c.device) << std::hex << c.status;
    ASSERT_EQ(get(under(kHost, {3, 5, 1, 1, 1})), kSnmpErrNone);
    EXPECT_EQ(value.integer, c.printer) << std::hex << c.status;
  }
  // A second printer is absent on a device with one port.
  EXPECT_EQ(get(under(kHost, {3, 2, 1, 5, 2})), kSnmpErrNoSuchName);
}

TEST_F(SnmpSlotHandlerTest, ActionCodesActOrAnswerBadValue) {
  const Bytes action = under(kEnterprise, {8, 1, 0});
  struct Case {
    int32_t code;
    int status;
    int32_t stored;
    int deferred;
  } cases[] = {
      {9, kSnmpErrNone, 254, SHUTDOWN_FACTORY_RESET},
      {10, kSnmpErrNone, 254, SHUTDOWN_RESTART_2},
      {12, kSnmpErrBadValue, 255, SHUTDOWN_NONE},  // port 2 does not exist
      {64, kSnmpErrGenErr, 255, SHUTDOWN_NONE},    // no mail task runs
      {0, kSnmpErrBadValue, 255, SHUTDOWN_NONE},
      {99, kSnmpErrBadValue, 255, SHUTDOWN_NONE},
  };
  for (const Case& c : cases) {
    snmp_deferred_action = SHUTDOWN_NONE;
    EXPECT_EQ(set_integer(action, c.code), c.status) << c.code;
    EXPECT_EQ(snmp_deferred_action, c.deferred) << c.code;
    ASSERT_EQ(get(action), kSnmpErrNone);
    EXPECT_EQ(value.integer, c.stored) << c.code;
  }
}

TEST_F(SnmpSlotHandlerTest, AStringIsNoActionCode) {
  const Bytes action = under(kEnterprise, {8, 1, 0});
  set_oid(action);
  value = {};
  value.type = kBerOctetString;
  value.length = 1;
  value.bytes[0] = 10;  // the restart code as a byte
  EXPECT_EQ(snmp_set(&oid, &value, 0), kSnmpErrBadValue);
  EXPECT_EQ(snmp_deferred_action, SHUTDOWN_NONE);
}

TEST_F(SnmpSlotHandlerTest, AnUnknownLanguageCodeIsBadValue) {
  // sp_mode is the first mode setting of the general group.
  SnmpOid next{};
  memcpy(next.content, kEnterprise.data(), kEnterprise.size());
  next.length = static_cast<uint8_t>(kEnterprise.size());
  Bytes sp_mode;
  for (const SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) {
    for (int i = 0; i < row->count; ++i) {
      if (row->variables[i].name && strcmp(row->variables[i].name, "sp_mode") == 0) {
        sp_mode.assign(row->prefix, row->prefix + row->prefix_length);
        const SnmpVariable& v = row->variables[i];
        sp_mode.insert(sp_mode.end(), v.suffix, v.suffix + v.suffix_length);
      }
    }
  }
  ASSERT_FALSE(sp_mode.empty());
  EXPECT_EQ(set_integer(sp_mode, 3), kSnmpErrBadValue);
  EXPECT_EQ(set_integer(sp_mode, 1), kSnmpErrNone);
  ASSERT_EQ(get(sp_mode), kSnmpErrNone);
  EXPECT_EQ(value.integer, 1);
}

TEST_F(SnmpSlotHandlerTest, EmptyJobRowsAreSkippedByAWalk) {
  ASSERT_EQ(get(under(kEnterprise, {22, 1, 0})), kSnmpErrNone);
  EXPECT_EQ(value.integer, 0);
  EXPECT_EQ(get(under(kEnterprise, {22, 2, 1, 1, 1})), kSnmpErrNoSuchName);
  // The next variable after the count is beyond the whole table.
  set_oid(under(kEnterprise, {22, 1, 0}));
  ASSERT_EQ(snmp_getnext(&oid, &value, 0), kSnmpErrNone);
  EXPECT_GT(ber_compare_oid(oid.content, oid.length, under(kEnterprise, {22, 3}).data(),
                            static_cast<int>(kEnterprise.size() + 2)), 0);
}

TEST_F(SnmpSlotHandlerTest, TheCommunityNameIsMaskedWithAPassword) {
  const Bytes community = under(kPpmPrinter, {1, 7, 1});
  ASSERT_EQ(get(community), kSnmpErrNone);
  EXPECT_EQ(text(), "public");
  ASSERT_EQ(params_set("passwd", "hidden1", 0), 0);
  ASSERT_EQ(get(community), kSnmpErrNone);
  EXPECT_EQ(text(), "*****");
  params_set("passwd", "", 0);
}

// The vendor password variable reads the state, never the password: the
// state texts written back leave the password as it was; any other text
// becomes the password.
TEST_F(SnmpSlotHandlerTest, ThePasswordStateWrittenBackLeavesThePassword) {
  const Bytes state = {0x2b, 6, 1, 4, 1, 11, 2, 15, 1, 0};
  const struct {
    const char* stored;
    const char* reads;
    const char* written;
    const char* after;
  } cases[] = {
      {"", "NOT_SET", "NOT_SET", ""},
      {"hidden1", "SET", "SET", "hidden1"},
      {"hidden1", "SET", "NOT_SET", "hidden1"},
      {"", "NOT_SET", "fresh7", "fresh7"},
      {"hidden1", "SET", "fresh7", "fresh7"},
  };
  for (const auto& c : cases) {
    params_set("passwd", c.stored, 0);
    ASSERT_EQ(get(state), kSnmpErrNone);
    EXPECT_EQ(text(), c.reads) << c.stored;
    EXPECT_EQ(set_text(state, c.written), kSnmpErrNone) << c.written;
    EXPECT_STREQ(param_values.passwd, c.after) << c.stored << " written " << c.written;
  }
  params_set("passwd", "", 0);
  snmp_deferred_action = SHUTDOWN_NONE;
}

}  // namespace
