// The stub resolver: queries and answer checks on crafted bytes, and the
// resolver against a scripted server on loopback in a namespace of its own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/host_param.h"
#include "core/params.h"
#include "net/own_netns.h"
#include "net/net_fixture.h"
#include "services/address/dns.h"
#include "services/address/dns_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes query_for(const char* name, uint16_t id = 0x1234, uint16_t type = kDnsTypeA) {
  Bytes q(kDnsQueryMax);
  q.resize(dns_build_query(q.data(), q.size(), id, name, type));
  return q;
}

void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v >> 16));
  put16(b, static_cast<uint16_t>(v));
}
// A record with its owner name in wire form.
void record(Bytes& b, const Bytes& owner, uint16_t type, uint32_t ttl, const Bytes& rdata) {
  b.insert(b.end(), owner.begin(), owner.end());
  put16(b, type);
  put16(b, 1);
  put32(b, ttl);
  put16(b, static_cast<uint16_t>(rdata.size()));
  b.insert(b.end(), rdata.begin(), rdata.end());
}
// A record whose owner is a pointer, by default to the question's name
// (offset 12).
void record(Bytes& b, uint16_t type, uint32_t ttl, const Bytes& rdata, uint16_t owner = 0xC00C) {
  record(b, {static_cast<uint8_t>(owner >> 8), static_cast<uint8_t>(owner)}, type, ttl, rdata);
}
// The answer to a query: the header flags and counts, then its question.
Bytes answer_to(const Bytes& q, uint16_t answers, uint16_t flags = 0x8180) {
  Bytes a(q);
  a[2] = static_cast<uint8_t>(flags >> 8);
  a[3] = static_cast<uint8_t>(flags);
  a[7] = static_cast<uint8_t>(answers);
  return a;
}
const Bytes kAddress = {192, 0, 2, 77};

int parse(const Bytes& a, const Bytes& q, const char* name, DnsAnswer* out) {
  return dns_parse_answer(a.data(), static_cast<int>(a.size()), q.data(), static_cast<int>(q.size()), name, out);
}

TEST(DnsWire, QueryCarriesTheNameAsLabelsAndRefusesBadNames) {
  Bytes q = query_for("print.example");
  const Bytes labels = {5, 'p', 'r', 'i', 'n', 't', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1};
  ASSERT_EQ(q.size(), 12 + labels.size());
  EXPECT_EQ(Bytes(q.begin() + 12, q.end()), labels);
  EXPECT_EQ(q[2], 0x01);  // recursion desired
  std::string long_label(64, 'a');
  std::string long_name;
  for (int i = 0; i < 64; ++i) long_name += "abc.";
  long_name += "x";
  for (const std::string& bad : {std::string(), long_label + ".test", long_name, std::string("a..b"),
                                 std::string("trailing.")}) {
    uint8_t out[kDnsQueryMax];
    EXPECT_EQ(dns_build_query(out, sizeof out, 1, bad.c_str(), kDnsTypeA), 0) << bad;
  }
  // AAAA (RFC 3596) is asked the same way; no other type is.
  Bytes q6 = query_for("print.example", 1, kDnsTypeAaaa);
  EXPECT_EQ(Bytes(q6.end() - 4, q6.end()), (Bytes{0, 28, 0, 1}));
  uint8_t out[kDnsQueryMax];
  EXPECT_EQ(dns_build_query(out, sizeof out, 1, "print.example", 16), 0);
}

