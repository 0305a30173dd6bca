// The printer-first handlers against a printer that answers from a script:
// its answer wins, "no such name" falls back to the local variables, a
// GETNEXT answer outside the subtree or not after the request does not
// count, and the EPSON variants drop the tag and length that some EPSON
// printers nest inside an OBJECT IDENTIFIER.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "print/peripheral.h"
#include "print/port.h"
#include "snmp/message.h"
#include "snmp/passthrough.h"
#include "print/ports/port_stack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A printer with an agent of its own that answers every request the same.
class AgentPrinter : public PeripheralIO {
public:
  AgentPrinter() : PeripheralIO(0, 0, "agent") {}
  int has_snmp() override { return 1; }
  // Get and set pass no OID, so the request's own stays as it was; only getnext has it replaced by
  // next_oid.
  int snmp_get(SnmpOid*, SnmpValue* value) override { return answer(nullptr, value); }
  int snmp_getnext(SnmpOid* oid, SnmpValue* value) override { return answer(oid, value); }
  int snmp_set(SnmpOid*, SnmpValue* value) override { return answer(nullptr, value); }

  // Starts as a refusal, so a test must set kSnmpErrNone before reply or next_oid has an effect.
  int status = kSnmpErrNoSuchName;
  Bytes next_oid;
  SnmpValue reply{};
  int asked = 0;

private:
  // Counts the request before looking at the status, so refused requests show in asked too. On an
  // error neither the value nor the OID is touched, which leaves the handler's fallback with the
  // request as it came.
  int answer(SnmpOid* oid, SnmpValue* value) {
    ++asked;
    if (status != kSnmpErrNone) return status;
    *value = reply;
    if (oid) {
      oid->length = static_cast<uint8_t>(next_oid.size());
      memcpy(oid->content, next_oid.data(), next_oid.size());
    }
    return status;
  }
};

const Bytes kEpsonPrefix = {0x2b, 6, 1, 4, 1, 0x89, 0x60, 1, 1};

// Writable and shared by the tests in this file: a test that sets it must put 42 back, because
// PrinterFirstThenLocal expects that number.
int32_t local_number = 42;
// The single local variable sits at suffix 5.0 under the row's prefix, so it is the answer to a
// GETNEXT for suffix 3.
SnmpVariable local_vars[] = {{&local_number, nullptr, kBerInteger, kAccessReadWrite, 4, 0, 2, {5, 0}}};

// Builds a subtree of the one local variable under the given prefix. The tests call the handlers
// directly and hand them the row, so the EPSON variants run on this same row although it names the
// plain ones.
SnmpSubtree row_with(const Bytes& prefix) {
  SnmpSubtree row{local_vars, 1, snmp_printer_get, snmp_printer_set, snmp_printer_getnext, 1,
                  static_cast<uint8_t>(prefix.size()), {}};
  // The prefix is an array inside the row, so its bytes are copied in after the initializer has
  // set the length.
  memcpy(row.prefix, prefix.data(), prefix.size());
  return row;
}

SnmpOid oid_of(Bytes content) {
  SnmpOid oid{};
  oid.length = static_cast<uint8_t>(content.size());
  memcpy(oid.content, content.data(), content.size());
  return oid;
}

Bytes under(const Bytes& prefix, Bytes suffix) {
  Bytes b = prefix;
  b.insert(b.end(), suffix.begin(), suffix.end());
  return b;
}

class Passthrough : public ::testing::Test {
protected:
  void SetUp() override {
    // The handlers find the printer through the global port_top[0]. The fixture owns the printer,
    // so TearDown must take it out of the table before the fixture is destroyed.
    saved_ = port_top[0];
    port_top[0] = &printer;
  }
  void TearDown() override { port_top[0] = saved_; }
  AgentPrinter printer;
  SnmpSubtree row = row_with(kEpsonPrefix);

private:
  PeripheralIO* saved_ = nullptr;
};

// Runs one request three times and changes only the printer's status. 7 can only come from the
// printer and 42 only from local_number, so the value tells which side answered. A general error
// does not fall back.
TEST_F(Passthrough, PrinterFirstThenLocal) {
  SnmpOid oid = oid_of(under(kEpsonPrefix, {5, 0}));
  SnmpValue value{};
  printer.status = kSnmpErrNone;
  printer.reply.type = kBerInteger;
  printer.reply.integer = 7;
  ASSERT_EQ(snmp_printer_get(&oid, &row, &value, 0), kSnmpErrNone);
  EXPECT_EQ(value.integer, 7) << "the printer's answer wins";
  printer.status = kSnmpErrNoSuchName;
  ASSERT_EQ(snmp_printer_get(&oid, &row, &value, 0), kSnmpErrNone);
  EXPECT_EQ(value.integer, 42) << "no such name at the printer: the local variable";
  printer.status = kSnmpErrGenErr;
  EXPECT_EQ(snmp_printer_get(&oid, &row, &value, 0), kSnmpErrGenErr) << "any other answer stands";
}

