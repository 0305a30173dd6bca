// The raw IPv4/UDP input: what reaches the vendor configuration handler
// and what is dropped, malformed packets included.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "net/address.h"
#include "net/if.h"
#include "net/ipv4.h"
#include "own_netns.h"

namespace {

// Feeds hand-made packets to ip_input() and looks at which payloads come out at the handler.
// datagram() builds a correct packet, a test damages one thing in it, reseal() repairs the header
// checksum where the damage should be found by another check, and input() hands it over. The
// handler record() collects payloads in a global list that SetUp empties. Own address and netmask
// are set there too, because they decide which destinations are accepted.
const uint32_t kOwn = htonl(0xC000020A);   // 192.0.2.10
const uint32_t kPeer = htonl(0xC0000201);  // 192.0.2.1

std::vector<std::vector<uint8_t>> delivered;
int record(FrameBuffer*, const UdpDatagram& d) {
  // Copies the bytes, since the packet they lie in is gone once input() returns.
  delivered.emplace_back(d.payload, d.payload + d.length);
  return 1;
}

// Writes the value high byte first, the order of the header fields.
void put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v >> 8);
  p[at + 1] = static_cast<uint8_t>(v);
}

// The Internet checksum: adds 16-bit words, folds the carries back in and inverts. A sum of
// 0x1fffe folds to 0xffff and gives 0. The sum argument brings in the pseudo header.
uint16_t checksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero.
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An IPv4 packet with a UDP datagram to port, checksums right.
std::vector<uint8_t> datagram(uint16_t port, const std::string& payload, uint32_t dst = kOwn,
                              uint16_t src_port = 5000) {
  size_t udp_len = 8 + payload.size();
  std::vector<uint8_t> p(20 + udp_len, 0);
  // Version 4 and a header of five 32-bit words, 20 bytes.
  p[0] = 0x45;
  put16(p, 2, static_cast<uint16_t>(p.size()));
  p[8] = 64;
  p[9] = 17;
  memcpy(&p[12], &kPeer, 4);
  memcpy(&p[16], &dst, 4);
  // The checksum field must still be 0 while the sum is taken, and the fields above must already
  // be set.
  put16(p, 10, checksum(p.data(), 20));
  put16(p, 20, src_port);
  put16(p, 22, port);
  put16(p, 24, static_cast<uint16_t>(udp_len));
  memcpy(&p[28], payload.data(), payload.size());
  uint32_t pseudo = 0;
  // The pseudo header: both addresses from bytes 12 to 19, then protocol 17 and the UDP length. It
  // is summed but not sent.
  for (int i = 12; i < 20; i += 2) pseudo += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  pseudo += 17 + static_cast<uint32_t>(udp_len);
  put16(p, 26, checksum(&p[20], udp_len, pseudo));
  return p;
}

// Renews the header checksum alone, over the length in the first byte: 0x46 means 24 bytes. The
// UDP checksum is left as it is.
void reseal(std::vector<uint8_t>& p) {
  put16(p, 10, 0);
  put16(p, 10, checksum(p.data(), static_cast<size_t>((p[0] & 0x0f) * 4)));
}

class Ipv4Input : public ::testing::Test {
protected:
  void SetUp() override {
    if (!enter_own_netns()) GTEST_SKIP() << "no network namespace (needs root)";
    delivered.clear();
    udp_set_enpc_handler(record);
    own_address(kOwn);
    ip_setmask(htonl(0xFFFFFF00), 0);  // the subnet broadcast (no eth0 here)
  }
  void TearDown() override { udp_set_enpc_handler(nullptr); }
  // A frame_length other than 0 cuts the packet or pads it with zeros. The packet is passed by
  // value, so the caller's stays whole.
  static int input(std::vector<uint8_t> p, size_t frame_length = 0) {
    if (frame_length) p.resize(frame_length);
    return ip_input(nullptr, p.data(), static_cast<int>(p.size()));
  }
};

TEST_F(Ipv4Input, ValidDatagramReachesTheHandlerWithItsPayload) {
  EXPECT_EQ(input(datagram(kEnpcPort, "hello")), 1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(std::string(delivered[0].begin(), delivered[0].end()), "hello");
}

TEST_F(Ipv4Input, EthernetPaddingBehindThePacketIsNotPayload) {
  // The packet has 29 bytes and the frame 46. The length in the header must decide, or the payload
  // would be 18 bytes instead of 1.
  input(datagram(kEnpcPort, "x"), 46);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].size(), 1u);
}

