// The tables of sources whose recent tries failed, one per protocol, and
// each protocol's budget of wrong tries. A flood of requests from made-up
// addresses looks each one up, so a lookup is a short hash chain rather
// than a walk of the table, and the entry to reuse is the head of a list
// kept in the order of the last failures.
#include "net/login_throttle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kFailureCap = 64;  // the count stops here; the delay is capped long before
constexpr int kBuckets = 2 * kThrottleSources;
constexpr const char* kProtocolNames[kLoginProtocols] = {"HTTP", "FTP", "SNMP", "ENPC"};

struct SourceKey {
  uint8_t b[16];  // IPv6, or IPv4 mapped into it
};

// Links are entry numbers plus one, so that a zeroed table is empty.
struct Entry {
  SourceKey key;
  int chain;  // the next entry of the bucket (or of the free list)
  int older;  // neighbours in the order of the last failures
  int newer;
  bool logged;
  int failures;
  Ticks last;   // tick of the latest failure
  Ticks until;  // no try is judged before this tick
};

struct Table {
  Entry entries[kThrottleSources];
  int buckets[kBuckets];
  int oldest;
  int newest;
  int free_list;  // entries given back
  int fresh;      // entries from this one on were never used
  Ticks budget;   // the tick by which the wrong tries so far are paid for
  SourceKey trusted[kThrottleTrusted];  // right passwords, the latest last
  int trusted_count;
};

Table tables[kLoginProtocols];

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

int bucket_of(const SourceKey& k) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (uint8_t byte : k.b) h = (h ^ byte) * 16777619u;
  return static_cast<int>(h % kBuckets);
}

Entry& at(Table& t, int link) { return t.entries[link - 1]; }
int link_of(const Table& t, const Entry& e) { return static_cast<int>(&e - t.entries) + 1; }

// An entry counts while its source failed within the forget time.
bool live(const Entry& e, Ticks now) { return now - e.last < kThrottleForget; }

void unlink_order(Table& t, Entry& e) {
  if (e.older) at(t, e.older).newer = e.newer;
  else t.oldest = e.newer;
  if (e.newer) at(t, e.newer).older = e.older;
  else t.newest = e.older;
  e.older = e.newer = 0;
}

void append_order(Table& t, Entry& e) {
  int link = link_of(t, e);
  e.older = t.newest;
  e.newer = 0;
  if (t.newest) at(t, t.newest).newer = link;
  else t.oldest = link;
  t.newest = link;
}

void remove(Table& t, Entry& e) {
  int link = link_of(t, e);
  for (int* p = &t.buckets[bucket_of(e.key)]; *p; p = &at(t, *p).chain) {
    if (*p != link) continue;
    *p = e.chain;
    break;
  }
  unlink_order(t, e);
  e = Entry{};
  e.chain = t.free_list;
  t.free_list = link;
}

Entry* find(Table& t, const SourceKey& k, Ticks now) {
  for (int link = t.buckets[bucket_of(k)]; link; link = at(t, link).chain) {
    Entry& e = at(t, link);
    if (memcmp(e.key.b, k.b, sizeof k.b) != 0) continue;
    if (live(e, now)) return &e;
    remove(t, e);  // a lapsed count is gone
    return nullptr;
  }
  return nullptr;
}

bool has_room(Table& t, Ticks now) {
  return t.free_list || t.fresh < kThrottleSources || (t.oldest && !live(at(t, t.oldest), now));
}

// A new entry for the source, or null when every entry counts.
Entry* take(Table& t, const SourceKey& k, Ticks now) {
  if (!t.free_list && t.fresh == kThrottleSources) {
    if (!t.oldest || live(at(t, t.oldest), now)) return nullptr;
    remove(t, at(t, t.oldest));
  }
  Entry* e;
  if (t.free_list) {
    e = &at(t, t.free_list);
    t.free_list = e->chain;
  } else {
    e = &t.entries[t.fresh++];
  }
  *e = Entry{};
  e->key = k;
  int& head = t.buckets[bucket_of(k)];
  e->chain = head;
  head = link_of(t, *e);
  return e;
}

