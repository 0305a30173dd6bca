// Whole requests through the agent's message path on a device root at its
// factory settings: communities and their port suffixes, malformed
// datagrams, errors with their index, the size estimate that answers
// tooBig before the response could outgrow its buffer, and the wrong
// communities that slow their sender.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "net/login_throttle.h"
#include "net/socket.h"
#include "print/peripheral.h"
#include "print/ports/port_stack.h"
#include "snmp/agent.h"
#include "snmp/device_root_fixture.h"
#include "snmp/enterprise.h"
#include "snmp/mib.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes tlv(uint8_t tag, const Bytes& content) {
  size_t n = content.size();
  Bytes out = n < 0x80 ? Bytes{tag, static_cast<uint8_t>(n)}
                       : Bytes{tag, 0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  out.reserve(out.size() + n);
  for (uint8_t b : content) out.push_back(b);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSysDescr = {0x2B, 6, 1, 2, 1, 1, 1, 0};
const Bytes kSysServices = {0x2B, 6, 1, 2, 1, 1, 7, 0};
const Bytes kNoSuch = {0x2B, 6, 1, 2, 1, 1, 99, 0};
const Bytes kOneThree = {0x2B};

Bytes binding(const Bytes& oid, const Bytes& value) { return tlv(0x30, cat({tlv(0x06, oid), value})); }

// A request whose binding list is given as its bytes.
Bytes request_with_list(const std::string& community, uint8_t pdu, const Bytes& list) {
  Bytes head = cat({{0x02, 0x01, 0x07}, {0x02, 0x01, 0x00}, {0x02, 0x01, 0x00}});
  return tlv(0x30, cat({{0x02, 0x01, 0x00}, tlv(0x04, Bytes(community.begin(), community.end())),
                        tlv(pdu, cat({head, list}))}));
}

// A request's binding list: each OID with a NULL value.
Bytes null_list(const std::vector<Bytes>& oids) {
  Bytes bindings;
  for (const Bytes& oid : oids) bindings = cat({bindings, binding(oid, {0x05, 0x00})});
  return tlv(0x30, bindings);
}

Bytes request(const std::string& community, uint8_t pdu, const std::vector<Bytes>& oids) {
  return request_with_list(community, pdu, null_list(oids));
}

// A GET of sysServices with the version's and the request id's content octets.
Bytes with_head(const Bytes& version, const Bytes& id) {
  Bytes pdu = cat({tlv(0x02, id), {0x02, 0x01, 0x00}, {0x02, 0x01, 0x00}, null_list({kSysServices})});
  return tlv(0x30, cat({tlv(0x02, version), tlv(0x04, {'p', 'u', 'b', 'l', 'i', 'c'}), tlv(kPduGetRequest, pdu)}));
}

// What a response holds, read back with the codec.
struct Response {
  int error_status = -1;
  int error_index = -1;
  std::vector<Bytes> oids;
};

class SnmpMessageTest : public SnmpDeviceRootTest {
protected:

  // Run one datagram through the agent; true when a response was built.
  // With a socket the datagram came from its peer.
  bool handle(const Bytes& datagram, uint32_t source = kSnmpSrcNetwork, Socket* socket = nullptr) {
    message_ = {};
    message_.socket = socket;
    message_.in = datagram.data();
    message_.in_end = datagram.data() + datagram.size();
    message_.source = source;
    uint32_t before = snmp_stats[kOutGetResponses];
    snmp_handle_message(&message_);
    return snmp_stats[kOutGetResponses] != before;
  }

  Response response() const {
    Response r;
    const uint8_t* p = message_.buffer;
    const uint8_t* end = p + message_.length;
    uint8_t tag;
    uint32_t length;
    int n = ber_decode_header(p, end, &tag, &length);
    EXPECT_EQ(p + n + length, end);
    p += n;
    p += ber_decode_int(p, end, reinterpret_cast<int32_t*>(&length), nullptr);  // version
    int capacity = 0;
    p += ber_decode_string(p, end, nullptr, &capacity);
    p += ber_decode_header(p, end, &tag, &length);
    EXPECT_EQ(tag, kPduGetResponse);
    int32_t id, status, index;
    p += ber_decode_int(p, end, &id, nullptr);
    p += ber_decode_int(p, end, &status, nullptr);
    p += ber_decode_int(p, end, &index, nullptr);
    r.error_status = status;
    r.error_index = index;
    p += ber_decode_header(p, end, &tag, &length);
    while (p < end) {
      const uint8_t* binding = p;
      n = ber_decode_header(p, end, &tag, &length);
      if (!n) break;
      p += n;
      n = ber_decode_header(p, end, &tag, &length);
      r.oids.emplace_back(p + n, p + n + length);
      p = binding + ber_decode_header(binding, end, &tag, &length) + length;
    }
    return r;
  }

  // The response's binding list, whole (tag and length included): what
  // follows the error index.
  Bytes response_list() const {
    const uint8_t* p = message_.buffer;
    const uint8_t* end = p + message_.length;
    uint8_t tag;
    uint32_t length;
    p += ber_decode_header(p, end, &tag, &length);
    for (int field = 0; field < 2; ++field) p += ber_decode_header(p, end, &tag, &length) + length;
    p += ber_decode_header(p, end, &tag, &length);  // the PDU
    for (int field = 0; field < 3; ++field) p += ber_decode_header(p, end, &tag, &length) + length;
    return Bytes(p, end);
  }

  SnmpMessage message_{};
};

TEST_F(SnmpMessageTest, CommunitySuffixesPickThePort) {
  const struct {
    const char* community;
    int port;  // -1: refused
  } cases[] = {{"public", 0},   {"public3", 2},  {"public.3", 2},   {"public_3", 2}, {"public._3", 2},
               {"quodberg8", 7}, {"public9", -1}, {"public0", -1},   {"public33", -1}, {"public_x", -1},
               {"public_.3", -1}, {"nobody", -1}, {"16-characters-xx", -1}};
  for (const auto& c : cases) {
    uint32_t refused = snmp_stats[kInBadCommunityNames];
    bool answered = handle(request(c.community, kPduGetRequest, {kSysServices}));
    EXPECT_EQ(answered, c.port >= 0) << c.community;
    if (c.port >= 0) {
      EXPECT_EQ(message_.port, c.port) << c.community;
    }
    EXPECT_EQ(snmp_stats[kInBadCommunityNames] - refused, c.port >= 0 ? 0u : 1u) << c.community;
  }
}

// A known community used for what it may not do counts as a bad use, an
// unknown one as a bad name. A SET with a community that may read (or from
// a host outside the allowed hosts) was authenticated: it is answered
// noSuchName at its first binding, with its bindings as sent, and sets
// nothing. A community that may not read at all is not answered.
TEST_F(SnmpMessageTest, ACommunityBeyondItsRightsCountsAsABadUse) {
  const char* saved = param_values.passwd;
  int control = param_values.access_control;
  param_values.passwd = "secret";
  const Bytes location = {0x2B, 6, 1, 2, 1, 1, 6, 0};
  const Bytes set_list =
      tlv(0x30, cat({binding(location, tlv(0x04, {'x'})), binding(kSysServices, {0x02, 0x01, 0x05})}));
  uint32_t names = snmp_stats[kInBadCommunityNames], uses = snmp_stats[kInBadCommunityUses];
  for (const char* community : {"public", "quodberg3"}) {
    ASSERT_TRUE(handle(request_with_list(community, kPduSetRequest, set_list))) << community;
    Response r = response();
    EXPECT_EQ(r.error_status, kSnmpErrNoSuchName) << community;
    EXPECT_EQ(r.error_index, 1) << community;
    EXPECT_EQ(response_list(), set_list) << community;
  }
  EXPECT_EQ(snmp_stats[kInBadCommunityUses] - uses, 2u);
  EXPECT_TRUE(handle(request("public", kPduGetRequest, {location})));
  EXPECT_EQ(response().oids.size(), 1u);
  EXPECT_STRNE(param_values.sys_location ? param_values.sys_location : "", "x") << "the SET was taken";
  param_values.access_control = 1;
  EXPECT_FALSE(handle(request_with_list("public", kPduSetRequest, set_list)));
  EXPECT_FALSE(handle(request("public", kPduGetRequest, {kSysServices})));
  EXPECT_EQ(snmp_stats[kInBadCommunityUses] - uses, 4u);
  EXPECT_EQ(snmp_stats[kInBadCommunityNames], names);
  EXPECT_FALSE(handle(request("nobody", kPduGetRequest, {kSysServices})));
  EXPECT_EQ(snmp_stats[kInBadCommunityUses] - uses, 4u);
  EXPECT_EQ(snmp_stats[kInBadCommunityNames] - names, 1u);
  param_values.access_control = control;
  param_values.passwd = saved;
}

// A password that begins another community ("pub", "public") takes none
// of its uses: each community is matched whole, suffix and all.
TEST_F(SnmpMessageTest, APasswordThatBeginsACommunityDoesNotShadowIt) {
  const char* saved = param_values.passwd;
  param_values.passwd = "pub";
  EXPECT_TRUE(handle(request("public", kPduGetRequest, {kSysServices})));
  EXPECT_EQ(message_.port, 0);
  EXPECT_TRUE(handle(request("public4", kPduGetRequest, {kSysServices})));
  EXPECT_EQ(message_.port, 3);
  uint32_t uses = snmp_stats[kInBadCommunityUses];
  EXPECT_TRUE(handle(request("public", kPduSetRequest, {kSysServices})));
  EXPECT_EQ(response().error_status, kSnmpErrNoSuchName) << "read only";
  EXPECT_EQ(snmp_stats[kInBadCommunityUses] - uses, 1u);
  EXPECT_TRUE(handle(request("pub2", kPduSetRequest, {kSysServices})));
  EXPECT_EQ(message_.port, 1);
  param_values.passwd = saved;
}

// A UDP socket whose datagrams come from the address (answers go to a
// closed port of the loopback).
struct Sender {
  explicit Sender(const char* address) {
    socket.open(AF_INET, SOCK_DGRAM, 0);
    auto& a = reinterpret_cast<sockaddr_in&>(socket.remote);
    a.sin_family = AF_INET;
    a.sin_port = htons(9);
    inet_pton(AF_INET, address, &a.sin_addr);
  }
  ~Sender() { socket.close(0, 0); }
  Socket socket;
};

// Only an unknown community counts as a wrong try, and only while a
// password is set; a sender that must wait is not answered, unless it
// reads with "public" (forged guesses must not silence a manager), and
// others are. The clock stands still, so the wait lasts.
TEST_F(SnmpMessageTest, UnknownCommunitiesSlowTheirSenderWhileAPasswordIsSet) {
  ticks_set_fake(true, 1000);
  login_throttle_clear();
  const char* saved = param_values.passwd;
  Sender guesser("127.0.0.1"), other("127.0.0.2");
  auto get = [&](const char* community, Sender& from) {
    return handle(request(community, kPduGetRequest, {kSysServices}), kSnmpSrcNetwork, &from.socket);
  };
  param_values.passwd = "";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(get("private", guesser));
  EXPECT_TRUE(get("public", guesser)) << "without a password nothing is counted";
  param_values.passwd = "secret";
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(handle(request("public", kPduSetRequest, {kSysServices}), kSnmpSrcNetwork, &guesser.socket));
  EXPECT_TRUE(get("secret", guesser)) << "a known community beyond its rights guesses nothing";
  EXPECT_FALSE(get("private", guesser));
  uint32_t refused = snmp_stats[kInBadCommunityNames];
  EXPECT_FALSE(get("secret", guesser)) << "the sender waits";
  EXPECT_FALSE(get("private", guesser)) << "the sender waits";
  EXPECT_TRUE(get("public", guesser)) << "reading with public guesses nothing";
  EXPECT_TRUE(get("public3", guesser)) << "reading with public guesses nothing";
  EXPECT_EQ(snmp_stats[kInBadCommunityNames], refused) << "its communities are not counted";
  EXPECT_TRUE(get("secret", other));
  param_values.passwd = "public2";
  EXPECT_FALSE(get("public2", guesser)) << "a password that reads like public waits";
  param_values.passwd = "secret";
  ticks_advance_fake(kThrottleFirstDelay);
  EXPECT_TRUE(get("secret", guesser));
  param_values.passwd = saved;
  login_throttle_clear();
  ticks_set_fake(false);
}

// A refused community sends an authentication trap to the target that asked
// for it, a stream of them only one in ten seconds: any host can send
// them, and each trap may wait for the target's name to resolve.
TEST_F(SnmpMessageTest, RefusedCommunitiesSendOneTrapInTenSeconds) {
  ticks_set_fake(true, 1000000);
  ASSERT_EQ(params_set("nf_trap_ip1", "127.0.0.1", 0), 0);
  ASSERT_EQ(params_set("nf_trap_aut1", "on", 0), 0);
  Sender from("127.0.0.3");
  uint32_t traps = snmp_stats[kOutTraps];
  auto refuse = [&] {
    EXPECT_FALSE(handle(request("nobody", kPduGetRequest, {kSysServices}), kSnmpSrcNetwork, &from.socket));
  };
  for (int i = 0; i < 3; ++i) refuse();
  EXPECT_EQ(snmp_stats[kOutTraps] - traps, 1u);
  ticks_advance_fake(10 * kTicksPerSecond - 1);
  refuse();
  EXPECT_EQ(snmp_stats[kOutTraps] - traps, 1u);
  ticks_advance_fake(1);
  refuse();
  EXPECT_EQ(snmp_stats[kOutTraps] - traps, 2u);
  params_set("nf_trap_aut1", "off", 0);
  params_set("nf_trap_ip1", "", 0);
  ticks_set_fake(false);
}

TEST_F(SnmpMessageTest, MalformedDatagramsAreCountedAndDropped) {
  Bytes good = request("public", kPduGetRequest, {kSysServices});
  Bytes bad_tail = good;
  bad_tail.back() = 0x01;  // the NULL value claims a byte that is not there
  Bytes unterminated = request("public", kPduGetRequest, {{0x2B, 6, 1, 0x81}});
  // 1.3.6.1.2.1.2.2.1.1 and 2^35: no OID of SNMP, so no place to go on from.
  Bytes beyond_32_bits = request("public", kPduGetNextRequest, {{0x2B, 6, 1, 2, 1, 2, 2, 1, 1, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00}});
  Bytes long_community = request("public-and-17-chr", kPduGetRequest, {kSysServices});
  Bytes trap_pdu = request("public", kPduTrap, {kSysServices});
  const std::vector<Bytes> cases = {
      {0x31, 0x00},
      {0x30},
      {0x30, 0x84},
      {0x30, 0x85, 0, 0, 0, 0, 0},
      {0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00},
      {0x30, 0x03, 0x02, 0x01, 0x00},
      {0x30, 0x84, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00},
      Bytes(good.begin(), good.end() - 1),
      cat({good, {0x00}}),
      bad_tail,
      unterminated,
      beyond_32_bits,
      long_community,
      trap_pdu,
  };
  for (const Bytes& datagram : cases) {
    uint32_t errors = snmp_stats[kInASNParseErrs];
    EXPECT_FALSE(handle(datagram)) << ::testing::PrintToString(datagram);
    EXPECT_EQ(snmp_stats[kInASNParseErrs] - errors, 1u) << ::testing::PrintToString(datagram);
  }
  // Versions other than 0: SNMPv2c's, and one whose last four octets are 0.
  for (const Bytes& version : {Bytes{0x01}, Bytes{0x01, 0, 0, 0, 0}}) {
    uint32_t versions = snmp_stats[kInBadVersions];
    EXPECT_FALSE(handle(with_head(version, {0x07}))) << ::testing::PrintToString(version);
    EXPECT_EQ(snmp_stats[kInBadVersions] - versions, 1u) << ::testing::PrintToString(version);
  }
  // A request id beyond 32 bits could only be echoed as another one.
  uint32_t errors = snmp_stats[kInASNParseErrs];
  EXPECT_FALSE(handle(with_head({0x00}, {0x01, 0, 0, 0, 0x07})));
  EXPECT_EQ(snmp_stats[kInASNParseErrs] - errors, 1u);
  EXPECT_TRUE(handle(with_head({0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x07})));
  EXPECT_TRUE(handle(good));
}

// An error is answered with the request's bindings as they came, so that a
// manager can drop the failed one and ask again for the rest: the index
// names the failed binding; tooBig names none.
TEST_F(SnmpMessageTest, AnErrorIsAnsweredWithTheRequestAsSent) {
  const Bytes kAfterAll = {0x7F};  // 2.47: nothing follows it
  const struct {
    const char* what;
    uint8_t pdu;
    std::vector<Bytes> oids;
    int status;
    int index;
  } cases[] = {
      {"GET of three, the second unknown", kPduGetRequest, {kSysDescr, kNoSuch, kSysServices}, kSnmpErrNoSuchName, 2},
      {"GET of 1.3", kPduGetRequest, {kOneThree}, kSnmpErrNoSuchName, 1},
      {"GETNEXT past the end", kPduGetNextRequest, {kSysDescr, kAfterAll}, kSnmpErrNoSuchName, 2},
      {"SET of 1.3", kPduSetRequest, {kOneThree}, kSnmpErrNoSuchName, 1},
      {"a hundred GETNEXTs of 1.3", kPduGetNextRequest, std::vector<Bytes>(100, kOneThree), kSnmpErrTooBig, 0},
  };
  for (const auto& c : cases) {
    uint32_t too_bigs = snmp_stats[kOutTooBigs];
    ASSERT_TRUE(handle(request("public", c.pdu, c.oids))) << c.what;
    Response r = response();
    EXPECT_EQ(r.error_status, c.status) << c.what;
    EXPECT_EQ(r.error_index, c.index) << c.what;
    EXPECT_EQ(response_list(), null_list(c.oids)) << c.what;
    EXPECT_EQ(snmp_stats[kOutTooBigs] - too_bigs, c.status == kSnmpErrTooBig ? 1u : 0u) << c.what;
    EXPECT_LE(message_.length, kSnmpMessageSize) << c.what;
  }
}

// A GET too big to be sent back is tooBig without bindings.
TEST_F(SnmpMessageTest, AGetTooBigToSendBackIsAnsweredWithoutBindings) {
  std::vector<Bytes> oids(100, kSysDescr);
  ASSERT_TRUE(handle(request("public", kPduGetRequest, oids)));
  Response r = response();
  EXPECT_EQ(r.error_status, kSnmpErrTooBig);
  EXPECT_EQ(r.error_index, 0);
  EXPECT_TRUE(r.oids.empty());
  EXPECT_LE(message_.length, kSnmpMessageSize);
}

// A one-byte OID (a client asking for .1 or .1.3) is answered: by the OID
// found, or as sent with the error.
TEST_F(SnmpMessageTest, AOneByteOidIsAnswered) {
  for (const Bytes& oid : {kOneThree, Bytes{0x01}}) {
    uint32_t errors = snmp_stats[kInASNParseErrs];
    ASSERT_TRUE(handle(request("public", kPduGetNextRequest, {oid})));
    EXPECT_EQ(snmp_stats[kInASNParseErrs], errors);
    Response r = response();
    EXPECT_EQ(r.error_status, kSnmpErrNone);
    ASSERT_EQ(r.oids.size(), 1u);
    EXPECT_EQ(r.oids[0], kSysDescr);
  }
}

// No object lies below ifIndex.1, ipForwarding.0 or tcpRtoAlgorithm.0, so
// a GETNEXT of each followed by thirty more sub-identifiers finds the same
// next object as one of the name alone: the groups read from /proc do not
// pass over the rest of their objects because the name is long.
TEST_F(SnmpMessageTest, AGetNextOfALongNameFindsTheNextObjectOfItsGroup) {
  const Bytes kIfIndex1 = {0x2B, 6, 1, 2, 1, 2, 2, 1, 1, 1};
  const Bytes kIpForwarding = {0x2B, 6, 1, 2, 1, 4, 1, 0};
  const Bytes kTcpRtoAlgorithm = {0x2B, 6, 1, 2, 1, 6, 1, 0};
  for (const Bytes& name : {kIfIndex1, kIpForwarding, kTcpRtoAlgorithm}) {
    ASSERT_TRUE(handle(request("public", kPduGetNextRequest, {name})));
    Response plain = response();
    ASSERT_EQ(plain.error_status, kSnmpErrNone);
    Bytes long_name = name;
    long_name.insert(long_name.end(), 30, 1);
    ASSERT_TRUE(handle(request("public", kPduGetNextRequest, {long_name})));
    Response r = response();
    EXPECT_EQ(r.error_status, kSnmpErrNone);
    EXPECT_EQ(r.oids, plain.oids) << "after a long name below " << static_cast<int>(name[5]);
  }
}

TEST_F(SnmpMessageTest, PortChannelRequestsOutsideThePanelSubtreeFindNothing) {
  Bytes datagram = request("public", kPduGetRequest, {kSysDescr});
  message_ = {};
  message_.in = datagram.data() + 2 + 3 + 8;
  message_.in_end = datagram.data() + datagram.size();
  message_.source = kSnmpSrcPort;
  ASSERT_EQ(snmp_process_pdu(&message_), 1);
  EXPECT_EQ(message_.error_status, kSnmpErrNoSuchName);
  EXPECT_EQ(message_.error_index, 1);
}

// A printer with its own agent (which switches the panel's row on) and a
// panel reads the panel's subtree over
// its channel; the device's other subtrees stay out of its reach.
TEST_F(SnmpMessageTest, APrinterPanelReadsItsSubtreeOverItsChannel) {
  param_values.pp[0].panel = 1;
  snmp_subtrees[kRowPanel - 1].enabled = 1;
  const Bytes mask = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 3, 2, 2, 0};
  const Bytes private_mask = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 2, 4, 2, 0};
  const struct {
    Bytes oid;
    int status;
  } cases[] = {{mask, kSnmpErrNone}, {private_mask, kSnmpErrNoSuchName}, {kSysDescr, kSnmpErrNoSuchName}};
  for (const auto& c : cases) {
    Bytes datagram = request("public", kPduGetRequest, {c.oid});
    message_ = {};
    message_.in = datagram.data() + 2 + 3 + 8;
    message_.in_end = datagram.data() + datagram.size();
    message_.source = kSnmpSrcPort;
    ASSERT_EQ(snmp_process_pdu(&message_), 1);
    EXPECT_EQ(message_.error_status, c.status) << c.oid.size();
  }
  snmp_subtrees[kRowPanel - 1].enabled = 0;
  param_values.pp[0].panel = 0;
}

}  // namespace

