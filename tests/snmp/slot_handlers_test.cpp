// The special variable handlers through the MIB, on a device root at its
// factory settings with one scripted printer port: the status mapping of
// Host Resources for each status bit, the action codes, the job history's
// empty rows, the masked community, the order of every array, and a SET
// judged on every object, which changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kernel.h"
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
  // The error state's octets: the second only when it has a bit set.
  struct Case {
    uint32_t status;
    Bytes error_state;
    int32_t device;
    int32_t printer;
  } cases[] = {
      {0x0000, {0x00}, 2, 3},  // idle
      {0x0001, {0x04}, 5, 1},  // jam
      {0x0002, {0x40}, 5, 1},  // paper empty
      {0x1000, {0x40}, 5, 1},  // paper empty, second bit
      {0x0004, {0x20}, 3, 3},  // toner low: warning
      {0x0008, {0x08}, 5, 1},  // cover open
      {0x0010, {0x10}, 5, 1},  // toner empty
      {0x0040, {0x00}, 2, 5},  // warming up
      {0x0080, {0x02}, 5, 1},  // offline
      {0x0200, {0x02}, 5, 1},  // no select
      {0x00C0, {0x02}, 5, 5},  // offline while warming up
      {0x0400, {0x80}, 3, 3},  // low paper: warning
      {0x4000, {0x01}, 5, 1},  // service call: the shipped mask holds jobs back
      {0x4004, {0x21}, 5, 1},  // toner low with a service call (PJL 40038)
      {0x0009, {0x0C}, 5, 1},  // jam and cover open
      {0x0084, {0x22}, 5, 1},  // offline with toner low: still down
      {0x4080, {0x03}, 5, 1},  // offline with a service call
      {0x02C4, {0x22}, 5, 5},  // off line, toner low, warming up
      {0x0020, {0x00, 0x20}, 5, 1},  // toner cartridge missing: markerSupplyMissing
      {0x4020, {0x01, 0x20}, 5, 1},  // the same with a service call
  };
  for (const Case& c : cases) {
    printer->status_word = c.status;
    ASSERT_EQ(get(under(kHost, {3, 5, 1, 2, 1})), kSnmpErrNone) << c.status;
    EXPECT_EQ(value.type, kBerOctetString);
    EXPECT_EQ(Bytes(value.bytes, value.bytes + value.length), c.error_state) << std::hex << c.status;
    ASSERT_EQ(get(under(kHost, {3, 2, 1, 5, 1})), kSnmpErrNone);
    EXPECT_EQ(value.integer, c.device) << std::hex << c.status;
    ASSERT_EQ(get(under(kHost, {3, 5, 1, 1, 1})), kSnmpErrNone);
    EXPECT_EQ(value.integer, c.printer) << std::hex << c.status;
  }
  // A second printer is absent on a device with one port.
  EXPECT_EQ(get(under(kHost, {3, 2, 1, 5, 2})), kSnmpErrNoSuchName);
}

