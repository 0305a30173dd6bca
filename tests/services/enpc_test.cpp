// ENPC answers: the unlock's time limit, address settings, and the EPSON
// printer requests on a printer-slot card and on any other port. The wire
// (frames, subnet, lock per host) is checked by tests/system/test_enpc.sh.
#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/product.h"
#include "net/if.h"
#include "net/login_throttle.h"
#include "print/ports/epson_status.h"
#include "service_fixture.h"
#include "services/discovery/enpc.h"
#include "print/ports/port_stack.h"

namespace {

// Builds request packets in memory, passes them to enpc_answer and checks the status, payload and
// stored parameters that result. The fixture's payload builders feed ask, which adds the packet
// header, makes the call and gathers the outcome into a Reply. One EnpcState lasts through a test,
// so order matters: an earlier unlock decides how a later address request is answered. Time limits
// and waits are crossed with advance between requests. The printer tests read from the fixture's
// port, or from a SlotCardPort put in its place.
const uint8_t kMac[6] = {0x02, 0x51, 0x56, 0, 0, 1};
const uint8_t kHostMac[6] = {0x02, 0, 0, 0, 0, 9};

// A printer-slot card in packet mode answers its mode and status items.
class SlotCardPort : public TestPort {
public:
  int mode = 2;
  // The explicit length keeps the bytes after the NUL; without it the string would end after 11
  // bytes. It must change with the text.
  std::string status_text = std::string("@BDC ST2\r\n\x05\0ST:00", 16);  // with a NUL inside
  int control(int handle, int item, intptr_t argument) override {
    if (item == kCtlSlotMode) {
      *reinterpret_cast<int32_t*>(argument) = mode;
      return 0;
    }
    if (item == kCtlVendorStatus) {
      // Copies 17 bytes, the terminator included, but returns 16: the caller needs the returned
      // length, because strlen would stop at the inner NUL.
      memcpy(reinterpret_cast<char*>(argument), status_text.c_str(), status_text.size() + 1);
      return static_cast<int>(status_text.size());
    }
    return TestPort::control(handle, item, argument);
  }
};

// When sent is false the other fields keep their empty values, so a status of "" means that no
// answer came.
struct Reply {
  bool sent;
  std::string status;  // hex
  std::vector<uint8_t> payload;
  int deferred;
};

class EnpcTest : public ServiceTest {
protected:
  // The password starts empty, so a test that wants unlocks judged sets its own. The throttle is
  // cleared here and in TearDown, so wrong passwords in one test cannot slow a sender in another.
  void SetUp() override {
    ServiceTest::SetUp();
    memcpy(product_params.ethaddr0, kMac, 6);
    param_values.ip_addr = ipv4(192, 0, 2, 10);
    param_values.ip_mask = ipv4(255, 255, 255, 0);
    param_values.passwd = "";
    enpc_reset(&state);
    login_throttle_clear();
  }
  void TearDown() override {
    login_throttle_clear();
    ServiceTest::TearDown();
  }
  // The scan must follow the new id, since it takes the printer's details from it.
  void epson(const char* id) {
    port->set_device_id(id);
    port->scan_device_id();
  }
  // The header has 14 bytes: the name, letter, category, a zero, then command, status and payload
  // length, each high byte first. Command 0x100 thus becomes 01 00 at bytes 8 and 9. The default
  // sender is 192.0.2.1.
  Reply ask(char letter, int category, int command, const std::vector<uint8_t>& payload = {},
            uint32_t sender_ip = htonl(0xC0000201)) {
    std::vector<uint8_t> m = {'E', 'P', 'S', 'O', 'N', static_cast<uint8_t>(letter), static_cast<uint8_t>(category), 0,
                              static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command), 0, 0,
                              static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    m.insert(m.end(), payload.begin(), payload.end());
    EnpcAnswer answer;
    EnpcSender sender{sender_ip, kHostMac};
    Reply r{};
    // The answer's header overwrites the request's in m, while its payload comes back as pieces;
    // hence status and length are read from m below.
    r.sent = enpc_answer(&state, m.data(), static_cast<int>(m.size()), sender, 0, &answer) == 1;
    if (!r.sent) return r;
    char hex[5];
    snprintf(hex, sizeof hex, "%02x%02x", m[10], m[11]);
    r.status = hex;
    for (int i = 0; i < answer.count; ++i)
      r.payload.insert(r.payload.end(), answer.pieces[i].data, answer.pieces[i].data + answer.pieces[i].length);
    // The length in the header must equal the sum of the pieces: 512 bytes read as 02 00.
    EXPECT_EQ(static_cast<size_t>(m[12] << 8 | m[13]), r.payload.size());
    r.deferred = answer.deferred;
    return r;
  }
  // The time takes two bytes, high first, and the password follows its one-byte length: 1000
  // seconds and "pw" give 03 E8 00 02 'p' 'w' after the MAC and 0xF0.
  std::vector<uint8_t> unlock(int seconds, const char* password) {
    std::vector<uint8_t> p(kMac, kMac + 6);
    p.push_back(0xF0);
    p.push_back(static_cast<uint8_t>(seconds >> 8));
    p.push_back(static_cast<uint8_t>(seconds));
    p.push_back(0);
    p.push_back(static_cast<uint8_t>(strlen(password)));
    p.insert(p.end(), password, password + strlen(password));
    return p;
  }
  // Operation 0: the sender's unlock ends (the password is judged like an unlock's).
  std::vector<uint8_t> lock(const char* password) {
    std::vector<uint8_t> p = unlock(0, password);
    p[6] = 0x00;
    return p;
  }
  // The MAC sits at bytes 1 to 6, the flags at 7, and the fields (address, mask, gateway) start at
  // 9.
  std::vector<uint8_t> address_request(uint8_t flags, std::vector<uint8_t> fields) {
    std::vector<uint8_t> p = {0};
    p.insert(p.end(), kMac, kMac + 6);
    p.push_back(flags);
    p.push_back(0);
    p.insert(p.end(), fields.begin(), fields.end());
    return p;
  }
  // A file that cannot be opened gives "", so a check that some text is absent proves something
  // only beside one that finds text.
  std::string stored() const {
    std::ifstream f(root_ + "/etc/params.dat", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  EnpcState state;
};

TEST_F(EnpcTest, UnlockIsBoundedToSixtyFourSeconds) {
  param_values.passwd = "pw";
  std::vector<uint8_t> report = address_request(0, std::vector<uint8_t>(12, 0));
  EXPECT_EQ(ask('S', 0, 0x10, report).status, "2000");
  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "pw")).status, "0000");
  EXPECT_EQ(ask('S', 0, 0x10, report).status, "0000");
  advance(11 * kTicksPerSecond);
  EXPECT_EQ(ask('S', 0, 0x10, report).status, "2000");
  Reply r = ask('S', 0, 0x100, unlock(1000, "pw"));
  EXPECT_EQ(r.payload[6], 0xF0);
  // 63 and then 65 seconds after the unlock lie on both sides of the limit. The request at 63 must
  // not prolong the unlock.
  advance(63 * kTicksPerSecond);
  EXPECT_EQ(ask('I', 0, 0x10, report).status, "0000");
  advance(2 * kTicksPerSecond);
  EXPECT_EQ(ask('I', 0, 0x10, report).status, "2000");
  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "nope")).status, "1000");
}

