// Descriptor parsing: a well-formed configuration with extras, malformed
// configurations that must be refused, and string descriptor text.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "print/usb_descriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends body to a nine-byte configuration header and writes the combined length, low byte first,
// into bytes 2 and 3; an empty body gives 9, 0. The header keeps its nine bytes even when
// head_length claims 4 or 200. Its interface count stays 1 whatever the body holds, so tests that
// expect two interfaces rely on the parser counting what it finds.
Bytes config(const Bytes& body, int total_adjust = 0, uint8_t head_length = 9) {
  Bytes c = {head_length, 2, 0, 0, 1, 1, 0, 0xC0, 1};
  int total = static_cast<int>(c.size() + body.size()) + total_adjust;
  c[2] = static_cast<uint8_t>(total);
  c[3] = static_cast<uint8_t>(total >> 8);
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

// Class 7 is the USB printer class. The endpoint count byte is fixed at 2 even where one endpoint
// or none follows, so an expected endpoint_count comes from the endpoint descriptors, not from
// this byte.
Bytes interface(uint8_t number, uint8_t alt, uint8_t protocol) {
  return {9, 4, number, alt, 2, 7, 1, protocol, 0};
}

// A bulk endpoint; 0x00, 0x02 is the packet size low byte first, which is 512.
Bytes endpoint(uint8_t address) { return {7, 5, address, 2, 0x00, 0x02, 0}; }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Parse a copy the way the tree does: the configuration owns its raw bytes.
int parse(const Bytes& bytes, UsbConfig* c) {
  // Empty input still gets a one-byte block, so the parser is handed a real allocation with a
  // length of 0.
  uint8_t* raw = static_cast<uint8_t*>(usb_malloc(bytes.size() ? bytes.size() : 1));
  if (!bytes.empty()) memcpy(raw, bytes.data(), bytes.size());
  int r = usb_parse_config(raw, static_cast<int>(bytes.size()), c);
  // A refused buffer stays with the caller and is freed here. After success it belongs to the
  // configuration, and freeing it here as well as through usb_config_free would release it twice.
  if (r < 0) usb_free(raw);
  return r;
}

TEST(UsbDescriptor, ConfigurationWithAlternatesEndpointsAndExtras) {
  // The same five bytes are used twice: ahead of the first interface they count as the
  // configuration's extra, after endpoint 0x82 as that endpoint's.
  Bytes class_specific = {5, 0x24, 1, 2, 3};
  // The nine-byte endpoint form carries two bytes more than the usual seven: refresh 7 and synch
  // address 0x84.
  Bytes audio_endpoint = {9, 5, 0x83, 1, 0x40, 0, 1, 7, 0x84};
  Bytes bytes = config(join({class_specific, interface(0, 0, 1), endpoint(0x01), interface(0, 1, 2),
                             endpoint(0x01), endpoint(0x82), class_specific, interface(1, 0, 3),
                             audio_endpoint}));
  UsbConfig c;
  ASSERT_EQ(parse(bytes, &c), 0);
  EXPECT_EQ(c.value, 1);
  EXPECT_EQ(c.extra.length, 5);
  ASSERT_EQ(c.interface_count, 2);
  ASSERT_EQ(c.interfaces[0].alternate_count, 2);
  // Settings of one interface form a linked list in the order they were read, so next is alternate
  // 1.
  const UsbAltSetting* alt1 = c.interfaces[0].alternates->next;
  EXPECT_EQ(alt1->protocol, 2);
  ASSERT_EQ(alt1->endpoint_count, 2);
  EXPECT_EQ(alt1->endpoints[1].address, 0x82);
  EXPECT_EQ(alt1->endpoints[1].max_packet, 512);
  EXPECT_EQ(alt1->endpoints[1].extra.length, 5);  // the extra after it is the endpoint's
  const UsbEndpoint& ep = c.interfaces[1].alternates->endpoints[0];
  EXPECT_EQ(ep.refresh, 7);
  EXPECT_EQ(ep.synch_address, 0x84);
  usb_config_free(&c);
}

struct Malformed {
  const char* name;
  Bytes bytes;
};

// One interface setting followed by n endpoints, so the endpoint limit is reached within a single
// setting.
Bytes many_endpoints(int n) {
  Bytes b = interface(0, 0, 2);
  for (int i = 0; i < n; ++i) b = join({b, endpoint(static_cast<uint8_t>(i))});
  return b;
}

Bytes many_interfaces(int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b = join({b, interface(static_cast<uint8_t>(i), 0, 2)});
  return b;
}

class UsbDescriptorMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(UsbDescriptorMalformed, IsRefusedWithoutReadingPastTheEnd) {
  UsbConfig c;
  // The result alone is not enough: a refused configuration must also come back empty, because
  // parse has already freed the bytes that c.raw could have pointed to.
  EXPECT_EQ(parse(GetParam().bytes, &c), -1);
  EXPECT_EQ(c.interface_count, 0);
  EXPECT_EQ(c.raw, nullptr);
}

// Each row breaks one rule. In zero_length_descriptor a walk that steps by the length byte would
// stay at offset 9 for good; one_byte_left has a length but no type byte; descriptor_past_end
// claims 7 bytes where 3 remain; short_interface fits the data but has 5 bytes instead of 9. The
// names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbDescriptorMalformed,
    ::testing::Values(
        Malformed{"empty", {}},
        Malformed{"short_header", {9, 2, 9, 0, 0}},
        Malformed{"header_length_below_nine", config({}, 0, 4)},
        Malformed{"header_length_past_end", config({}, 0, 200)},
        Malformed{"not_a_configuration", {9, 1, 9, 0, 1, 1, 0, 0xC0, 1}},
        Malformed{"zero_length_descriptor", config({0, 4, 0, 0})},
        Malformed{"one_byte_left", config({7})},
        Malformed{"descriptor_past_end", config(join({interface(0, 0, 2), {7, 5, 0x01}}))},
        Malformed{"short_interface", config({5, 4, 0, 0, 1})},
        Malformed{"short_endpoint", config(join({interface(0, 0, 2), {4, 5, 0x01, 2}}))},
        Malformed{"endpoint_before_interface", config(endpoint(0x01))},
        Malformed{"too_many_endpoints", config(many_endpoints(kUsbMaxEndpoints + 1))},
        Malformed{"too_many_interfaces", config(many_interfaces(kUsbMaxInterfaces + 1))}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.name; });

