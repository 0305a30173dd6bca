// The guessing limit's tables under any sequence of wrong and right
// passwords from many sources, on every protocol, with time passing. Each
// step is three bytes: what happens, then the source (an IPv4 address of
// 198.51.x.y, or an IPv6 one when the step says so). What must hold:
// - no source ever waits longer than the longest delay (a flood of new
//   sources never locks anybody out for longer);
// - a source that has just got it wrong must wait before its next try;
// - a failure on one protocol changes nothing on another;
// - a source whose right password cleared it is judged at once, even
//   while a table full of recent failures holds new sources to the budget.
// The sanitizers watch the hash chains and the order list as entries are
// taken, lapse and are reused.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/timer.h"
#include "net/login_throttle.h"

namespace {

sockaddr_storage source_of(uint8_t hi, uint8_t lo, bool ipv6) {
  sockaddr_storage s = {};
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_addr.s6_addr[0] = 0x20;
    a.sin6_addr.s6_addr[1] = 0x01;
    a.sin6_addr.s6_addr[14] = hi;
    a.sin6_addr.s6_addr[15] = lo;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0xC6330000u | static_cast<uint32_t>(hi) << 8 | lo);
  }
  return s;
}

void require(bool holds) {
  if (!holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  login_throttle_clear();
  ticks_set_fake(true, 1000 * kTicksPerSecond);
  for (size_t i = 0; i + 3 <= size; i += 3) {
    uint8_t what = data[i];
    auto protocol = static_cast<LoginProtocol>((what >> 4) % kLoginProtocols);
    auto other = static_cast<LoginProtocol>((protocol + 1) % kLoginProtocols);
    sockaddr_storage source = source_of(data[i + 1], data[i + 2], what & 8);
    switch (what & 7) {
      case 0:
      case 1:
      case 2: {
        Ticks elsewhere = login_throttle_remaining(other, source);
        login_throttle_failed(protocol, source);
        require(login_throttle_remaining(protocol, source) > 0);
        require(login_throttle_remaining(other, source) == elsewhere);
        break;
      }
      case 3: {
        login_throttle_passed(protocol, source);
        require(login_throttle_remaining(protocol, source) == 0);
        break;
      }
      case 4:
        ticks_advance_fake(static_cast<Ticks>(data[i + 1]) * kTicksPerSecond / 16);
        break;
      case 5:
        ticks_advance_fake(static_cast<Ticks>(data[i + 1]) * kTicksPerSecond);
        break;
      default:
        break;
    }
    require(login_throttle_remaining(protocol, source) <= kThrottleMaxDelay);
  }
  ticks_set_fake(false);
  return 0;
}
