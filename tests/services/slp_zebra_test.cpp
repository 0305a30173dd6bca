// The SLP and label-discovery request decoders: what a request may change
// (never with a device password set, never to an unusable address or
// mask), the length checks, the label reply's size and its community
// fields. The answers on the wire are checked by tests/system/test_discovery.sh.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/product.h"
#include "net/if.h"
#include "service_fixture.h"
#include "services/discovery/discovery.h"
#include "services/discovery/slp.h"
#include "services/discovery/zebra.h"

namespace {

std::vector<uint8_t> slp1(const std::string& predicate) {
  std::vector<uint8_t> m = {1, 1, 0, 0, 0, 0, 'e', 'n', 0, 3, 0x12, 0x34, 0, 0};
  m.push_back(static_cast<uint8_t>(predicate.size() >> 8));
  m.push_back(static_cast<uint8_t>(predicate.size()));
  m.insert(m.end(), predicate.begin(), predicate.end());
  return m;
}

const ZebraClient kTool = {htonl(0xC0000201), 1};

class DiscoveryRequestTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    snprintf(product_params.default_name, sizeof product_params.default_name, "PS-1U");
    const uint8_t mac[6] = {0x02, 0x51, 0x56, 0, 0, 1};
    memcpy(product_params.ethaddr0, mac, 6);
    uint32_t own = htonl(0xC000020A);
    memcpy(param_values.ip_addr.b, &own, sizeof own);
    param_values.passwd = "";
    zebra_reset();
    discovery_reset_budget();
  }
  SlpChange change(const std::string& attributes) {
    auto m = slp1("service:x-qvnps:/DEFAULT/X-QVN-NAME == PS-1U," + attributes);
    uint8_t out[kSlpReplyMax];
    SlpChange c;
    EXPECT_GT(slp_reply(m.data(), static_cast<int>(m.size()), out, sizeof out, &c), 0) << attributes;
    return c;
  }
};

