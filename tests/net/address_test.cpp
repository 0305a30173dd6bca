// Address set-up rules that need no interface of their own: class masks,
// the mask refusal and the broadcast address, the origin texts, and the
// address list of the loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/params.h"
#include "net/address.h"
#include "net/if.h"
#include "own_netns.h"

namespace {

// Checks the address rules by value, with texts turned into network byte order by this helper. The
// mask and address list tests use a network namespace of their own, because they set an address or
// read an interface; the others need none.
uint32_t ip(const char* text) {
  in_addr a;
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

TEST(Address, ClassMasks) {
  const char* cases[][2] = {
      {"10.1.2.3", "255.0.0.0"},     {"127.0.0.1", "255.0.0.0"},    {"169.254.9.155", "255.255.0.0"},
      {"172.16.0.1", "255.255.0.0"}, {"192.0.2.10", "255.255.255.0"}, {"224.0.0.251", "0.0.0.0"},
      {"240.0.0.1", "0.0.0.0"},
  };
  for (auto& c : cases) EXPECT_EQ(ip_class_mask(ip(c[0])), ip(c[1])) << c[0];
}

class AddressNetns : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip during set-up keeps the test body from running, so nothing touches the host's own
    // network.
    if (!enter_own_netns()) GTEST_SKIP() << "no network namespace (needs root)";
  }
};

TEST_F(AddressNetns, MaskWithAnOddLastByteIsRefused) {
  own_address(ip("192.0.2.10"));
  ASSERT_EQ(ip_setmask(ip("255.255.255.0"), 0), 1);
  EXPECT_EQ(ip_broadcast(), ip("192.0.2.255"));
  EXPECT_EQ(ip_setmask(ip("255.255.255.255"), 0), 0);
  // The refused mask must leave the earlier one in place, and the broadcast address with it.
  EXPECT_EQ(memcmp(param_values.ip_mask.b, "\xff\xff\xff\x00", 4), 0);
  EXPECT_EQ(ip_broadcast(), ip("192.0.2.255"));
}

TEST(Address, OriginNamesAndTexts) {
  EXPECT_STREQ(ip_set_by_name(kSetByZeroConf), "via ZeroConf");
  EXPECT_STREQ(ip_set_by_text(kSetByZeroConf, 0), "assigned via ZeroConf");
  EXPECT_STREQ(ip_set_by_text(kSetByPanel, 0), "assigned via printer panel");
  EXPECT_STREQ(ip_set_by_name(kSetByZebra), "via Zebra");
  // An origin without a name gives an empty text, not a null pointer.
  EXPECT_STREQ(ip_set_by_name(0), "");
  EXPECT_STREQ(ip_set_by_text(14, 0), "");
}

TEST_F(AddressNetns, AddressListHoldsTheIpv4AddressFirstThenIpv6) {
  AddressList list;
  list.load("lo");
  ASSERT_FALSE(list.head()->empty());
  auto* first = static_cast<AddressEntry*>(list.head()->next->data);
  ASSERT_EQ(first->address.ss_family, AF_INET);
  EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&first->address)->sin_addr.s_addr, ip("127.0.0.1"));
  bool loopback6 = false;
  // The list is a ring: the head carries no entry, and reaching it again ends the walk.
  for (Node* n = list.head()->next; n != list.head(); n = n->next) {
    auto* e = static_cast<AddressEntry*>(n->data);
    if (e->address.ss_family == AF_INET6) {
      loopback6 |= IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(&e->address)->sin6_addr);
    }
  }
  EXPECT_TRUE(loopback6);
  list.clear();
  EXPECT_TRUE(list.head()->empty());
  // An unknown interface leaves the list empty.
  list.load("nosuchif0");
  EXPECT_TRUE(list.head()->empty());
}

}  // namespace