namespace {

const Bytes kSysContact = {0x2B, 6, 1, 2, 1, 1, 4, 0};
const Bytes kSysLocation = {0x2B, 6, 1, 2, 1, 1, 6, 0};
const Bytes kLp1TcpPort = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 2, 3, 2, 1, 5, 1};
const Bytes kIpAddr = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 2, 4, 1, 0};

Bytes text(const std::string& t) { return tlv(0x04, Bytes(t.begin(), t.end())); }

std::string stored(const char* name) {
  char value[128] = {};
  params_get_text(name, value, sizeof value);
  return value;
}

// A SET is answered with the request's own bindings, byte for byte, whether
// they were taken or one was refused (then with its index); the values are
// stored only when none was refused. The values are written in forms the agent would not write back
// itself: a long-form length, an integer with a leading zero octet. A value
// of another type than the variable reads is badValue, however it could be
// read: digits are no number, four letters no address.
TEST_F(SnmpMessageTest, ASetIsAnsweredWithItsOwnBindings) {
  const std::string port = stored("lp1_tcp_port"), address = stored("ip_addr");
  const Bytes long_form = {0x04, 0x81, 0x05, 'h', 'a', 'l', 'l', '2'};
  const struct {
    const char* what;
    std::vector<Bytes> bindings;
    int status;
    int index;
    const char* contact;  // stored afterwards
  } cases[] = {
      {"one text", {binding(kSysContact, text("ops desk"))}, kSnmpErrNone, 0, "ops desk"},
      {"two, one long-form", {binding(kSysContact, text("ann")), binding(kSysLocation, long_form)}, kSnmpErrNone, 0,
       "ann"},
      {"a read-only one first (noSuchName: version 1 has no readOnly answer)",
       {binding(kSysServices, {0x02, 0x02, 0x00, 0x48}), binding(kSysContact, text("bob"))}, kSnmpErrNoSuchName, 1,
       "ann"},
      {"an unknown one second", {binding(kSysContact, text("cleo")), binding(kNoSuch, text("x"))},
       kSnmpErrNoSuchName, 2, "ann"},
      {"an INTEGER to a text", {binding(kSysContact, text("dan")), binding(kSysLocation, {0x02, 0x01, 0x05})},
       kSnmpErrBadValue, 2, "ann"},
      {"an address to a text", {binding(kSysContact, text("dan")), binding(kSysLocation, {0x40, 0x04, 10, 0, 0, 1})},
       kSnmpErrBadValue, 2, "ann"},
      {"digits to a number", {binding(kSysContact, text("dan")), binding(kLp1TcpPort, text("9300"))},
       kSnmpErrBadValue, 2, "ann"},
      {"a Gauge to a number", {binding(kSysContact, text("dan")), binding(kLp1TcpPort, {0x42, 0x02, 0x24, 0x54})},
       kSnmpErrBadValue, 2, "ann"},
      {"four letters to an address", {binding(kSysContact, text("dan")), binding(kIpAddr, text("abcd"))},
       kSnmpErrBadValue, 2, "ann"},
      {"a number beyond 32 bits",
       {binding(kSysContact, text("dan")), binding(kLp1TcpPort, {0x02, 0x05, 1, 0, 0, 0x23, 0x8C})},
       kSnmpErrBadValue, 2, "ann"},
      {"a text with a NUL inside, which would end it",
       {binding(kSysContact, text("dan")), binding(kSysLocation, text(std::string("hall\0three", 10)))},
       kSnmpErrBadValue, 2, "ann"},
      {"a text longer than any variable holds",
       {binding(kSysContact, text("dan")), binding(kSysLocation, text(std::string(600, 'x')))},
       kSnmpErrBadValue, 2, "ann"},
  };
  for (const auto& c : cases) {
    Bytes list;
    for (const Bytes& b : c.bindings) list = cat({list, b});
    list = tlv(0x30, list);
    ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, list))) << c.what;
    Response r = response();
    EXPECT_EQ(r.error_status, c.status) << c.what;
    EXPECT_EQ(r.error_index, c.index) << c.what;
    EXPECT_EQ(response_list(), list) << c.what;
    EXPECT_EQ(stored("sys_contact"), c.contact) << c.what;
  }
  EXPECT_EQ(stored("sys_location"), "hall2");
  EXPECT_EQ(stored("lp1_tcp_port"), port);
  EXPECT_EQ(stored("ip_addr"), address);
}

