// Which idle connection gives its slot up. The accept path around it is
// driven with real connections in service_test.cpp; here the cases a few
// connections cannot show: connections already ending, the time from which
// a younger one may go, a served one (a session between requests, a body
// still coming) that is its host's last idle one, and a host seen over IPv4
// and IPv6 alike.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "net/idle_slots.h"

namespace {

constexpr Ticks kNow = 1000;

// A connection of host A, B or C (the last byte of its address).
struct Held {
  char host;
  Ticks since;
  bool working = false;
  bool ending = false;
  bool served = false;
};

std::vector<SlotHolder> holders_of(const std::vector<Held>& held) {
  std::vector<SlotHolder> out;
  for (const Held& h : held) {
    SlotHolder s = {};
    s.host[15] = static_cast<uint8_t>(h.host);
    s.since = h.since;
    s.working = h.working;
    s.ending = h.ending;
    s.served = h.served;
    out.push_back(s);
  }
  return out;
}

TEST(IdleSlotChoose, PicksTheOldestIdleOfTheBusiestHost) {
  constexpr Ticks kOld = kNow - kIdleSlotGrace;
  const struct {
    const char* what;
    std::vector<Held> held;
    int chosen;
    Ticks ready_at;
  } cases[] = {
      {"the host with more slots before an older one", {{'A', 1}, {'B', 5}, {'B', 3}}, 2, 0},
      {"hosts even: the oldest", {{'A', 4}, {'B', 2}, {'C', 3}}, 1, 0},
      {"working slots count for their host", {{'A', 1}, {'B', 2, true}, {'B', 3}}, 2, 0},
      {"ending slots do not", {{'A', 1}, {'A', 2}, {'B', 0, false, true}, {'B', 0, false, true}, {'B', 3}}, 0, 0},
      {"exactly the grace old goes", {{'A', kOld}}, 0, 0},
      {"younger: none yet, and from when", {{'A', kOld + 7}, {'A', kOld + 3}, {'B', 1, true}}, -1, kNow + 3},
      {"the busiest host's only idle one is young: none yet, another host's older one stays",
       {{'A', kOld + 1}, {'A', 1, true}, {'A', 2, true}, {'B', 9}}, -1, kNow + 1},
      {"a host reopening many, all young, cuts no other host's one connection",
       {{'A', kOld + 2}, {'A', kOld + 1}, {'A', kOld + 4}, {'B', 9}}, -1, kNow + 1},
      {"hosts even, the oldest idle one young: an old one of the other goes",
       {{'A', kOld + 1}, {'A', 1, true}, {'B', 9}, {'B', 2, true}}, 2, 0},
      {"the busiest host has nothing to give: the next goes", {{'A', 1, true}, {'A', 2, true}, {'B', 9}}, 2, 0},
      {"all working or ending", {{'A', 1, true}, {'B', 2, false, true}}, -1, 0},
      {"a served one, its host's only: another goes", {{'A', 1, false, false, true}, {'B', kOld}}, 1, 0},
      {"a served one, its host's only, stays: none", {{'A', 1, false, false, true}, {'B', 2, true}}, -1, 0},
      {"served ones of a host with more go", {{'A', 1, false, false, true}, {'A', 2, false, false, true}, {'B', 0}},
       0, 0},
      {"a served one, its host's last idle one, stays while its others work: none",
       {{'A', 1, false, false, true}, {'A', 2, true}, {'A', 3, true}, {'B', 4, true}}, -1, 0},
      {"of a host's two served ones the older goes, its working ones aside",
       {{'A', 0, true}, {'A', 3, false, false, true}, {'A', 2, false, false, true}, {'B', 1, true}}, 2, 0},
      {"a served one stays while its host has a young silent one: none yet",
       {{'A', 1, false, false, true}, {'A', kOld + 5}, {'B', 2, true}}, -1, kNow + 5},
  };
  for (const auto& c : cases) {
    std::vector<SlotHolder> holders = holders_of(c.held);
    Ticks ready_at = -1;
    EXPECT_EQ(idle_slot_choose(holders.data(), static_cast<int>(holders.size()), kNow, &ready_at), c.chosen)
        << c.what;
    EXPECT_EQ(ready_at, c.ready_at) << c.what;
  }
}

// A dual-stack listener sees an IPv4 client as an IPv4-mapped address: the
// same host either way, and another address is another host.
TEST(IdleSlotChoose, AHostIsItsAddressWhicheverFamily) {
  sockaddr_storage v4 = {};
  auto& in = reinterpret_cast<sockaddr_in&>(v4);
  in.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.7", &in.sin_addr);
  sockaddr_storage mapped = {};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(mapped);
  in6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:192.0.2.7", &in6.sin6_addr);
  sockaddr_storage other = mapped;
  inet_pton(AF_INET6, "2001:db8::7", &reinterpret_cast<sockaddr_in6&>(other).sin6_addr);

  uint8_t a[16];
  uint8_t b[16];
  uint8_t c[16];
  slot_holder_host(v4, a);
  slot_holder_host(mapped, b);
  slot_holder_host(other, c);
  EXPECT_EQ(memcmp(a, b, sizeof a), 0);
  EXPECT_NE(memcmp(a, c, sizeof a), 0);
}

}  // namespace