TEST(DnsWire, AnswersAreCheckedAgainstTheQueryAndTheReceivedLength) {
  const Bytes q = query_for("printer.test");
  Bytes good = answer_to(q, 1);
  record(good, 1, 300, kAddress);
  Bytes cname = answer_to(q, 2);
  record(cname, 5, 60, {5, 'o', 't', 'h', 'e', 'r', 0xC0, 20});
  record(cname, 1, 60, kAddress, 0xC000 | static_cast<uint16_t>(q.size() + 12));
  // CNAME records point with their target at "test" (offset 20) of the question.
  const Bytes to_other = {5, 'o', 't', 'h', 'e', 'r', 0xC0, 20};
  const Bytes to_third = {5, 't', 'h', 'i', 'r', 'd', 0xC0, 20};
  Bytes chain = answer_to(q, 3);
  record(chain, 5, 60, to_other);
  record(chain, {5, 'O', 'T', 'H', 'E', 'R', 0xC0, 20}, 5, 60, to_third);
  record(chain, 1, 60, kAddress, 0xC000 | static_cast<uint16_t>(chain.size() - to_third.size()));
  // A CNAME, then an A record of a name it does not lead to.
  Bytes gap = answer_to(q, 2);
  record(gap, 5, 60, to_other);
  record(gap, 1, 60, kAddress, 0xC000 | 20);
  // printer.test -> other.test -> printer.test -> other.test: no address.
  Bytes loop = answer_to(q, 3);
  record(loop, 5, 60, to_other);
  record(loop, {0xC0, static_cast<uint8_t>(q.size() + 12)}, 5, 60, {0xC0, 12});
  record(loop, 5, 60, to_other);
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    int accepted;
  } cases[] = {
      {"an A record", [&] { return good; }, 1},
      {"a CNAME, then the A record", [&] { return cname; }, 1},
      {"two CNAMEs, the second's owner in capitals, then the A record", [&] { return chain; }, 1},
      {"a CNAME, then another name's A record", [&] { return gap; }, 0},
      {"CNAMEs in a loop", [&] { return loop; }, 0},
      {"another id", [&] { Bytes a = good; a[1] ^= 1; return a; }, 0},
      {"a query, not an answer", [&] { Bytes a = good; a[2] &= 0x7F; return a; }, 0},
      {"NXDOMAIN", [&] { Bytes a = answer_to(q, 1, 0x8183); record(a, 1, 300, kAddress); return a; }, 0},
      {"no answers", [&] { return answer_to(q, 0); }, 0},
      {"another question", [&] { Bytes a = good; a[13] = 'P'; return a; }, 0},
      {"truncated record", [&] { return Bytes(good.begin(), good.end() - 1); }, 0},
      {"shorter than the question", [&] { return Bytes(good.begin(), good.begin() + 20); }, 0},
      {"RDLENGTH past the end", [&] { Bytes a = good; a[a.size() - 5] = 40; return a; }, 0},
      {"A record of 5 bytes", [&] { Bytes a = answer_to(q, 1); record(a, 1, 1, {1, 2, 3, 4, 5}); return a; }, 0},
      {"a CNAME as the last answer", [&] { Bytes a = answer_to(q, 1); record(a, 5, 1, {0}); return a; }, 0},
      {"owner pointing to itself", [&] { Bytes a = answer_to(q, 1); record(a, 1, 1, kAddress,
                                          0xC000 | static_cast<uint16_t>(q.size())); return a; }, 0},
      {"owner pointer past the end", [&] { Bytes a = answer_to(q, 1); record(a, 1, 1, kAddress, 0xFFFF); return a; }, 0},
      {"a TXT record", [&] { Bytes a = answer_to(q, 1); record(a, 16, 1, {1, 'x'}); return a; }, 0},
      {"an AAAA record", [&] { Bytes a = answer_to(q, 1); record(a, 28, 1, Bytes(16, 1)); return a; }, 0},
      // Cut by the server to fit a datagram: the records it holds may be a
      // part only, so even a whole A record among them is not taken.
      {"TC set", [&] { Bytes a = good; a[2] |= 0x02; return a; }, kDnsTruncated},
      {"TC set on NXDOMAIN", [&] { Bytes a = answer_to(q, 0, 0x8383); return a; }, 0},
  };
  for (const Case& c : cases) {
    DnsAnswer out = {};
    EXPECT_EQ(parse(c.make(), q, "printer.test", &out), c.accepted) << c.what;
    if (c.accepted == 1) {
      EXPECT_EQ(Bytes(out.address[0], out.address[0] + 4), kAddress) << c.what;
    }
  }
}