const char* const kLpStrings[] = {"_job_start", "_job_end", "_search", "_replace"};
std::string lp_string(int lp, int column) { return "lp" + std::to_string(lp) + kLpStrings[column]; }

// The four long strings of seven logical printers: the store has no room
// for an eighth's.
void fill_store_but_lp8() {
  for (int lp = 1; lp <= 7; ++lp) {
    for (int column = 0; column < 4; ++column) {
      ASSERT_NE(params_set(lp_string(lp, column).c_str(), std::string(250, 'j').c_str(), 0), -1);
    }
  }
}

// Bindings of the eighth logical printer's four strings, after first.
Bytes with_lp8_strings(const Bytes& first) {
  Bytes list = first;
  for (uint8_t column : {2, 3, 13, 14}) {
    const Bytes lp8 = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 2, 3, 2, 1, column, 8};
    list = cat({list, binding(lp8, text(std::string(250, 'k')))});
  }
  return list;
}

// A SET whose settings the store cannot hold together stores none of them,
// not those of the bindings before the one that no longer fit: the answer
// is genErr, and every setting reads as before.
TEST_F(SnmpMessageTest, ASetTheStoreCannotHoldWholeStoresNothing) {
  fill_store_but_lp8();
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, tlv(0x30, binding(kSysContact, text("before"))))));
  Bytes list = tlv(0x30, with_lp8_strings(binding(kSysContact, text("after"))));
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, list)));
  EXPECT_EQ(response().error_status, kSnmpErrGenErr);
  EXPECT_EQ(response_list(), list);
  EXPECT_EQ(stored("sys_contact"), "before");
  for (int column = 0; column < 4; ++column) EXPECT_EQ(stored(lp_string(8, column).c_str()), "") << lp_string(8, column);
}

