// What a host setting shows and how an address-only record gets a name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/host_param.h"

namespace {

// Builds host records from four address bytes and checks the text they show, the name they get and
// which strings count as addresses. The resolver set through host_set_reverse is shared state: it
// serves later calls too, so the test that sets it ends by passing null.
HostParam address_only(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  HostParam h;
  const uint8_t bytes[4] = {a, b, c, d};
  memcpy(h.ipv4, bytes, 4);
  return h;
}

TEST(HostParam, DisplayShowsTheNameElseThePaddedAddress) {
  HostParam named = address_only(10, 1, 2, 3);
  named.name = "mail.test";
  EXPECT_STREQ(named.display(1), "mail.test");
  HostParam bare = address_only(10, 1, 2, 3);
  EXPECT_STREQ(bare.display(0), "010.001.002.003");
  HostParam unset = address_only(0, 0, 0, 0);
  EXPECT_STREQ(unset.display(1), "");
  EXPECT_STREQ(unset.display(0), "000.000.000.000");
  // With ipv6 set, the all-zero IPv4 address is no longer shown, not even for display(0).
  unset.ipv6 = 1;
  EXPECT_STREQ(unset.display(0), "");
}

TEST(HostParam, AnAddressGetsTheResolversNameOrItsOwnText) {
  HostParam h = address_only(192, 0, 2, 7);
  host_name_from_address(&h);
  EXPECT_STREQ(h.name, "192.000.002.007");
  // This compares pointers: without a resolver the name refers to the record's own buffer and
  // lives no longer than the record.
  EXPECT_EQ(h.name, h.display_text);
  host_set_reverse([](const uint8_t* a, const char** name) {
    *name = "printer.test";
    return a[3] == 7 ? 1 : 0;
  });
  HostParam known = address_only(192, 0, 2, 7);
  host_name_from_address(&known);
  EXPECT_STREQ(known.name, "printer.test");
  host_set_reverse(nullptr);
}

TEST(HostParam, DottedQuadsWithPartsAbove255AreNoAddress) {
  uint8_t a[4];
  EXPECT_EQ(host_resolve_dotted("10.1.2.3", a), 1);
  for (const char* bad : {"10.1.2.256", "300.1.2.3", "10.1.2", "4th-floor.test"}) {
    EXPECT_EQ(host_resolve_dotted(bad, a), 0) << bad;
  }
}

TEST(HostParam, OnlyAFirstLabelOfDigitsMakesAnAddressLiteral) {
  struct Row {
    const char* name;
    bool literal;
  };
  for (Row r : {Row{"10.1.2.3", true}, Row{"10.1.2.300", true}, Row{"10", true}, Row{"4th-floor.test", false},
                Row{"3com", false}, Row{"10a.example", false}, Row{"printhost", false}}) {
    EXPECT_EQ(host_is_ipv4_literal(r.name), r.literal) << r.name;
  }
}

}  // namespace