TEST_F(DiscoveryRequestTest, SlpChangesOnlyToUsableSettings) {
  struct Case {
    const char* attributes;
    uint32_t address, mask, gateway;  // host order; 0: nothing
  } cases[] = {
      {"X-QVN-IP == 192.0.2.20,X-QVN-IPMASK == 255.255.255.0,X-QVN-IPGATE == 192.0.2.1", 0xC0000214, 0xFFFFFF00,
       0xC0000201},
      {"X-QVN-IP == 192.0.2.10", 0, 0, 0},   // the current address
      {"X-QVN-IP == 0.0.0.0", 0, 0, 0},
      {"X-QVN-IP == 127.0.0.1", 0, 0, 0},
      {"X-QVN-IP == 239.1.2.3", 0, 0, 0},
      {"X-QVN-IP == 255.255.255.255", 0, 0, 0},
      {"X-QVN-IP == 192.0.2.255", 0, 0, 0},  // its class's broadcast
      {"X-QVN-IP == 192.0.2.20,X-QVN-IPMASK == 255.0.255.0", 0, 0, 0},
      {"X-QVN-IP==192.0.2.20", 0, 0, 0},     // the key must stand alone
      {"X-QVN-IP == 192.0.2.300", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SlpChange got = change(c.attributes);
    EXPECT_EQ(ntohl(got.address), c.address) << c.attributes;
    EXPECT_EQ(ntohl(got.mask), c.mask) << c.attributes;
    EXPECT_EQ(ntohl(got.gateway), c.gateway) << c.attributes;
  }
  param_values.passwd = "secret";
  EXPECT_EQ(change("X-QVN-IP == 192.0.2.20").address, 0u) << "a request carries no password";
}

// An SLPv2 AttrRqst with the given flags byte, previous responders and
// scopes.
std::vector<uint8_t> slp2(uint8_t flags, const std::string& previous, const std::string& scopes) {
  std::vector<uint8_t> m = {2, 6, 0, 0, 0, flags, 0, 0, 0, 0, 0x43, 0x21, 0, 2, 'e', 'n'};
  for (const std::string& field : {previous, std::string("service:printer:lpr://x/y"), scopes, std::string(), std::string()}) {
    m.push_back(static_cast<uint8_t>(field.size() >> 8));
    m.push_back(static_cast<uint8_t>(field.size()));
    m.insert(m.end(), field.begin(), field.end());
  }
  m[4] = static_cast<uint8_t>(m.size());
  return m;
}

// An attribute request is answered only while the device is not among
// the previous responders, and with its attributes only in the device's
// scope (DEFAULT): in another one a multicast request is someone else's,
// and one sent to the device alone gets SCOPE_NOT_SUPPORTED (4).
TEST_F(DiscoveryRequestTest, AttributeRequestsOfOtherScopesOrAnsweredAreNotAnsweredWithAttributes) {
  const struct {
    const char* what;
    uint8_t flags;
    const char* previous;
    const char* scopes;
    int error;  // -1: no reply
  } cases[] = {
      {"multicast, default scope", 0x20, "", "DEFAULT", 0},
      {"multicast, scopes in any case", 0x20, "192.0.2.99", "eng, default", 0},
      {"multicast, no scope", 0x20, "", "", 0},
      {"multicast, another scope", 0x20, "", "ENGINEERING", -1},
      {"multicast, answered already", 0x20, "192.0.2.99, 192.0.2.10", "DEFAULT", -1},
      {"unicast, default scope", 0, "", "DEFAULT", 0},
      {"unicast, another scope", 0, "", "ENGINEERING", 4},
      {"unicast, answered already", 0, "192.0.2.10", "DEFAULT", -1},
  };
  uint8_t out[kSlpReplyMax];
  SlpChange c;
  for (const auto& k : cases) {
    auto m = slp2(k.flags, k.previous, k.scopes);
    int n = slp_reply(m.data(), static_cast<int>(m.size()), out, sizeof out, &c);
    if (k.error < 0) {
      EXPECT_EQ(n, 0) << k.what;
      continue;
    }
    ASSERT_GE(n, 21) << k.what;
    int error = out[16] << 8 | out[17], list = out[18] << 8 | out[19];
    EXPECT_EQ(error, k.error) << k.what;
    EXPECT_EQ(list > 0, k.error == 0) << k.what;
    EXPECT_EQ(n, 21 + list) << k.what;
    EXPECT_EQ(out[10] << 8 | out[11], 0x4321) << k.what;  // the XID
  }
}

// Every header field of both replies: the request's XID, language
// (dialect and encoding in SLPv1; a tag of any length in SLPv2) kept, the
// lengths those of the reply, no flag (a multicast request's R or an F
// included) and no extension.
TEST_F(DiscoveryRequestTest, SlpReplyHeadersKeepTheRequestsXidAndLanguage) {
  uint8_t out[kSlpReplyMax];
  SlpChange c;
  auto v1 = slp1("service:x-qvnps:/DEFAULT/");
  v1[4] = 0x40;  // M: monolingual
  v1[5] = 7;     // dialect
  int n = slp_reply(v1.data(), static_cast<int>(v1.size()), out, sizeof out, &c);
  ASSERT_GT(n, 20);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), (std::vector<uint8_t>{1, 2, static_cast<uint8_t>(n >> 8),
                                                                       static_cast<uint8_t>(n), 0, 7, 'e', 'n', 0, 3,
                                                                       0x12, 0x34}));
  EXPECT_EQ(std::vector<uint8_t>(out + 12, out + 18), (std::vector<uint8_t>{0, 0, 0, 1, 0x2A, 0x30}));
  EXPECT_EQ(out[18] << 8 | out[19], n - 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 20, 18), "service:x-qvnps://");

  for (const std::string tag : {"en", "en-US", ""}) {
    for (uint8_t flags : {0x00, 0x20, 0x40}) {
      auto v2 = slp2(flags, "", "DEFAULT");
      v2.erase(v2.begin() + 14, v2.begin() + 16);
      v2.insert(v2.begin() + 14, tag.begin(), tag.end());
      v2[13] = static_cast<uint8_t>(tag.size());
      v2[4] = static_cast<uint8_t>(v2.size());
      v2[7] = 0;
      v2[9] = 40;  // an extension offset the reply does not take over
      std::string what = "tag '" + tag + "' flags " + std::to_string(flags);
      n = slp_reply(v2.data(), static_cast<int>(v2.size()), out, sizeof out, &c);
      int header = 14 + static_cast<int>(tag.size());
      ASSERT_GT(n, header + 4) << what;
      EXPECT_EQ(out[0], 2) << what;
      EXPECT_EQ(out[1], 7) << what;
      EXPECT_EQ(out[2] << 16 | out[3] << 8 | out[4], n) << what;
      EXPECT_EQ(out[5] | out[6] | out[7] | out[8] | out[9], 0) << what << ": flags and extension offset";
      EXPECT_EQ(out[10] << 8 | out[11], 0x4321) << what;
      EXPECT_EQ(out[12] << 8 | out[13], static_cast<int>(tag.size())) << what;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 14, tag.size()), tag) << what;
      EXPECT_EQ(out[header] << 8 | out[header + 1], 0) << what << ": error code";
      EXPECT_EQ(out[header + 2] << 8 | out[header + 3], n - header - 5) << what << ": attribute list length";
      EXPECT_EQ(out[n - 1], 0) << what << ": authentication blocks";
    }
  }
}

TEST_F(DiscoveryRequestTest, SlpLengthsAreCheckedAgainstTheDatagram) {
  uint8_t out[kSlpReplyMax];
  SlpChange c;
  auto good = slp1("service:x-qvnps:/DEFAULT/");
  ASSERT_GT(slp_reply(good.data(), static_cast<int>(good.size()), out, sizeof out, &c), 0);
  auto longer = good;
  longer[15] = static_cast<uint8_t>(longer[15] + 1);  // predicate one byte past the end
  auto previous = good;
  previous[12] = 0x7F;  // previous-responder list far past the end
  std::vector<uint8_t> v2 = {2, 6, 0, 0, 40, 0, 0, 0, 0, 0, 0, 1, 0, 2, 'e', 'n', 0, 0, 0xFF, 0xFF};
  const std::vector<uint8_t>* bad[] = {&longer, &previous, &v2};
  for (const auto* m : bad) EXPECT_EQ(slp_reply(m->data(), static_cast<int>(m->size()), out, sizeof out, &c), 0);
  EXPECT_EQ(slp_reply(good.data(), 12, out, sizeof out, &c), 0);
  EXPECT_EQ(slp_reply(good.data(), static_cast<int>(good.size()), out, 30, &c), 0) << "reply larger than the buffer";
}