// Values that are not sound BER, or a list cut after a binding that would
// be refused, get no answer, as a malformed GET, and nothing is set.
TEST_F(SnmpMessageTest, AMalformedSetIsNotAnsweredAndSetsNothing) {
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, tlv(0x30, binding(kSysContact, text("before"))))));
  Bytes refused = binding(kNoSuch, text("x"));
  Bytes good = binding(kSysContact, text("after"));
  const struct {
    const char* what;
    Bytes list;
  } cases[] = {
      {"integer of no octets", tlv(0x30, cat({good, binding(kSysServices, {0x02, 0x00})}))},
      {"integer of six octets", tlv(0x30, cat({good, binding(kSysServices, {0x02, 0x06, 0, 0, 0, 0, 0, 1})}))},
      {"address of three octets", tlv(0x30, cat({good, binding(kSysContact, {0x40, 0x03, 10, 0, 0})}))},
      {"address of five octets", tlv(0x30, cat({good, binding(kSysContact, {0x40, 0x05, 10, 0, 0, 1, 2})}))},
      {"cut OID value", tlv(0x30, cat({good, binding(kSysContact, {0x06, 0x02, 0x2B, 0x86})}))},
      {"unknown tag", tlv(0x30, cat({good, binding(kSysContact, {0x44, 0x01, 0x00})}))},
      {"variable-only tag", tlv(0x30, cat({good, binding(kSysContact, {0x19, 0x01, 'x'})}))},
      {"cut after a refused binding", tlv(0x30, cat({good, refused, {0x30, 0x05, 0x06, 0x03, 0x2B}}))},
      {"cut list", cat({{0x30, static_cast<uint8_t>(good.size() + refused.size() + 2)}, good, refused})},
  };
  for (const auto& c : cases) {
    uint32_t errors = snmp_stats[kInASNParseErrs];
    EXPECT_FALSE(handle(request_with_list("public", kPduSetRequest, c.list))) << c.what;
    EXPECT_EQ(snmp_stats[kInASNParseErrs] - errors, 1u) << c.what;
    EXPECT_EQ(stored("sys_contact"), "before") << c.what;
  }
}

