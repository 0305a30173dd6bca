// The stub resolver and its cache of eight names.
#include "services/address/dns.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "core/host_param.h"
#include "core/html.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/random.h"
#include "core/textbuf.h"
#include "net/socket.h"
#include "services/address/dns_wire.h"

namespace {

DnsCacheEntry cache[kDnsCacheSize];
constexpr int kMaxServers = 2;
// A name that no server gave an address for is not asked again for a
// while: each try waits up to a second per server, and a caller that asks
// often (the SNMP agent, for a host variable any manager reads) would wait
// each time.
constexpr int kFailedNames = 4;
constexpr Ticks kFailedHold = 30 * kTicksPerSecond;
DnsCacheEntry failed[kFailedNames];
constexpr int kInfoWidths[] = {50, 100, 100, 100, 0};
constexpr int kTextRuleWidth = 63;

uint32_t ipv4_of(const Ipv4Addr& a) {
  uint32_t v;
  memcpy(&v, a.b, sizeof v);
  return v;
}

// Query ids are random, so a blind answer has to guess them.
uint16_t next_query_id() {
  return static_cast<uint16_t>(random_u32());
}

// The servers in the order they are asked: primary with the secondary as
// fallback, else the secondary, else the gateway.
int pick_servers(uint32_t* servers) {
  uint32_t primary = ipv4_of(param_values.dns_primary), secondary = ipv4_of(param_values.dns_secondary);
  int n = 0;
  if (primary) servers[n++] = primary;
  if (secondary) servers[n++] = secondary;
  if (n == 0 && ipv4_of(param_values.ip_gate)) servers[n++] = ipv4_of(param_values.ip_gate);
  return n;
}

void cache_store(const char* name, const uint8_t* address, uint32_t ttl) {
  DnsCacheEntry* slot = nullptr;
  for (DnsCacheEntry& e : cache) {
    if (e.expiry && strcmp(e.name, name) == 0) slot = &e;
  }
  for (int i = 0; !slot && i < kDnsCacheSize; ++i) {
    if (cache[i].expiry == 0) slot = &cache[i];
  }
  if (!slot) {
    slot = &cache[0];
    for (DnsCacheEntry& e : cache) {
      if (e.expiry < slot->expiry) slot = &e;
    }
  }
  snprintf(slot->name, sizeof slot->name, "%s", name);
  memcpy(slot->address, address, 4);
  // At least one tick later than now, so a used slot never reads as free.
  slot->expiry = ticks_now() + static_cast<Ticks>(ttl) * kTicksPerSecond + (ttl ? 0 : 1);
}

const DnsCacheEntry* find_in(const DnsCacheEntry* entries, int count, const char* name) {
  for (int i = 0; i < count; ++i) {
    const DnsCacheEntry& e = entries[i];
    if (e.expiry && e.expiry > ticks_now() && strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

const DnsCacheEntry* cache_find(const char* name) { return find_in(cache, kDnsCacheSize, name); }

// Remembered in the slot that ends first.
void remember_failed(const char* name) {
  DnsCacheEntry* slot = &failed[0];
  for (DnsCacheEntry& e : failed) {
    if (e.expiry < slot->expiry) slot = &e;
  }
  snprintf(slot->name, sizeof slot->name, "%s", name);
  slot->expiry = ticks_now() + kFailedHold;
}

// What asking one server over UDP gave: its answer (1), none (0), a cut
// answer to ask again over TCP (kDnsTruncated), or a failed connect, which
// ends the lookup.
constexpr int kAskStop = -2;
// Over TCP each message goes behind its length in two bytes.
constexpr int kTcpLengthSize = 2;
constexpr int kTcpAnswerMax = 65535;

sockaddr_in server_address(uint32_t server) {
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(kDnsPort);
  peer.sin_addr.s_addr = server;
  return peer;
}

int ask_server(Socket* s, uint32_t server, const uint8_t* query, int query_length, const char* name,
               DnsAnswer* answer) {
  sockaddr_in peer = server_address(server);
  s->set_peer_addr(reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  if (!s->connect(0)) return kAskStop;
  if (s->write(query, query_length, 1) != query_length) return 0;
  // A datagram of another id or question (forged, or late for an earlier
  // query) is dropped and the wait goes on: it must not end the lookup.
  Ticks deadline = ticks_now() + kDnsReplyTimeout;
  for (Ticks left = kDnsReplyTimeout; left > 0; left = deadline - ticks_now()) {
    IoBuffer reply;
    int n = s->recvfrom(&reply, left, nullptr);
    if (n <= 0) return 0;
    int ours = dns_answers_query(reply.cursor, n, query, query_length);
    int verdict = ours ? dns_parse_answer(reply.cursor, n, query, query_length, name, answer) : 0;
    reply.release();
    if (ours) return verdict;
  }
  return 0;
}

// Read into message (room for size bytes) until it holds at least want
// bytes: false on the peer's end, an error or the deadline.
bool read_until(Socket* s, uint8_t* message, int size, int* have, int want, Ticks deadline) {
  while (*have < want) {
    Ticks left = deadline - ticks_now();
    if (left <= 0) return false;
    IoBuffer chunk;
    int n = s->receive(&chunk, left, nullptr);
    if (n <= 0) return false;
    int take = n < size - *have ? n : size - *have;
    memcpy(message + *have, chunk.cursor, take);
    *have += take;
    chunk.release();
  }
  return true;
}

// The query with its length in two bytes in front, over a connection made
// within the deadline.
bool send_framed(Socket* s, const uint8_t* query, int query_length, Ticks deadline) {
  uint8_t framed[kTcpLengthSize + kDnsQueryMax];
  put_be16(framed, static_cast<uint16_t>(query_length));
  memcpy(framed + kTcpLengthSize, query, query_length);
  int n = kTcpLengthSize + query_length;
  if (!s->connect(deadline - ticks_now())) return false;
  Ticks left = deadline - ticks_now();
  return left > 0 && s->write(framed, n, 0, left) == n;
}

// The same question over TCP, where the whole answer fits: each message
// goes with its length in two bytes in front (RFC 7766), within one more
// reply time.
int ask_over_tcp(uint32_t server, const uint8_t* query, int query_length, const char* name, DnsAnswer* answer) {
  Socket* s = task_socket_open(AF_INET, SOCK_STREAM);
  if (!s) return 0;
  s->port = kDnsPort;
  sockaddr_in peer = server_address(server);
  s->set_peer_addr(reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  Ticks deadline = ticks_now() + kDnsReplyTimeout;
  // The answer is held on the heap: the caller's task stack may be small.
  constexpr int kSize = kTcpLengthSize + kTcpAnswerMax;
  auto* message = new (std::nothrow) uint8_t[kSize];
  int result = 0, have = 0;
  if (message && send_framed(s, query, query_length, deadline) &&
      read_until(s, message, kSize, &have, kTcpLengthSize, deadline)) {
    int length = get_be16(message);
    // A cut answer even over TCP is no answer.
    if (read_until(s, message, kSize, &have, kTcpLengthSize + length, deadline)) {
      result = dns_parse_answer(message + kTcpLengthSize, length, query, query_length, name, answer) == 1;
    }
  }
  delete[] message;
  socket_free(s);
  return result;
}

Socket* query_socket() {
  Socket* s = task_socket_open(AF_INET, SOCK_DGRAM);
  if (s) s->port = kDnsPort;
  return s;
}

// One question for the record of type to the configured servers in turn
// (inside a task only): 1 with the answer, 0 when no server gave one, or
// kNotAsked when none could be asked.
constexpr int kNotAsked = -1;

int exchange(const char* name, uint16_t type, DnsAnswer* answer) {
  if (task_self() < 0) return kNotAsked;
  uint8_t query[kDnsQueryMax];
  int query_length = dns_build_query(query, sizeof query, next_query_id(), name, type);
  if (query_length == 0) return kNotAsked;
  uint32_t servers[kMaxServers];
  int count = pick_servers(servers);
  if (count == 0) return kNotAsked;
  Socket* s = query_socket();
  if (!s) return kNotAsked;
  int result = 0;
  for (int i = 0; i < count && result == 0; ++i) {
    result = ask_server(s, servers[i], query, query_length, name, answer);
    if (result == kDnsTruncated) result = ask_over_tcp(servers[i], query, query_length, name, answer);
  }
  socket_free(s);
  return result == 1 ? 1 : 0;
}

int remaining_seconds(const DnsCacheEntry& e) {
  Ticks left = e.expiry - ticks_now();
  return left > 0 ? static_cast<int>((left + kTicksPerSecond - 1) / kTicksPerSecond) : 0;
}

}  // namespace

const DnsCacheEntry* dns_cache() { return cache; }

void dns_init() {
  memset(cache, 0, sizeof cache);
  memset(failed, 0, sizeof failed);
  host_set_resolver(dns_resolve);
  host_set_resolver6(dns_resolve_ipv6);
  host_set_reverse(dns_cache_reverse);
}

int dns_resolve(const char* name, uint8_t* address) {
  if (!name || !name[0]) return 0;
  if (host_is_ipv4_literal(name)) return host_resolve_dotted(name, address);
  if (!param_values.dns) return 0;
  if (const DnsCacheEntry* e = cache_find(name)) {
    memcpy(address, e->address, 4);
    return 1;
  }
  if (find_in(failed, kFailedNames, name)) return 0;
  return dns_query(name, address);
}

int dns_query(const char* name, uint8_t* address) {
  DnsAnswer answer;
  int result = exchange(name, kDnsTypeA, &answer);
  if (result == 0) remember_failed(name);
  if (result != 1) return 0;
  memcpy(address, answer.address[0], 4);
  cache_store(name, answer.address[0], answer.ttl);
  return 1;
}

int dns_resolve_ipv6(const char* name, in6_addr* addresses, int max) {
  if (!name || !name[0] || host_is_ipv4_literal(name) || !param_values.dns || max < 1) return 0;
  DnsAnswer answer;
  if (exchange(name, kDnsTypeAaaa, &answer) != 1) return 0;
  int n = answer.count < max ? answer.count : max;
  for (int i = 0; i < n; ++i) memcpy(&addresses[i], answer.address[i], sizeof addresses[i]);
  return n;
}

int dns_cache_reverse(const uint8_t* address, const char** name) {
  static constexpr uint8_t kNone[4] = {};
  if (memcmp(address, kNone, 4) == 0 || !param_values.dns) return 0;
  for (const DnsCacheEntry& e : cache) {
    if (e.expiry && e.expiry > ticks_now() && memcmp(e.address, address, 4) == 0) {
      *name = e.name;
      return 1;
    }
  }
  return 0;
}

int dns_info_html(char* buffer, size_t size, int mode) {
  TextBuf out(buffer, size);
  if (mode == 2) {
    out.printf("<HR><H3>%s</H3>\n%s", "DNS Cache", "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    html_table_head(out, kInfoWidths);
    out.printf("<TR ALIGN=LEFT><TH>#<TH>%-32s<TH>%s<TH>%s\n", "name", "IP address", "ttl (secs)");
    for (int i = 0; i < kDnsCacheSize; ++i) {
      out.printf("<TR><TD>%d<TD>", i);
      page_put_html(out, cache[i].name);
      out.printf("<TD>%s<TD>%d\n", ipv4_text(cache[i].address, 1), remaining_seconds(cache[i]));
    }
    out.puts("</tbody></TABLE>\n");
    return static_cast<int>(out.length());
  }
  out.printf("%.*s\n", kTextRuleWidth, "---------------------------------------------------------------");
  out.printf("DNS Cache\n\n#   name%*c   IP Address        ttl (secs)\n\n", 28, ' ');
  for (int i = 0; i < kDnsCacheSize; ++i) {
    out.printf("%d   %-32s   %s   %d\n", i, cache[i].name, ipv4_text(cache[i].address, 1), remaining_seconds(cache[i]));
  }
  return static_cast<int>(out.length());
}
