// A VELM printer's traps against the mirrored tables: a well-formed alert
// or page-counter trap updates its row, a row index outside the 64- and
// 4-entry tables or a trap without the alert text changes nothing, and
// anything but the printer's own Trap-PDU is ignored.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snmp/enterprise.h"
#include "snmp/velm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes one BER element as tag, length and content. Nesting the calls builds a whole PDU from
// the inside out, so each outer length is taken from finished content.
Bytes tlv(uint8_t tag, const Bytes& content) {
  Bytes out = {tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    // The long form 0x82 announces two length bytes, high byte first: 200 bytes of content give
    // 0x82 0x00 0xC8. Content must stay below 65536 bytes, or the length is cut.
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(content.size() >> 8));
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// One content byte, which BER reads as signed, so v must stay below 128 to remain positive.
Bytes integer(uint8_t v) { return tlv(0x02, {v}); }
Bytes text(const std::string& s) { return tlv(0x04, Bytes(s.begin(), s.end())); }

// A binding for column c of row r of the printer's table.
Bytes cell(uint8_t table, uint8_t column, uint8_t row, const Bytes& value) {
  // The row goes in as a single OID byte, which limits it to 127; a larger subidentifier would
  // need continuation bytes.
  Bytes oid = tlv(0x06, {0x2b, 6, 1, 4, 1, SNMP_MAKER_BYTES, 4, table, 1, 1, column, row});
  oid.insert(oid.end(), value.begin(), value.end());
  return tlv(0x30, oid);
}

Bytes trap(uint8_t specific, const std::vector<Bytes>& bindings, Bytes enterprise = {}) {
  if (enterprise.empty()) enterprise = {0x2b, 6, 1, 4, 1, SNMP_MAKER_BYTES, 4};
  Bytes list;
  for (const Bytes& b : bindings) list.insert(list.end(), b.begin(), b.end());
  Bytes pdu = tlv(0x06, enterprise);
  // Trap-PDU order after the enterprise: agent address, generic trap, specific trap, timestamp,
  // bindings. NULLs fill the address and timestamp places, and generic 6 means enterpriseSpecific,
  // which makes the specific code count.
  for (const Bytes& part : {Bytes{0x05, 0x00}, integer(6), integer(specific), Bytes{0x05, 0x00}, tlv(0x30, list)}) {
    pdu.insert(pdu.end(), part.begin(), part.end());
  }
  return tlv(0xA4, pdu);
}

Bytes alert(uint8_t row, uint8_t active, const std::string& words) {
  return trap(kVelmTrapAlert, {cell(1, 1, row, integer(row)), cell(1, 2, row, integer(active)),
                               cell(1, 4, row, text(words))});
}

void handle(const Bytes& message) { velm_handle_trap(0, message.data(), static_cast<int>(message.size())); }

class VelmTrap : public ::testing::Test {
protected:
  void SetUp() override {
    // The tables are globals that outlive a test, so rows left by one would show up in the next.
    memset(velm_alerts, 0, sizeof velm_alerts);
    memset(velm_counters, 0, sizeof velm_counters);
  }
};

TEST_F(VelmTrap, AlertUpdatesItsRow) {
  handle(alert(5, 1, "Paper jam"));
  EXPECT_EQ(velm_alerts[5].index, 5);
  EXPECT_EQ(velm_alerts[5].active, 1);
  EXPECT_STREQ(velm_alerts[5].text, "Paper jam");
  handle(alert(5, 0, "Paper jam"));
  EXPECT_EQ(velm_alerts[5].active, 0);
}

TEST_F(VelmTrap, CounterUpdatesItsRow) {
  // The count takes two content bytes, 0x05DC = 5 * 256 + 220 = 1500, so reading only one of them
  // fails.
  handle(trap(kVelmTrapCounter, {cell(2, 1, 2, integer(2)), cell(2, 2, 2, tlv(0x02, {0x05, 0xDC})),
                                 cell(2, 4, 2, text("Pages")), cell(2, 6, 2, text("Counter mail"))}));
  EXPECT_EQ(velm_counters[2].counter, 1500u);
  EXPECT_STREQ(velm_counters[2].label, "Pages");
  EXPECT_STREQ(velm_counters[2].subject, "Counter mail");
}

TEST_F(VelmTrap, RowsOutsideTheTablesAreNotUsed) {
  // Row 0 is refused too, 64 is the first index past the alert table, and 127 is the largest that
  // fits one OID byte.
  for (uint8_t row : {0, 64, 127}) handle(alert(row, 1, "outside"));
  handle(trap(kVelmTrapCounter, {cell(2, 1, 4, integer(4)), cell(2, 2, 4, integer(9)), cell(2, 4, 4, text("x"))}));
  for (const VelmAlert& a : velm_alerts) EXPECT_EQ(a.active, 0);
  for (const VelmCounter& c : velm_counters) EXPECT_EQ(c.counter, 0u);
}

TEST_F(VelmTrap, IncompleteOrForeignTrapsChangeNothing) {
  // Each entry departs from a good alert for row 3 in one respect: its text, its specific code or
  // its enterprise.
  const Bytes ignored[] = {
      trap(kVelmTrapAlert, {cell(1, 1, 3, integer(3)), cell(1, 2, 3, integer(1))}),  // no column 4
      trap(5, {cell(1, 1, 3, integer(3)), cell(1, 2, 3, integer(1)), cell(1, 4, 3, text("x"))}),
      trap(kVelmTrapAlert, {cell(1, 1, 3, integer(3)), cell(1, 2, 3, integer(1)), cell(1, 4, 3, text("x"))},
           {0x2b, 6, 1, 4, 1, SNMP_MAKER_BYTES, 3}),
  };
  for (const Bytes& b : ignored) handle(b);
  Bytes good = alert(3, 1, "text");
  // Every proper prefix, from zero bytes to one short of the whole, ends before its outer length
  // says.
  for (size_t n = 0; n < good.size(); ++n) velm_handle_trap(0, good.data(), static_cast<int>(n));
  // 0xA2 tags a GetResponse; the rest stays a complete alert.
  good[0] = 0xA2;
  handle(good);
  // One check covers every message above, since each that carries an active value sets it to 1 and
  // none clears it.
  EXPECT_EQ(velm_alerts[3].active, 0);
}

TEST(VelmList, NamesIndexes) {
  struct {
    const char* list;
    int index;
    int listed;
  } cases[] = {{"1,5,7", 5, 1}, {"1,5,7", 57, 0}, {"15", 5, 0}, {" 3 ; 4", 4, 1}, {"", 1, 0}, {nullptr, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(velm_list_has(c.list, c.index), c.listed) << (c.list ? c.list : "null");
}

}  // namespace