// A printer with an agent of its own that answers every SET the same.
class SetAnsweringPrinter : public PeripheralIO {
public:
  SetAnsweringPrinter() : PeripheralIO(0, 0, "agent") {}
  int has_snmp() override { return 1; }
  int snmp_set(SnmpOid*, SnmpValue*) override { return ++asked, status; }

  int status = kSnmpErrNone;
  int asked = 0;
};

// A printer put at port 0 with its private subtree answered, for one test.
class PrinterAtPortZero {
public:
  explicit PrinterAtPortZero(PeripheralIO* printer)
      : row_(snmp_subtrees[kRowPrinterPrivate - 1]), enabled_(row_.enabled), saved_(port_top[0]) {
    row_.enabled = 1;
    port_top[0] = printer;
  }
  ~PrinterAtPortZero() {
    port_top[0] = saved_;
    row_.enabled = enabled_;
  }

private:
  SnmpSubtree& row_;
  uint8_t enabled_;
  PeripheralIO* saved_;
};

// Only its SET tells whether a printer takes a value, so the printer's
// binding is sent once, before the device's own are written: when the
// printer refuses it, the device's setting of the same request stays as it
// was; when the printer takes it, the setting is written too. Settings the
// store cannot take are known before: the printer is not asked at all.
TEST_F(SnmpMessageTest, APrinterRefusingItsBindingLeavesTheDevicesUnset) {
  const Bytes printer_oid = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 4, 1, 0};
  SetAnsweringPrinter printer;
  PrinterAtPortZero at(&printer);
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, tlv(0x30, binding(kSysContact, text("before"))))));
  const Bytes list = tlv(0x30, cat({binding(kSysContact, text("after")), binding(printer_oid, {0x02, 0x01, 0x05})}));
  printer.status = kSnmpErrReadOnly;
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, list)));
  Response r = response();
  EXPECT_EQ(r.error_status, kSnmpErrNoSuchName);  // version 1 answers no readOnly
  EXPECT_EQ(r.error_index, 2);
  EXPECT_EQ(stored("sys_contact"), "before");
  EXPECT_EQ(printer.asked, 1);
  printer.status = kSnmpErrNone;
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, list)));
  EXPECT_EQ(response().error_status, kSnmpErrNone);
  EXPECT_EQ(stored("sys_contact"), "after");
  EXPECT_EQ(printer.asked, 2);
  fill_store_but_lp8();
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest,
                                       tlv(0x30, with_lp8_strings(binding(printer_oid, {0x02, 0x01, 0x05}))))));
  EXPECT_EQ(response().error_status, kSnmpErrGenErr);
  EXPECT_EQ(printer.asked, 2);
  EXPECT_EQ(stored("lp8_job_start"), "");
}

