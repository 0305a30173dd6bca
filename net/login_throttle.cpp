// The table of sources whose recent tries failed.
#include "net/login_throttle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "core/kernel.h"

namespace {

constexpr int kFailureCap = 64;  // the count stops here; the delay is capped long before

struct SourceKey {
  uint8_t b[16];  // IPv6, or IPv4 mapped into it
};

struct Entry {
  SourceKey key;
  bool used;
  bool logged;
  int failures;
  Ticks last;   // tick of the latest failure
  Ticks until;  // no try before this tick
};

Entry table[kThrottleSources];

// Only a network peer has an address to be slowed by.
bool has_address(const sockaddr_storage& source) {
  return source.ss_family == AF_INET || source.ss_family == AF_INET6;
}

SourceKey key_of(const sockaddr_storage& source) {
  SourceKey k = {};
  if (source.ss_family == AF_INET6) {
    memcpy(k.b, &reinterpret_cast<const sockaddr_in6&>(source).sin6_addr, sizeof k.b);
  } else {
    k.b[10] = k.b[11] = 0xFF;
    memcpy(k.b + 12, &reinterpret_cast<const sockaddr_in&>(source).sin_addr, 4);
  }
  return k;
}

bool lapsed(const Entry& e, Ticks now) { return now - e.last >= kThrottleForget; }

Entry* find(const SourceKey& k, Ticks now) {
  for (Entry& e : table) {
    if (!e.used || memcmp(e.key.b, k.b, sizeof k.b) != 0) continue;
    if (lapsed(e, now)) e = Entry{};
    return e.used ? &e : nullptr;
  }
  return nullptr;
}

Entry* take(const SourceKey& k) {
  Entry* oldest = &table[0];
  for (Entry& e : table) {
    if (!e.used) {
      oldest = &e;
      break;
    }
    if (e.last < oldest->last) oldest = &e;
  }
  *oldest = Entry{};
  oldest->key = k;
  oldest->used = true;
  return oldest;
}

Ticks delay_after(int failures) {
  Ticks d = kThrottleFirstDelay;
  for (int i = 1; i < failures && d < kThrottleMaxDelay; ++i) d *= 2;
  return d < kThrottleMaxDelay ? d : kThrottleMaxDelay;
}

void log_source(const SourceKey& k) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char text[INET6_ADDRSTRLEN];
  if (memcmp(k.b, kMapped, sizeof kMapped) == 0) {
    inet_ntop(AF_INET, k.b + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, k.b, text, sizeof text);
  }
  printf("Repeated wrong passwords from %s: its tries are slowed\n", text);
  fflush(stdout);
}

}  // namespace

Ticks login_throttle_remaining(const sockaddr_storage& source) {
  if (!has_address(source)) return 0;
  Ticks now = ticks_now();
  const Entry* e = find(key_of(source), now);
  return e && e->until > now ? e->until - now : 0;
}

void login_throttle_wait(const sockaddr_storage& source) {
  Ticks remaining = login_throttle_remaining(source);
  if (remaining > 0) task_wait(0, remaining);
}

void login_throttle_failed(const sockaddr_storage& source) {
  if (!has_address(source)) return;
  Ticks now = ticks_now();
  SourceKey k = key_of(source);
  Entry* e = find(k, now);
  if (!e) e = take(k);
  if (e->failures < kFailureCap) ++e->failures;
  e->last = now;
  e->until = now + delay_after(e->failures);
  if (e->failures >= kThrottleLogFailures && !e->logged) {
    e->logged = true;
    log_source(k);
  }
}

void login_throttle_passed(const sockaddr_storage& source) {
  if (!has_address(source)) return;
  Entry* e = find(key_of(source), ticks_now());
  if (e) *e = Entry{};
}

void login_throttle_clear() {
  for (Entry& e : table) e = Entry{};
}