// The answers to an AAAA question: the IPv6 addresses of the name the
// CNAME chain ends at, as many as follow one another, up to the limit.
TEST(DnsWire, AaaaAnswersGiveTheIpv6AddressesOfTheChainsEnd) {
  const Bytes q = query_for("printer.test", 0x1234, kDnsTypeAaaa);
  auto six = [](uint8_t last) {
    Bytes b = {0x20, 0x01, 0x0d, 0xb8};
    b.resize(15, 0);
    b.push_back(last);
    return b;
  };
  auto with = [&](std::initializer_list<uint8_t> lasts, uint32_t ttl = 60) {
    Bytes a = answer_to(q, static_cast<uint16_t>(lasts.size()));
    for (uint8_t last : lasts) record(a, 28, ttl--, six(last));
    return a;
  };
  const Bytes to_other = {5, 'o', 't', 'h', 'e', 'r', 0xC0, 20};
  Bytes cname = answer_to(q, 3);
  record(cname, 5, 60, to_other);
  const uint16_t other = 0xC000 | static_cast<uint16_t>(q.size() + 12);
  record(cname, 28, 60, six(7), other);
  record(cname, {0xC0, static_cast<uint8_t>(q.size() + 12)}, 28, 60, six(8));
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    int accepted;
    std::vector<uint8_t> lasts;  // the addresses taken, by their last byte
  } cases[] = {
      {"one AAAA record", [&] { return with({1}); }, 1, {1}},
      {"two in a row", [&] { return with({1, 2}); }, 1, {1, 2}},
      {"more than a row keeps", [&] { return with({1, 2, 3, 4, 5}); }, 1, {1, 2, 3, 4}},
      {"a CNAME, then two of its target", [&] { return cname; }, 1, {7, 8}},
      {"then another name's", [&] { Bytes a = with({1, 2}); a[7] = 3; record(a, 28, 9, six(3), 0xC000 | 20);
                                    return a; }, 1, {1, 2}},
      {"then a record cut short", [&] { Bytes a = with({1, 2}); a[7] = 3; record(a, 28, 9, six(3));
                                        a.resize(a.size() - 3); return a; }, 1, {1, 2}},
      {"an A record", [&] { Bytes a = answer_to(q, 1); record(a, 1, 60, kAddress); return a; }, 0, {}},
      {"an AAAA record of 4 bytes", [&] { Bytes a = answer_to(q, 1); record(a, 28, 60, kAddress); return a; }, 0, {}},
      {"an AAAA record of 17 bytes", [&] { Bytes a = answer_to(q, 1); Bytes r = six(1); r.push_back(0);
                                           record(a, 28, 60, r); return a; }, 0, {}},
      {"class CH", [&] { Bytes a = with({1}); a[a.size() - 16 - 7] = 3; return a; }, 0, {}},
      {"cut inside the address", [&] { Bytes a = with({1}); a.resize(a.size() - 1); return a; }, 0, {}},
      {"RDLENGTH past the end", [&] { Bytes a = with({1}); a[a.size() - 17] = 17; return a; }, 0, {}},
      {"a CNAME only", [&] { Bytes a = answer_to(q, 1); record(a, 5, 60, to_other); return a; }, 0, {}},
      {"no answers", [&] { return answer_to(q, 0); }, 0, {}},
      {"NXDOMAIN", [&] { Bytes a = with({1}); a[3] = 0x83; return a; }, 0, {}},
      {"answers counted past the message", [&] { Bytes a = with({1}); a[7] = 200; return a; }, 1, {1}},
      {"TC set", [&] { Bytes a = with({1}); a[2] |= 0x02; return a; }, kDnsTruncated, {}},
  };
  for (const Case& c : cases) {
    DnsAnswer out = {};
    ASSERT_EQ(parse(c.make(), q, "printer.test", &out), c.accepted) << c.what;
    if (c.accepted != 1) continue;
    ASSERT_EQ(out.count, static_cast<int>(c.lasts.size())) << c.what;
    for (size_t k = 0; k < c.lasts.size(); ++k) {
      EXPECT_EQ(Bytes(out.address[k], out.address[k] + 16), six(c.lasts[k])) << c.what << " #" << k;
    }
  }
  DnsAnswer out = {};
  ASSERT_EQ(parse(with({1, 2, 3}, 60), q, "printer.test", &out), 1);
  EXPECT_EQ(out.ttl, 58u);  // the shortest of the records taken
}

TEST(DnsWire, OwnerNamesCompareCaseSensitivelyAndTtlsAreCapped) {
  const Bytes q = query_for("Printer");
  Bytes a = answer_to(q, 1);
  record(a, 1, 0xFFFFFFFF, kAddress);
  DnsAnswer out = {};
  ASSERT_EQ(parse(a, q, "Printer", &out), 1);
  EXPECT_EQ(out.ttl, kDnsTtlMax);
  EXPECT_EQ(parse(a, q, "printer", &out), 0);
}