// A printer with an agent of its own that keeps an integer per object (the
// last sub-identifier but one names it) and refuses the objects listed.
class ValueKeepingPrinter : public PeripheralIO {
public:
  ValueKeepingPrinter() : PeripheralIO(0, 0, "agent") {}
  int has_snmp() override { return 1; }
  int snmp_get(SnmpOid* oid, SnmpValue* value) override {
    *value = {};
    value->type = kBerInteger;
    value->length = 4;
    value->integer = values[object(oid)];
    return kSnmpErrNone;
  }
  int snmp_set(SnmpOid* oid, SnmpValue* value) override {
    int o = object(oid);
    if (o == refused) return kSnmpErrBadValue;
    values[o] = value->integer;
    ++sets;
    return kSnmpErrNone;
  }
  static int object(const SnmpOid* oid) { return oid->content[oid->length - 2] % 4; }

  int values[4] = {};
  int refused = -1;
  int sets = 0;
};

// A SET whose settings cannot be written (here the store's new image cannot
// be made) after the printer took its binding answers genErr at the
// setting's binding and puts the printer's value back, so the printer and
// the settings both keep what they held; so does a SET whose second printer
// binding the printer refuses after it took the first.
TEST_F(SnmpMessageTest, AFailedSetPutsBackWhatThePrinterTook) {
  const Bytes printer_1 = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 4, 1, 0};
  const Bytes printer_2 = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 4, 2, 0};
  ValueKeepingPrinter printer;
  printer.values[1] = 5;
  printer.values[2] = 6;
  PrinterAtPortZero at(&printer);
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, tlv(0x30, binding(kSysContact, text("before"))))));

  const Bytes both = tlv(0x30, cat({binding(kSysContact, text("after")), binding(printer_1, {0x02, 0x01, 0x09})}));
  std::filesystem::create_directory(*root_ / kParamPartitionNewPath);  // no new image can be written there
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, both)));
  Response r = response();
  EXPECT_EQ(r.error_status, kSnmpErrGenErr);
  EXPECT_EQ(r.error_index, 1) << "the setting's binding, not the printer's";
  EXPECT_EQ(printer.values[1], 5);
  EXPECT_EQ(printer.sets, 2) << "written, then put back";
  EXPECT_EQ(stored("sys_contact"), "before");
  std::filesystem::remove(*root_ / kParamPartitionNewPath);
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, both)));
  EXPECT_EQ(response().error_status, kSnmpErrNone);
  EXPECT_EQ(printer.values[1], 9);
  EXPECT_EQ(stored("sys_contact"), "after");

  printer.refused = 2;
  const Bytes two = tlv(0x30, cat({binding(printer_1, {0x02, 0x01, 0x07}), binding(printer_2, {0x02, 0x01, 0x08})}));
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, two)));
  r = response();
  EXPECT_EQ(r.error_status, kSnmpErrBadValue);
  EXPECT_EQ(r.error_index, 2);
  EXPECT_EQ(printer.values[1], 9);
  EXPECT_EQ(printer.values[2], 6);
}