// The request is suffix 3, so an answer of 4.1 counts. The answers that do not count must leave no
// trace: the OID handed back is the local 5.0, not the one the printer wrote.
TEST_F(Passthrough, GetNextCountsOnlyWithinTheSubtreeAndAfterTheRequest) {
  const Bytes asked = under(kEpsonPrefix, {3});
  struct {
    const char* what;
    Bytes answer;
    int status;
    Bytes oid_after;
  } cases[] = {
      {"within and after", under(kEpsonPrefix, {4, 1}), kSnmpErrNone, under(kEpsonPrefix, {4, 1})},
      // Not counted: the local variable .5.0 answers instead.
      {"outside the subtree", {0x2b, 6, 1, 4, 1, 0x8F, 0x65, 1}, kSnmpErrNone, under(kEpsonPrefix, {5, 0})},
      {"the request itself", asked, kSnmpErrNone, under(kEpsonPrefix, {5, 0})},
      {"before the request", under(kEpsonPrefix, {2, 9}), kSnmpErrNone, under(kEpsonPrefix, {5, 0})},
  };
  printer.status = kSnmpErrNone;
  printer.reply.type = kBerInteger;
  for (const auto& c : cases) {
    printer.next_oid = c.answer;
    // The handler writes its answer into the OID, so each case needs a fresh request.
    SnmpOid oid = oid_of(asked);
    SnmpValue value{};
    EXPECT_EQ(snmp_printer_getnext(&oid, &row, &value, 0), c.status) << c.what;
    EXPECT_EQ(Bytes(oid.content, oid.content + oid.length), c.oid_after) << c.what;
  }
}

// In the first case 06 03 is followed by exactly three bytes, and these alone remain. With 06 00
// nothing would be left after the header, so the value stays as it is. Get and getnext must both
// do this.
TEST_F(Passthrough, EpsonOidValuesLoseANestedHeader) {
  struct {
    const char* what;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"nested tag and length", {0x06, 0x03, 0x2b, 6, 1}, {0x2b, 6, 1}},
      {"plain OID", {0x2b, 6, 1}, {0x2b, 6, 1}},
      {"only a tag and length", {0x06, 0x00}, {0x06, 0x00}},
  };
  printer.status = kSnmpErrNone;
  for (const auto& c : cases) {
    printer.reply = {};
    printer.reply.type = kBerOid;
    printer.reply.length = static_cast<int16_t>(c.in.size());
    memcpy(printer.reply.bytes, c.in.data(), c.in.size());
    SnmpOid oid = oid_of(under(kEpsonPrefix, {5, 0}));
    SnmpValue value{};
    ASSERT_EQ(snmp_epson_get(&oid, &row, &value, 0), kSnmpErrNone) << c.what;
    EXPECT_EQ(Bytes(value.bytes, value.bytes + value.length), c.out) << c.what;
    // The answer has to come after the request 5.0, or the printer's value would not count and the
    // nested header would not be tried.
    printer.next_oid = under(kEpsonPrefix, {6});
    oid = oid_of(under(kEpsonPrefix, {5, 0}));
    ASSERT_EQ(snmp_epson_getnext(&oid, &row, &value, 0), kSnmpErrNone) << c.what;
    EXPECT_EQ(Bytes(value.bytes, value.bytes + value.length), c.out) << c.what;
  }
}

// The refused set falls back to the local variable and is written there. The count of 1 proves
// that the printer was asked, and asked once, before that happened.
TEST_F(Passthrough, EpsonSetTakesTheHeldValueWhenThePrinterRefuses) {
  SnmpOid oid = oid_of(under(kEpsonPrefix, {5, 0}));
  SnmpValue value{};
  value.type = kBerInteger;
  value.integer = 9;
  printer.status = kSnmpErrNoSuchName;
  EXPECT_EQ(snmp_epson_set(&oid, &row, &value, 0), kSnmpErrNone);
  EXPECT_EQ(local_number, 9);
  EXPECT_EQ(printer.asked, 1) << "the printer is asked first";
  // The checks above are EXPECT, not ASSERT, so this line runs even when one of them fails and the
  // other tests find 42 again.
  local_number = 42;
}

}  // namespace