// hrDeviceDescr holds what the printer told of its maker and model, and
// nothing else: empty while it has told neither (unplugged, not yet read).
TEST_F(SnmpSlotHandlerTest, TheDeviceDescriptionHoldsOnlyWhatThePrinterTold) {
  const struct {
    const char* maker;
    const char* model;
    const char* descr;
  } cases[] = {{"", "", ""}, {"Maker", "", "Maker"}, {"", "Laser 1", "Laser 1"}, {"Maker", "Laser 1", "Maker Laser 1"}};
  for (const auto& c : cases) {
    printer->manufacturer.assign(c.maker);
    printer->model.assign(c.model);
    ASSERT_EQ(get(under(kHost, {3, 2, 1, 3, 1})), kSnmpErrNone);
    EXPECT_EQ(text(), c.descr) << "'" << c.maker << "' '" << c.model << "'";
  }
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

// A printer with an agent of its own that counts the SETs it is asked.
class AgentPort : public TestPort {
public:
  using TestPort::TestPort;
  int has_snmp() override { return 1; }
  int snmp_set(SnmpOid*, SnmpValue*) override { return ++sets, kSnmpErrNoSuchName; }
  int sets = 0;
};

// What a SET could change: every file of the device root (the settings
// store among them), the action asked for, the tasks, what the printer got
// or was asked, and the object's own value when it holds still between two
// reads (compared only when the SET was judged settable: a clock moves).
struct DeviceState {
  std::string files;
  int deferred = 0;
  std::string tasks;
  std::string printed;
  int printer_sets = 0;
  std::string own;

  bool operator==(const DeviceState& o) const {
    return files == o.files && deferred == o.deferred && tasks == o.tasks && printed == o.printed && printer_sets == o.printer_sets &&
           own == o.own;
  }
};

class SnmpJudgedSetTest : public SnmpSlotHandlerTest {
protected:
  void SetUp() override {
    SnmpSlotHandlerTest::SetUp();
    PeripheralIO::destroy(printer);
    printer = agent = new AgentPort(0);
    port_dev[0] = port_top[0] = printer;
    // A file written changes its own times, one made or replaced its
    // directory's.
    paths = {root_->path().string()};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_->path())) paths.push_back(entry.path());
  }

  std::vector<std::string> paths;

  AgentPort* agent = nullptr;
  std::string value_of(const Bytes& oid_bytes) {
    int status = get(oid_bytes);
    return std::to_string(status) + ":" + std::to_string(value.type) + ":" +
           std::string(reinterpret_cast<const char*>(value.bytes), value.length > 0 ? value.length : 0);
  }
  DeviceState state_of(const Bytes& oid_bytes) {
    DeviceState state;
    for (const std::string& path : paths) {
      struct stat st {};
      stat(path.c_str(), &st);
      state.files += path + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    state.deferred = snmp_deferred_action;
    for (int id = 0; id < task_high_water(); ++id) state.tasks += std::string(task_name(id) ? task_name(id) : "-") + ",";
    state.printed = printer->printed;
    state.printer_sets = agent->sets;
    std::string first = value_of(oid_bytes);
    state.own = value_of(oid_bytes) == first ? first : "(moving)";
    return state;
  }
  // Every object of one subtree a SET may reach: those a walk finds and
  // every writable variable, which a walk may not (write-only ones, those
  // whose reads go to a printer).
  std::vector<Bytes> objects_of(const SnmpSubtree& row) {
    std::vector<Bytes> found;
    Bytes prefix(row.prefix, row.prefix + row.prefix_length);
    set_oid(prefix);
    for (int steps = 0; steps < 5000; ++steps) {
      value = {};
      if (snmp_getnext(&oid, &value, 0) != kSnmpErrNone) break;
      Bytes next(oid.content, oid.content + oid.length);
      if (next.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), next.begin())) break;
      found.push_back(next);
    }
    for (int i = 0; i < row.count; ++i) {
      const SnmpVariable& v = row.variables[i];
      if (v.access != kAccessWriteOnly && v.access != kAccessReadWrite) continue;
      Bytes oid_bytes = prefix;
      oid_bytes.insert(oid_bytes.end(), v.suffix, v.suffix + v.suffix_length);
      found.push_back(oid_bytes);
    }
    return found;
  }
  // A value of the type carrying these bytes.
  static SnmpValue bytes_value(uint8_t type, const char* bytes, size_t length) {
    SnmpValue v{};
    v.type = type;
    v.length = static_cast<int16_t>(length);
    memcpy(v.bytes, bytes, length);
    return v;
  }
  // The values tried on each object: integers (the action codes among
  // them), texts and an address, so that most objects take one.
  static std::vector<SnmpValue> candidates() {
    std::vector<SnmpValue> out;
    for (int32_t x : {0, 1, 2, 3, 4, 5, 9, 10, 11, 64, 100, 254}) {
      SnmpValue v{};
      v.type = kBerInteger;
      v.length = 4;
      v.integer = x;
      out.push_back(v);
    }
    for (const char* text : {"", "judged"}) out.push_back(bytes_value(kBerOctetString, text, strlen(text)));
    out.push_back(bytes_value(kBerIpAddress, "\x0a\x09\x08\x07", 4));
    return out;
  }
};