// Settings past the limit are passed over with their endpoints and
// extras; the configuration itself stays usable.
TEST(UsbDescriptor, SettingsPastTheLimitArePassedOver) {
  Bytes body;
  // Settings alternate between interfaces 0 and 1: i = 5 gives interface 1, alternate 2.
  for (int i = 0; i < kUsbMaxAlternates + 40; ++i) {
    body = join({body, interface(static_cast<uint8_t>(i % 2), static_cast<uint8_t>(i / 2), 2), endpoint(0x01), {3, 0x24, 1}});
  }
  UsbConfig c;
  ASSERT_EQ(parse(config(body), &c), 0);
  ASSERT_EQ(c.interface_count, 2);
  // The limit covers the whole configuration, so the counts of both interfaces are added.
  EXPECT_EQ(c.interfaces[0].alternate_count + c.interfaces[1].alternate_count, kUsbMaxAlternates);
  for (const UsbAltSetting* alt = c.interfaces[1].alternates; alt; alt = alt->next) {
    // An endpoint of a passed-over setting must not be added to a kept one; on this interface that
    // would raise the count above 1.
    EXPECT_EQ(alt->endpoint_count, 1);
    EXPECT_EQ(alt->endpoints[0].extra.length, 3);
  }
  usb_config_free(&c);
}

TEST(UsbDescriptor, LimitsThemselvesAreAccepted) {
  UsbConfig c;
  ASSERT_EQ(parse(config(many_endpoints(kUsbMaxEndpoints)), &c), 0);
  EXPECT_EQ(c.interfaces[0].alternates->endpoint_count, kUsbMaxEndpoints);
  // The configuration owns its bytes, so it is released before c is filled again.
  usb_config_free(&c);
  ASSERT_EQ(parse(config(many_interfaces(kUsbMaxInterfaces)), &c), 0);
  EXPECT_EQ(c.interface_count, kUsbMaxInterfaces);
  usb_config_free(&c);
}

TEST(UsbDescriptor, DeviceDescriptor) {
  Bytes d = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, 1};
  UsbDeviceDescriptor out;
  ASSERT_EQ(usb_parse_device_descriptor(d.data(), 18, &out), 0);
  EXPECT_EQ(out.bcd_usb, 0x0200);
  EXPECT_EQ(out.vendor, 0x1234);
  EXPECT_EQ(out.product, 0x5678);
  EXPECT_EQ(out.config_count, 1);
  // The length byte still says 18, but only 17 bytes are offered, and that is refused.
  EXPECT_EQ(usb_parse_device_descriptor(d.data(), 17, &out), -1);
  d[1] = 2;
  EXPECT_EQ(usb_parse_device_descriptor(d.data(), 18, &out), -1);
}

TEST(UsbDescriptor, StringTextKeepsLatinOneAndMarksTheRest) {
  // "Aé" then U+03A9 and U+5370.
  Bytes s = {10, 3, 'A', 0, 0xE9, 0, 0xA9, 0x03, 0x70, 0x53};
  char buf[16];
  // Length 10 less the two header bytes leaves four 16-bit units, hence four characters.
  ASSERT_EQ(usb_string_text(s.data(), static_cast<int>(s.size()), buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "A\xE9??");
  EXPECT_EQ(usb_string_text(s.data(), static_cast<int>(s.size()), buf, 3), 2);  // cut to size - 1
  EXPECT_STREQ(buf, "A\xE9");
  // A length byte beyond what arrived counts only what arrived.
  s[0] = 200;
  // Six bytes less the header leave two units, whatever the length byte claims.
  EXPECT_EQ(usb_string_text(s.data(), 6, buf, sizeof buf), 2);
  EXPECT_EQ(usb_string_text(s.data(), 1, buf, sizeof buf), -1);
  s[1] = 2;
  EXPECT_EQ(usb_string_text(s.data(), static_cast<int>(s.size()), buf, sizeof buf), -1);
}

}  // namespace