TEST(DnsWire, PointerChainsEndAtTheHopLimit) {
  // Each pointer leads to the one before it; the first leads to a label.
  Bytes m = {1, 'a', 0};
  for (int i = 0; i < kDnsPointerHops + 4; ++i) put16(m, static_cast<uint16_t>(0xC000 | (i == 0 ? 0 : 3 + 2 * (i - 1))));
  char out[kDnsNameBuffer];
  int n = static_cast<int>(m.size());
  EXPECT_EQ(dns_decode_name(m.data(), n, 3 + 2 * (kDnsPointerHops - 1), out), 3 + 2 * kDnsPointerHops);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(dns_decode_name(m.data(), n, 3 + 2 * (kDnsPointerHops + 1), out), -1);
}

// A name in wire form of labels of the given lengths, each of 'x's.
Bytes name_of(std::initializer_list<int> lengths) {
  Bytes b;
  for (int n : lengths) {
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), n, 'x');
  }
  b.push_back(0);
  return b;
}

TEST(DnsWire, DecodedNamesAreCheckedLabelByLabel) {
  struct Case {
    const char* what;
    Bytes message;
    int behind;  // or -1
    size_t text_length;
  } cases[] = {
      {"255 bytes in wire form", name_of({63, 63, 63, 61}), 255, 253},
      {"256 bytes in wire form", name_of({63, 63, 63, 62}), -1, 0},
      {"a label of 64 bytes", name_of({64}), -1, 0},
      {"a reserved label kind", {0x80, 'x', 0}, -1, 0},
      {"a label holding a dot", {3, 'a', '.', 'b', 1, 'c', 0}, 7, 5},
      {"a pointer loop", {0xC0, 2, 0xC0, 0}, -1, 0},
      {"a pointer past the end", {1, 'a', 0xC0, 0x10}, -1, 0},
      {"a label past the end", {5, 'a', 'b'}, -1, 0},
      {"half a pointer", {1, 'a', 0xC0}, -1, 0},
      {"no terminating label", {1, 'a'}, -1, 0},
  };
  for (const Case& c : cases) {
    char out[kDnsNameBuffer];
    EXPECT_EQ(dns_decode_name(c.message.data(), static_cast<int>(c.message.size()), 0, out), c.behind) << c.what;
    if (c.behind >= 0) {
      EXPECT_EQ(strlen(out), c.text_length) << c.what;
    }
  }
}