// Judging a SET writes nothing, whatever the object and value: each
// subtree in turn (emulations included), each object with each candidate.
// A handler that forgot to ask whether it is only judged fails here.
TEST_F(SnmpJudgedSetTest, AJudgedSetChangesNothingAnywhere) {
  std::vector<uint8_t> enabled;
  for (const SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) enabled.push_back(row->enabled);
  std::vector<Bytes> taken;
  for (int r = 0; snmp_subtrees[r].prefix_length; ++r) {
    for (int i = 0; snmp_subtrees[i].prefix_length; ++i) snmp_subtrees[i].enabled = i == r;
    for (const Bytes& object : objects_of(snmp_subtrees[r])) {
      for (const SnmpValue& candidate : candidates()) {
        DeviceState before = state_of(object);
        set_oid(object);
        value = candidate;
        snmp_set_judge(true);
        int status = snmp_set(&oid, &value, 0);
        snmp_set_judge(false);
        DeviceState after = state_of(object);
        if (status == kSnmpErrNone) taken.push_back(object);
        else after.own = before.own;
        EXPECT_TRUE(after == before)
            << "row " << r + 1 << " object " << ::testing::PrintToString(object) << " value type "
            << int(candidate.type) << " integer " << candidate.integer;
      }
    }
  }
  for (size_t i = 0; i < enabled.size(); ++i) snmp_subtrees[i].enabled = enabled[i];
  // Known writable objects were judged settable: the round above meant something.
  const Bytes sys_contact = {0x2b, 6, 1, 2, 1, 1, 4, 0};
  const Bytes action = under(kEnterprise, {8, 1, 0});
  EXPECT_NE(std::find(taken.begin(), taken.end(), sys_contact), taken.end());
  EXPECT_NE(std::find(taken.begin(), taken.end(), action), taken.end());
}

// A value of another type than an object reads is refused as badValue,
// never converted: each writable variable of each subtree in turn, read
// for its type, then judged with a value of every other type.
TEST_F(SnmpJudgedSetTest, EveryWritableObjectTakesOnlyTheTypeItReads) {
  std::vector<SnmpValue> values = candidates();
  for (uint8_t type : {kBerCounter, kBerGauge, kBerTimeTicks, kBerUInteger32}) {
    SnmpValue v{};
    v.type = type;
    v.length = 4;
    v.integer = 5;
    values.push_back(v);
  }
  values.push_back(bytes_value(kBerOid, "\x2b\x06", 2));
  std::vector<uint8_t> enabled;
  for (const SnmpSubtree* row = snmp_subtrees; row->prefix_length; ++row) enabled.push_back(row->enabled);
  int checked = 0;
  for (int r = 0; snmp_subtrees[r].prefix_length; ++r) {
    for (int i = 0; snmp_subtrees[i].prefix_length; ++i) snmp_subtrees[i].enabled = i == r;
    const SnmpSubtree& row = snmp_subtrees[r];
    for (int i = 0; i < row.count; ++i) {
      const SnmpVariable& v = row.variables[i];
      if (v.access != kAccessReadWrite) continue;
      Bytes object(row.prefix, row.prefix + row.prefix_length);
      object.insert(object.end(), v.suffix, v.suffix + v.suffix_length);
      if (get(object) != kSnmpErrNone) continue;
      uint8_t read = value.type;
      ++checked;
      for (const SnmpValue& candidate : values) {
        if (candidate.type == read) continue;
        set_oid(object);
        value = candidate;
        snmp_set_judge(true);
        EXPECT_EQ(snmp_set(&oid, &value, 0), kSnmpErrBadValue)
            << "row " << r + 1 << " object " << ::testing::PrintToString(object) << " reads type " << int(read)
            << ", written type " << int(candidate.type);
        snmp_set_judge(false);
      }
    }
  }
  for (size_t i = 0; i < enabled.size(); ++i) snmp_subtrees[i].enabled = enabled[i];
  EXPECT_GT(checked, 100);
}

}  // namespace