TEST_F(Ipv4Input, HeaderWithOptionsIsSummedWhole) {
  auto p = datagram(kEnpcPort, "opt");
  p.insert(p.begin() + 20, {1, 1, 1, 1});  // four no-operation options
  p[0] = 0x46;
  put16(p, 2, static_cast<uint16_t>(p.size()));
  reseal(p);
  input(p);
  EXPECT_EQ(delivered.size(), 1u);
  p[21] = 2;  // an option byte changed behind the first 20: checksum wrong
  input(p);
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(Ipv4Input, AcceptedDestinations) {
  // The own address, the subnet broadcast, the limited broadcast and the multicast group
  // 224.0.0.251.
  const uint32_t accepted[] = {kOwn, htonl(0xC00002FF), htonl(0xFFFFFFFF), htonl(0xE00000FB)};
  for (uint32_t dst : accepted) input(datagram(kEnpcPort, "d", dst));
  EXPECT_EQ(delivered.size(), 4u);
  input(datagram(kEnpcPort, "d", htonl(0xC000020B)));
  EXPECT_EQ(delivered.size(), 4u);
}

TEST_F(Ipv4Input, WithoutAnAddressOnlyBootpRepliesAndNetbiosPass) {
  // The function takes the UDP header, so the 20 bytes before it are skipped.
  own_address(0);
  EXPECT_EQ(udp_bootp_or_netbios(datagram(68, "", kOwn, 67).data() + 20), 1);
  EXPECT_EQ(udp_bootp_or_netbios(datagram(138, "", kOwn, 138).data() + 20), 1);
  EXPECT_EQ(udp_bootp_or_netbios(datagram(kEnpcPort, "").data() + 20), 0);
  input(datagram(kEnpcPort, "d"));
  EXPECT_TRUE(delivered.empty());
}

struct Malformed {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> damage;
  size_t frame_length;  // 0: as long as the packet
};

class Ipv4Malformed : public Ipv4Input, public ::testing::WithParamInterface<Malformed> {};

TEST_P(Ipv4Malformed, IsDropped) {
  auto p = datagram(kEnpcPort, "payload");
  GetParam().damage(p);
  // A dropped packet returns 1 just like a delivered one, so only the empty list shows that it was
  // dropped.
  EXPECT_EQ(input(p, GetParam().frame_length), 1);
  EXPECT_TRUE(delivered.empty());
}

// Each case should fail at the check it names. The intact packet has 35 bytes: 0x4f claims a
// header of 60, and a total length of 27 leaves 7 bytes for UDP. UDP lengths need no reseal, as
// the header checksum does not cover them. The other port clears the UDP checksum, which would
// otherwise no longer fit.
INSTANTIATE_TEST_SUITE_P(
    Frames, Ipv4Malformed,
    ::testing::Values(
        Malformed{"shorter than a header", [](auto&) {}, 19},
        Malformed{"empty", [](auto&) {}, 0 + 1},
        Malformed{"version 6", [](auto& p) { p[0] = 0x65; reseal(p); }, 0},
        Malformed{"header length below 20", [](auto& p) { p[0] = 0x44; }, 0},
        Malformed{"header length beyond the frame", [](auto& p) { p[0] = 0x4f; }, 0},
        Malformed{"total length beyond the frame", [](auto& p) { put16(p, 2, 200); reseal(p); }, 0},
        Malformed{"total length below the header", [](auto& p) { put16(p, 2, 19); reseal(p); }, 0},
        Malformed{"more fragments", [](auto& p) { put16(p, 6, 0x2000); reseal(p); }, 0},
        Malformed{"fragment offset", [](auto& p) { put16(p, 6, 0x0001); reseal(p); }, 0},
        Malformed{"header checksum", [](auto& p) { p[10] ^= 1; }, 0},
        Malformed{"TTL 0", [](auto& p) { p[8] = 0; reseal(p); }, 0},
        Malformed{"not UDP", [](auto& p) { p[9] = 6; reseal(p); }, 0},
        Malformed{"no room for the UDP header", [](auto& p) { put16(p, 2, 27); reseal(p); }, 0},
        Malformed{"UDP length below 8", [](auto& p) { put16(p, 24, 7); }, 0},
        Malformed{"UDP length beyond the packet", [](auto& p) { put16(p, 24, 100); }, 0},
        Malformed{"UDP checksum", [](auto& p) { p[28] ^= 0x10; }, 0},
        Malformed{"other port", [](auto& p) { put16(p, 22, 3290); put16(p, 26, 0); }, 0}));

TEST_F(Ipv4Input, ZeroUdpChecksumIsNotChecked) {
  auto p = datagram(kEnpcPort, "nosum");
  // In UDP over IPv4 a checksum of 0 says the sender computed none, unlike a wrong one, which gets
  // the packet dropped.
  put16(p, 26, 0);
  input(p);
  EXPECT_EQ(delivered.size(), 1u);
}

}  // namespace