// A server on 127.0.0.1 (primary) and 127.0.0.2 (secondary) that answers
// from a script, run in each kernel step; over TCP too, where an empty
// answer closes the connection.
struct ScriptedServer {
  int fds[2] = {-1, -1};
  int listeners[2] = {-1, -1};
  int connections[2] = {-1, -1};
  Bytes received[2];
  int queries[2] = {0, 0};
  int tcp_queries[2] = {0, 0};
  std::function<Bytes(int server, const Bytes& query)> answer;
  std::function<Bytes(int server, const Bytes& query)> tcp_answer;
  // Datagrams sent ahead of the answer, from the server's address and port.
  std::function<std::vector<Bytes>(const Bytes& query)> ahead;
  void serve() {
    for (int s = 0; s < 2; ++s) {
      uint8_t buf[512];
      sockaddr_in from = {};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fds[s], buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      ++queries[s];
      Bytes query(buf, buf + n);
      if (ahead) {
        for (const Bytes& d : ahead(query)) sendto(fds[s], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
      Bytes reply = answer(s, query);
      if (!reply.empty()) sendto(fds[s], reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    for (int s = 0; s < 2; ++s) serve_tcp(s);
  }
  // One query per connection: two length bytes, then the message.
  void serve_tcp(int s) {
    if (connections[s] < 0) {
      connections[s] = accept4(listeners[s], nullptr, nullptr, SOCK_NONBLOCK);
      received[s].clear();
      if (connections[s] < 0) return;
    }
    uint8_t buf[512];
    ssize_t n = read(connections[s], buf, sizeof buf);
    if (n > 0) received[s].insert(received[s].end(), buf, buf + n);
    Bytes& r = received[s];
    if (r.size() < 2 || r.size() < 2u + (r[0] << 8 | r[1])) return;
    ++tcp_queries[s];
    Bytes reply = tcp_answer ? tcp_answer(s, Bytes(r.begin() + 2, r.end())) : Bytes();
    if (!reply.empty()) {
      Bytes framed = {static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size())};
      framed.insert(framed.end(), reply.begin(), reply.end());
      EXPECT_EQ(write(connections[s], framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    }
    close(connections[s]);
    connections[s] = -1;
  }
} server;

class Resolver : public NetTest {
protected:
  void SetUp() override {
    if (!in_netns && !(in_netns = enter_own_netns())) GTEST_SKIP() << "no network namespace (needs root)";
    NetTest::SetUp();
    for (int s = 0; s < 2; ++s) {
      server.fds[s] = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in at = {};
      at.sin_family = AF_INET;
      at.sin_port = htons(kDnsPort);
      at.sin_addr.s_addr = htonl(0x7F000001 + s);
      ASSERT_EQ(bind(server.fds[s], reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
      server.listeners[s] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      int on = 1;
      setsockopt(server.listeners[s], SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      ASSERT_EQ(bind(server.listeners[s], reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
      ASSERT_EQ(listen(server.listeners[s], 4), 0);
      server.queries[s] = server.tcp_queries[s] = 0;
    }
    server.ahead = nullptr;
    server.tcp_answer = nullptr;
    step_hook = [] {
      server.serve();
      socket_manager.poll();
    };
    param_values.dns = 1;
    param_values.dns_primary = ipv4(127, 0, 0, 1);
    param_values.dns_secondary = ipv4(127, 0, 0, 2);
    dns_init();
  }
  void TearDown() override {
    if (!in_netns) return;
    NetTest::TearDown();
    for (int& fd : server.fds) close(fd);
    for (int s = 0; s < 2; ++s) {
      close(server.listeners[s]);
      if (server.connections[s] >= 0) close(server.connections[s]);
      server.connections[s] = -1;
    }
    param_values.dns_primary = param_values.dns_secondary = ipv4(0, 0, 0, 0);
    host_set_resolver(nullptr);
    host_set_reverse(nullptr);
  }
  // Resolve name as a task; the address as text, or "" when it failed.
  std::string resolve(const char* name) {
    uint8_t a[4] = {};
    int ok = 0;
    std::function<void()> body = [&] { ok = dns_resolve(name, a); };
    spawn(&body);
    run();
    advance(2 * kDnsReplyTimeout + 2);
    return ok ? ipv4_text(a, 0) : "";
  }
  // The IPv6 addresses of name as text, resolved as a task.
  std::vector<std::string> resolve6(const char* name, int max = kDnsAnswerAddresses) {
    in6_addr a[kDnsAnswerAddresses] = {};
    int n = 0;
    std::function<void()> body = [&] { n = dns_resolve_ipv6(name, a, max); };
    spawn(&body);
    run();
    advance(2 * kDnsReplyTimeout + 2);
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) {
      char text[INET6_ADDRSTRLEN];
      texts.push_back(inet_ntop(AF_INET6, &a[i], text, sizeof text));
    }
    return texts;
  }
  static inline bool in_netns = false;
};

// An A record for every name the server knows, with a TTL of 60 s.
Bytes known(int server_index, const Bytes& q, const std::vector<std::string>& names, uint32_t ttl = 60) {
  std::string name;
  char text[kDnsNameBuffer];
  if (dns_decode_name(q.data(), static_cast<int>(q.size()), 12, text) > 0) name = text;
  for (const std::string& n : names) {
    if (n != name) continue;
    Bytes a = answer_to(q, 1);
    record(a, 1, ttl, {192, 0, 2, static_cast<uint8_t>(10 + server_index)});
    return a;
  }
  return answer_to(q, 0, 0x8183);
}

uint16_t type_of(const Bytes& q) { return static_cast<uint16_t>(q[q.size() - 4] << 8 | q[q.size() - 3]); }

// Two AAAA records for every name the server knows; no records (NODATA)
// for the others.
Bytes known6(int server_index, const Bytes& q, const std::vector<std::string>& names) {
  char text[kDnsNameBuffer];
  Bytes a = answer_to(q, 0);
  if (dns_decode_name(q.data(), static_cast<int>(q.size()), 12, text) < 0) return a;
  for (const std::string& n : names) {
    if (n != text) continue;
    a = answer_to(q, 2);
    for (uint8_t last : {10, 20}) {
      Bytes six = {0x20, 0x01, 0x0d, 0xb8};
      six.resize(15, 0);
      six.push_back(static_cast<uint8_t>(last + server_index));
      record(a, 28, 60, six);
    }
  }
  return a;
}

// The IPv6 question stands beside the IPv4 one: its answer is neither
// cached nor does its failure count against the name's IPv4 address.
TEST_F(Resolver, AaaaQuestionsGiveIpv6AddressesAndLeaveTheIpv4LookupsAlone) {
  server.answer = [](int s, const Bytes& q) {
    return type_of(q) == kDnsTypeAaaa ? known6(s, q, {"dual.test"}) : known(s, q, {"dual.test", "v4only.test"});
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(resolve6("dual.test"), (Texts{"2001:db8::a", "2001:db8::14"}));
  EXPECT_EQ(resolve6("dual.test", 1), (Texts{"2001:db8::a"}));
  EXPECT_EQ(server.queries[0], 2);  // asked each time
  EXPECT_EQ(server.queries[1], 0);
  for (int i = 0; i < kDnsCacheSize; ++i) EXPECT_STRNE(dns_cache()[i].name, "dual.test");
  EXPECT_EQ(resolve("dual.test"), "192.0.2.10");
  // No AAAA anywhere: both servers asked, and the IPv4 address still is.
  EXPECT_TRUE(resolve6("v4only.test").empty());
  EXPECT_EQ(server.queries[1], 1);
  EXPECT_EQ(resolve("v4only.test"), "192.0.2.10");
  // Literals and names while DNS is off never reach a server.
  int asked = server.queries[0] + server.queries[1];
  EXPECT_TRUE(resolve6("10.1.2.3").empty());
  EXPECT_TRUE(resolve6("10.1.2.300").empty());
  param_values.dns = 0;
  EXPECT_TRUE(resolve6("dual.test").empty());
  param_values.dns = 1;
  EXPECT_EQ(server.queries[0] + server.queries[1], asked);
}

TEST_F(Resolver, NamesResolveOnceWithinTheirTtlAndNxdomainMovesToTheSecondary) {
  server.answer = [](int s, const Bytes& q) {
    return s == 0 ? known(s, q, {"printhost.test"}) : known(s, q, {"printhost.test", "second.test", "4th-floor.test"});
  };
  EXPECT_EQ(resolve("printhost.test"), "192.0.2.10");
  EXPECT_EQ(resolve("printhost.test"), "192.0.2.10");
  EXPECT_EQ(server.queries[0], 1);  // the second came from the cache
  EXPECT_EQ(resolve("second.test"), "192.0.2.11");
  EXPECT_EQ(server.queries[1], 1);
  EXPECT_EQ(resolve("nowhere.test"), "");
  EXPECT_EQ(resolve("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(resolve("10.1.2.300"), "");
  EXPECT_EQ(server.queries[0] + server.queries[1], 5);  // literals never reach a server
  EXPECT_EQ(resolve("4th-floor.test"), "192.0.2.11");    // a name may begin with a digit
  EXPECT_EQ(server.queries[0] + server.queries[1], 7);
}

TEST_F(Resolver, BadAnswersAndSilenceFailWithoutAnAddress) {
  server.answer = [](int, const Bytes& q) {
    Bytes a = answer_to(q, 1);
    a[0] ^= 0xFF;  // another id
    record(a, 1, 60, kAddress);
    return a;
  };
  EXPECT_EQ(resolve("printhost.test"), "");
  EXPECT_EQ(server.queries[0], 1);
  EXPECT_EQ(server.queries[1], 1);
  server.answer = [](int, const Bytes&) { return Bytes(); };
  EXPECT_EQ(resolve("printhost.test"), "");
}

// Datagrams that answer no query of ours, even from the server's own
// address and port, are passed over while the answer is awaited.
TEST_F(Resolver, DatagramsOfAnotherIdOrQuestionDoNotEndTheWait) {
  server.answer = [](int s, const Bytes& q) { return known(s, q, {"printhost.test"}); };
  server.ahead = [](const Bytes& q) {
    Bytes other_id = known(0, q, {"printhost.test"});
    other_id[1] ^= 1;
    other_id.back() = 66;
    Bytes other_question = known(0, query_for("printhost.tesu", static_cast<uint16_t>(q[0] << 8 | q[1])), {"printhost.tesu"});
    Bytes not_an_answer = q;
    return std::vector<Bytes>{other_id, other_question, not_an_answer, Bytes(q.begin(), q.begin() + 5)};
  };
  EXPECT_EQ(resolve("printhost.test"), "192.0.2.10");
  EXPECT_EQ(server.queries[1], 0);  // the primary's answer counted
}

// A cut answer (TC) may hold part of the records only: the question goes
// to the same server over TCP, and when that gives nothing, on to the
// next server; the cut answer's own record is never taken.
TEST_F(Resolver, ATruncatedAnswerIsAskedAgainOverTcp) {
  server.answer = [](int s, const Bytes& q) {
    if (s == 1) return known(s, q, {"big.test"});
    Bytes a = answer_to(q, 2, 0x8380);
    record(a, 1, 60, {192, 0, 2, 66});
    return a;
  };
  server.tcp_answer = [](int s, const Bytes& q) { return known(s, q, {"big.test"}); };
  EXPECT_EQ(resolve("big.test"), "192.0.2.10");
  EXPECT_EQ(server.tcp_queries[0], 1);
  EXPECT_EQ(server.queries[1], 0);
  // Cut on the primary, and the connection there closes without an
  // answer: the secondary's.
  server.tcp_answer = nullptr;
  server.answer = [](int s, const Bytes& q) {
    Bytes a = s == 0 ? answer_to(q, 1, 0x8380) : known(s, q, {"moved.test"});
    if (s == 0) record(a, 1, 60, {192, 0, 2, 66});
    return a;
  };
  EXPECT_EQ(resolve("moved.test"), "192.0.2.11");
  EXPECT_EQ(server.tcp_queries[0], 2);
}

// A name that no server gave an address for is not asked again for 30 s:
// each try would wait a second per server.
TEST_F(Resolver, ANameNoServerResolvedIsNotAskedAgainForHalfAMinute) {
  server.answer = [](int, const Bytes&) { return Bytes(); };
  EXPECT_EQ(resolve("quiet.test"), "");
  EXPECT_EQ(server.queries[0] + server.queries[1], 2);
  EXPECT_EQ(resolve("quiet.test"), "");
  EXPECT_EQ(server.queries[0] + server.queries[1], 2);
  advance(30 * kTicksPerSecond);
  server.answer = [](int s, const Bytes& q) { return known(s, q, {"quiet.test"}); };
  EXPECT_EQ(resolve("quiet.test"), "192.0.2.10");
}

TEST_F(Resolver, AZeroTtlAnswersOnceAndTheCacheKeepsEightNames) {
  server.answer = [](int s, const Bytes& q) {
    char text[kDnsNameBuffer];
    dns_decode_name(q.data(), static_cast<int>(q.size()), 12, text);
    return known(s, q, {text}, std::string(text) == "zero.test" ? 0 : 60);
  };
  EXPECT_EQ(resolve("zero.test"), "192.0.2.10");
  EXPECT_EQ(resolve("zero.test"), "192.0.2.10");
  EXPECT_EQ(server.queries[0], 2);
  std::vector<std::string> names;
  for (int i = 0; i < kDnsCacheSize + 1; ++i) names.push_back("host" + std::to_string(i) + ".test");
  for (const std::string& n : names) resolve(n.c_str());
  int cached = 0;
  for (int i = 0; i < kDnsCacheSize; ++i) cached += std::string(dns_cache()[i].name).rfind("host", 0) == 0;
  EXPECT_EQ(cached, kDnsCacheSize);
  const char* name = nullptr;
  const uint8_t address[4] = {192, 0, 2, 10};
  ASSERT_EQ(dns_cache_reverse(address, &name), 1);
  EXPECT_EQ(std::string(name).rfind("host", 0), 0u);
}

TEST_F(Resolver, TheCacheTableEscapesNames) {
  server.answer = [](int s, const Bytes& q) {
    char text[kDnsNameBuffer];
    dns_decode_name(q.data(), static_cast<int>(q.size()), 12, text);
    return known(s, q, {text});
  };
  EXPECT_EQ(resolve("<b>.test"), "192.0.2.10");
  char html[4096];
  dns_info_html(html, sizeof html, 2);
  EXPECT_NE(std::string(html).find("&lt;b&gt;.test"), std::string::npos);
  EXPECT_EQ(std::string(html).find("<b>"), std::string::npos);
  dns_info_html(html, sizeof html, 1);
  std::string text(html);
  EXPECT_NE(text.find("000.000.000.000"), std::string::npos);  // an unused slot
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 4 + kDnsCacheSize);
}

}  // namespace