// Wrong unlock passwords slow their sender as on the other protocols: while
// it must wait even the right password gets the wrong one's answer (1000),
// other hosts are judged at once, and without a password nothing is judged.
TEST_F(EnpcTest, WrongUnlockPasswordsSlowTheirSender) {
  const uint32_t guesser = htonl(0xC0000207);
  const uint32_t other = htonl(0xC0000208);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "guess"), guesser).status, "0000") << i;
  param_values.passwd = "pw";
  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "pw"), guesser).status, "0000") << "tries without a password counted";
  ask('S', 0, 0x100, lock("pw"), guesser);  // the next unlock is judged

  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "guess"), guesser).status, "1000");
  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "pw"), guesser).status, "1000") << "judged before its wait";
  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "pw"), other).status, "0000") << "another host was slowed";
  // Exactly the first delay is enough: the right password refused meanwhile has not lengthened the
  // wait.
  advance(kThrottleFirstDelay);
  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "pw"), guesser).status, "0000");
  // The right password cleared the count: a later wrong one waits the first delay again.
  ask('S', 0, 0x100, lock("pw"), guesser);
  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "guess"), guesser).status, "1000");
  advance(kThrottleFirstDelay);
  EXPECT_EQ(ask('S', 0, 0x100, unlock(10, "pw"), guesser).status, "0000");
}