int trusted_at(const Table& t, const SourceKey& k) {
  for (int i = 0; i < t.trusted_count; ++i)
    if (memcmp(t.trusted[i].b, k.b, sizeof k.b) == 0) return i;
  return -1;
}

void distrust(Table& t, const SourceKey& k) {
  int i = trusted_at(t, k);
  if (i < 0) return;
  --t.trusted_count;
  memmove(&t.trusted[i], &t.trusted[i + 1], sizeof t.trusted[0] * static_cast<size_t>(t.trusted_count - i));
}

// The source goes last; the one trusted longest ago makes room.
void trust(Table& t, const SourceKey& k) {
  distrust(t, k);
  if (t.trusted_count == kThrottleTrusted) distrust(t, t.trusted[0]);
  t.trusted[t.trusted_count++] = k;
}

Ticks debt(const Table& t, Ticks now) { return t.budget > now ? t.budget - now : 0; }

void charge_budget(Table& t, Ticks now) {
  Ticks from = t.budget > now ? t.budget : now;
  Ticks next = from + kThrottleTryCost;
  t.budget = next - now > kThrottleMaxDebt ? now + kThrottleMaxDebt : next;
}

Ticks delay_after(int failures) {
  Ticks d = kThrottleFirstDelay;
  for (int i = 1; i < failures && d < kThrottleMaxDelay; ++i) d *= 2;
  return d < kThrottleMaxDelay ? d : kThrottleMaxDelay;
}

void log_source(const SourceKey& k, LoginProtocol protocol) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char text[INET6_ADDRSTRLEN];
  if (memcmp(k.b, kMapped, sizeof kMapped) == 0) {
    inet_ntop(AF_INET, k.b + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, k.b, text, sizeof text);
  }
  printf("Repeated wrong passwords from %s over %s: its tries are slowed\n", text, kProtocolNames[protocol]);
  fflush(stdout);
}

}  // namespace

Ticks login_throttle_remaining(LoginProtocol protocol, const sockaddr_storage& source) {
  if (!has_address(source)) return 0;
  Table& t = tables[protocol];
  Ticks now = ticks_now();
  SourceKey k = key_of(source);
  const Entry* e = find(t, k, now);
  if (!e) return has_room(t, now) || trusted_at(t, k) >= 0 ? 0 : debt(t, now);
  Ticks own = e->until > now ? e->until - now : 0;
  Ticks shared = debt(t, now);
  return own > shared ? own : shared;
}

void login_throttle_failed(LoginProtocol protocol, const sockaddr_storage& source) {
  if (!has_address(source)) return;
  Table& t = tables[protocol];
  Ticks now = ticks_now();
  charge_budget(t, now);
  SourceKey k = key_of(source);
  distrust(t, k);
  Entry* e = find(t, k, now);
  if (e) unlink_order(t, *e);
  else e = take(t, k, now);
  if (!e) return;  // without room the budget alone holds the source back
  append_order(t, *e);
  if (e->failures < kFailureCap) ++e->failures;
  e->last = now;
  e->until = now + delay_after(e->failures);
  if (e->failures >= kThrottleLogFailures && !e->logged) {
    e->logged = true;
    log_source(k, protocol);
  }
}

void login_throttle_passed(LoginProtocol protocol, const sockaddr_storage& source) {
  if (!has_address(source)) return;
  Table& t = tables[protocol];
  SourceKey k = key_of(source);
  Entry* e = find(t, k, ticks_now());
  if (e) remove(t, *e);
  trust(t, k);
}

int login_throttle_seconds(Ticks wait) {
  Ticks seconds = (wait + kTicksPerSecond - 1) / kTicksPerSecond;
  return seconds < 1 ? 1 : static_cast<int>(seconds);
}

void login_throttle_clear() {
  memset(tables, 0, sizeof tables);
}