// A SET whose answer (its own bindings) would pass the size limit is
// tooBig and sets none of them.
TEST_F(SnmpMessageTest, ASetTooBigToAnswerSetsNothing) {
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, tlv(0x30, binding(kSysContact, text("kept"))))));
  Bytes list;
  for (int i = 0; i < 40; ++i) list = cat({list, binding(kSysContact, text(std::string(40, 'a' + i % 26)))});
  uint32_t too_bigs = snmp_stats[kOutTooBigs];
  ASSERT_TRUE(handle(request_with_list("public", kPduSetRequest, tlv(0x30, list))));
  Response r = response();
  EXPECT_EQ(r.error_status, kSnmpErrTooBig);
  EXPECT_EQ(r.error_index, 0);
  EXPECT_TRUE(r.oids.empty());
  EXPECT_EQ(snmp_stats[kOutTooBigs] - too_bigs, 1u);
  EXPECT_EQ(stored("sys_contact"), "kept");
  EXPECT_LE(message_.length, kSnmpMessageSize);
}

// A SET that fails once its bindings were written (here its settings
// cannot be stored) starts none of the status pages it asked for: the
// action variable keeps what it read, and no page task runs.
TEST_F(SnmpMessageTest, ASetThatFailsStartsNoPage) {
  const Bytes action = {0x2B, 6, 1, 4, 1, SNMP_MAKER_BYTES, 2, 8, 1, 0};
  SnmpOid oid{};
  oid.length = static_cast<uint8_t>(action.size());
  memcpy(oid.content, action.data(), action.size());
  SnmpValue value{};
  value.type = kBerInteger;
  value.length = 4;
  value.integer = 99;
  ASSERT_EQ(snmp_set(&oid, &value, 0), kSnmpErrBadValue);  // the variable now reads 255 (refused)
  const Bytes list = tlv(0x30, cat({binding(action, {0x02, 0x01, 11}), binding(kSysContact, text("paged"))}));
  std::filesystem::create_directory(*root_ / kParamPartitionNewPath);
  bool answered = handle(request_with_list("public", kPduSetRequest, list));
  std::filesystem::remove(*root_ / kParamPartitionNewPath);
  ASSERT_TRUE(answered);
  Response r = response();
  EXPECT_EQ(r.error_status, kSnmpErrGenErr);
  EXPECT_EQ(r.error_index, 2);
  EXPECT_LT(task_find("SPg3"), 0) << "a status page was started";
  ASSERT_EQ(snmp_get(&oid, &value, 0), kSnmpErrNone);
  EXPECT_EQ(value.integer, 255);
}

}  // namespace