TEST_F(EnpcTest, AddressSettingsStoreOnlyWhatChanged) {
  // The address equals the one from SetUp; only mask and gateway differ, so neither the address
  // nor ip_set_by may be stored.
  std::vector<uint8_t> same = {192, 0, 2, 10, 255, 255, 0, 0, 192, 0, 2, 254};
  Reply r = ask('S', 0, 0x10, address_request(0x80, same));
  EXPECT_EQ(r.status, "0000");
  ASSERT_EQ(r.payload.size(), 23u);
  EXPECT_EQ(r.payload[0], 0);
  EXPECT_EQ(r.payload[22], 0x0E);
  std::string log = stored();
  EXPECT_NE(log.find("255.255.000.000"), std::string::npos);
  EXPECT_NE(log.find("192.000.002.254"), std::string::npos);
  EXPECT_EQ(log.find("ip_set_by"), std::string::npos);
  EXPECT_EQ(log.find("192.000.002.010"), std::string::npos);

  std::vector<uint8_t> moved = {192, 0, 2, 20, 255, 255, 255, 0, 192, 0, 2, 1};
  EXPECT_EQ(ask('S', 0, 0x10, address_request(0x80, moved)).status, "0000");
  log = stored();
  EXPECT_NE(log.find("192.000.002.020"), std::string::npos);
  EXPECT_NE(log.find("ip_set_by"), std::string::npos);

  std::vector<uint8_t> other = address_request(0x80, moved);
  // Turns the first MAC byte from 02 to 03. No password is set, so this 2000 comes from the
  // foreign MAC, not from a missing unlock.
  other[1] ^= 1;
  r = ask('S', 0, 0x10, other);
  EXPECT_EQ(r.status, "2000");
  EXPECT_EQ(r.payload[0], 1);
}

TEST_F(EnpcTest, PrinterWithoutDeviceIdGivesItsModelOnly) {
  epson("MFG:EPSON;MDL:Bare;CMD:ESCPL2;");
  // Emptied after the scan, so the model name in the answer can only be what the scan kept.
  port->device_id.assign("", 0);
  Reply r = ask('Q', 2, 0x00);
  EXPECT_EQ(r.status, "0000");
  std::vector<uint8_t> want = {1, 0, 0, 0, 0, 'B', 'a', 'r', 'e', 0};
  EXPECT_EQ(r.payload, want);
}

TEST_F(EnpcTest, PassThroughNeedsASlotCard) {
  epson("MFG:EPSON;MDL:Stylus;CMD:ESCPL2,BDC;");
  EXPECT_EQ(ask('Q', 2, 0x11, {0, 0, 0}).status, "00f0");

  auto* card = new SlotCardPort;
  card->attach(nullptr);
  std::string id = "MFG:EPSON;MDL:Card;CMD:BDC;";
  // Pads the id to 511 characters, more than the answer can hold: '@' and two length bytes leave
  // 509 of 512 (0x01FD), so the last two are cut.
  id += std::string(511 - id.size(), 'x');
  card->set_device_id(id.c_str());
  card->scan_device_id();
  port_dev[0] = port_top[0] = card;
  Reply r = ask('Q', 2, 0x11, {0, 0, 0});
  EXPECT_EQ(r.status, "0000");
  ASSERT_EQ(r.payload.size(), 512u);
  EXPECT_EQ(r.payload[0], '@');
  EXPECT_EQ(r.payload[1], 0x01);
  EXPECT_EQ(r.payload[2], 0xFD);
  EXPECT_EQ(std::string(r.payload.begin() + 3, r.payload.end()), id.substr(0, 509));
  // The same answer as for 0x11 with a zero byte before it, hence 513.
  r = ask('Q', 2, 0x13, {0, 0, 0});
  ASSERT_EQ(r.payload.size(), 513u);
  EXPECT_EQ(r.payload[0], 0);
  EXPECT_EQ(r.payload[1], '@');
  r = ask('Q', 2, 0x12, {1, 0, 0});
  EXPECT_EQ(std::string(r.payload.begin() + 3, r.payload.end()), card->status_text);
  EXPECT_EQ(r.payload[0], 'A');
  EXPECT_EQ(ask('Q', 2, 0x12, {2, 0, 0}).status, "00f0");
  // The fixture's port goes back in before the card is destroyed, so the port tables never point
  // to a dead object.
  port_dev[0] = port_top[0] = port;
  card->detach();
  PeripheralIO::destroy(card);
}

TEST_F(EnpcTest, RequestsThatAreDropped) {
  // The header announces 9 payload bytes but 2 follow; the second call passes 10 bytes, less than
  // a header.
  std::vector<uint8_t> m = {'E', 'P', 'S', 'O', 'N', 'Q', 0, 0, 0, 0, 0, 0, 0, 9, 1, 2};
  EnpcAnswer answer;
  EnpcSender sender{htonl(0xC0000201), kHostMac};
  EXPECT_EQ(enpc_answer(&state, m.data(), static_cast<int>(m.size()), sender, 0, &answer), 0);  // short
  EXPECT_EQ(enpc_answer(&state, m.data(), 10, sender, 0, &answer), 0);
  EXPECT_FALSE(ask('Q', 3, 0).sent);
  // An unknown command is answered with an error status, whereas the unknown category above gets
  // no answer.
  EXPECT_EQ(ask('Q', 0, 0x7777).status, "ffff");
  EXPECT_EQ(ask('S', 0, 0x06).status, "1000");
  EXPECT_EQ(ask('Q', 0, 0x06).status, "0000");
}

}  // namespace