TEST_F(DiscoveryRequestTest, LabelCommandsNeedTheirLengthTheMacAndNoPassword) {
  const std::vector<uint8_t> set = {0x2E, 0x2C, 0x3A, 2, 0, 0, 1, 192, 0, 2, 30};
  const std::vector<uint8_t> restart = {0x2E, 0x2C, 0x3A, 3, 0, 0, 1};
  uint32_t address = 0;
  EXPECT_EQ(zebra_request(set.data(), 10, kTool, &address), kZebraNone);
  EXPECT_EQ(zebra_request(restart.data(), 6, kTool, &address), kZebraNone);
  EXPECT_EQ(zebra_request(set.data(), 11, kTool, &address), kZebraSetAddress);
  EXPECT_EQ(ntohl(address), 0xC000021Eu);
  EXPECT_EQ(zebra_request(restart.data(), 7, kTool, &address), kZebraRestart);
  auto other = restart;
  other[6] = 2;
  EXPECT_EQ(zebra_request(other.data(), 7, kTool, &address), kZebraNone);
  param_values.passwd = "secret";
  EXPECT_EQ(zebra_request(set.data(), 11, kTool, &address), kZebraNone);
  EXPECT_EQ(zebra_request(restart.data(), 7, kTool, &address), kZebraNone);
}

TEST_F(DiscoveryRequestTest, LabelReplyNeverCarriesThePassword) {
  set_ports(2);
  uint8_t reply[kZebraReplyMax];
  param_values.passwd = "secret";
  ASSERT_EQ(zebra_build_reply(reply), 394);
  uint8_t first[kZebraCommunitySize] = "public", second[kZebraCommunitySize] = {};
  memcpy(second, kZebraPasswordMarker, strlen(kZebraPasswordMarker));
  zebra_scramble(first, param_values.ip_addr.b[0]);
  zebra_scramble(second, param_values.ip_addr.b[3]);
  EXPECT_EQ(memcmp(reply + 212, first, sizeof first), 0);
  EXPECT_EQ(memcmp(reply + 244, second, sizeof second), 0);
  EXPECT_EQ(memmem(reply, sizeof reply, "secret", 6), nullptr);
}

// Only the client (address and port) that listed the device is silenced:
// anyone may send the device's MAC suffix, and one forged discover must
// not silence the tools of other hosts.
TEST_F(DiscoveryRequestTest, ADiscoverListingTheDeviceSilencesThatClient) {
  const std::vector<uint8_t> plain = {0x2E, 0x2C, 0x3A, 1, 0, 0};
  const std::vector<uint8_t> listing = {0x2E, 0x2C, 0x3A, 1, 2, 0, 9, 9, 9, 0, 0, 1};
  const ZebraClient client = {htonl(0xC0000201), 5000}, other_port = {client.address, 5001},
                    other_host = {htonl(0xC0000202), 5000};
  uint32_t a;
  EXPECT_EQ(zebra_request(listing.data(), static_cast<int>(listing.size()) - 3, client, &a), kZebraReply)
      << "the list ends with the datagram";
  EXPECT_EQ(zebra_request(listing.data(), static_cast<int>(listing.size()), client, &a), kZebraNone);
  EXPECT_EQ(zebra_request(plain.data(), 6, client, &a), kZebraNone);
  EXPECT_EQ(zebra_request(plain.data(), 6, other_port, &a), kZebraReply);
  EXPECT_EQ(zebra_request(plain.data(), 6, other_host, &a), kZebraReply);
  pass(kZebraSuppressTicks);
  EXPECT_EQ(zebra_request(plain.data(), 6, client, &a), kZebraReply);
}

// A sender beyond the subnet may be forged: replies to such senders share
// a small budget that grows back slowly; senders within it are answered
// whatever the budget.
TEST_F(DiscoveryRequestTest, RepliesBeyondTheSubnetShareASmallBudget) {
  uint32_t mask = htonl(0xFFFFFF00), near = htonl(0xC0000263), far = htonl(0xC6336407);
  memcpy(param_values.ip_mask.b, &mask, sizeof mask);
  auto replies = [](uint32_t sender, int asked) {
    int n = 0;
    for (int i = 0; i < asked; ++i) n += discovery_reply_allowed(sender);
    return n;
  };
  EXPECT_EQ(replies(far, 20), kFarReplyBurst);
  EXPECT_EQ(replies(near, 20), 20);
  pass(kFarReplyEvery);
  EXPECT_EQ(replies(far, 20), 1);
  pass(10 * kFarReplyEvery);
  EXPECT_EQ(replies(far, 20), kFarReplyBurst) << "the budget grows back to its burst, not beyond";
}

}  // namespace
