// The allowed-hosts filter: pattern forms, the per-connection check, and
// the kernel rules (read back with iptables-legacy in a network namespace
// of the test's own).
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_param.h"
#include "core/params.h"
#include "net/ipfilter.h"
#include "net_fixture.h"
#include "own_netns.h"

namespace {

// Checks the filter at four depths: parsing a pattern, judging a peer, judging a settings change
// before it is saved, and writing the kernel rules. The tests meet in one shared table,
// param_values.ip: rows() fills it, ipfilter_resolve_row() adds the addresses of a named row
// through a fake resolver, and allowed() or chain() shows the outcome. Table and resolvers outlive
// a test, so tests that read the table fill it first, and resolvers are set back to null after
// use.
uint32_t ip(const char* text) {
  in_addr a;
  // The address stays in network byte order, the form in which p.address and p.mask are compared.
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// Sets the whole table, not just the rows given: the list is padded with empty patterns up to
// kAllowedHosts, so nothing an earlier test wrote stays in force.
void rows(std::vector<const char*> patterns) {
  patterns.resize(kAllowedHosts, "");
  for (int i = 0; i < kAllowedHosts; ++i) {
    param_values.ip[i].sender = patterns[static_cast<size_t>(i)];
    // Drops the IPv4 address an earlier test may have resolved into this row, so a host name
    // starts out unresolved.
    memset(param_values.ip[i].address.b, 0, 4);
  }
}

TEST(AllowedHostPattern, Forms) {
  struct Case {
    const char* pattern;
    HostPatternKind kind;
    const char* address;
    const char* mask;
  };
  const Case cases[] = {
      {"", kPatternEmpty, "0.0.0.0", "255.255.255.255"},
      {"*", kPatternAny, "0.0.0.0", "0.0.0.0"},
      {"*anything", kPatternAny, "0.0.0.0", "0.0.0.0"},
      {"192.168.1.5", kPatternAddress, "192.168.1.5", "255.255.255.255"},
      {"192.168.1.*", kPatternAddress, "192.168.1.0", "255.255.255.0"},
      {"172.16.*", kPatternAddress, "172.16.0.0", "255.255.0.0"},
      {"10.*", kPatternAddress, "10.0.0.0", "255.0.0.0"},
      {"192.168.*.*", kPatternAddress, "192.168.0.0", "255.255.0.0"},
      {"10.*.*.*", kPatternAddress, "10.0.0.0", "255.0.0.0"},
      {"10.*.*", kPatternAddress, "10.0.0.0", "255.0.0.0"},
      {"printer.example", kPatternName, "0.0.0.0", "255.255.255.255"},
      {"4th-floor.example", kPatternName, "0.0.0.0", "255.255.255.255"},
      {"3com", kPatternName, "0.0.0.0", "255.255.255.255"},
      {"1-2.example", kPatternName, "0.0.0.0", "255.255.255.255"},
      {"1.2.3", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1.2.3.4x", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1.2.3.4.5", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"256.1.1.1", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"0001.2.3.4", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1..2.3", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1.2.*.4", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1.2.3.*x", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1.2.3.*.*", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1.*.3.*", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1.2.**", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
      {"1.2.3.4/24", kPatternInvalid, "0.0.0.0", "255.255.255.255"},
  };
  for (const Case& c : cases) {
    HostPattern p = ipfilter_parse(c.pattern);
    EXPECT_EQ(p.kind, c.kind) << c.pattern;
    EXPECT_EQ(p.address, ip(c.address)) << c.pattern;
    EXPECT_EQ(p.mask, ip(c.mask)) << c.pattern;
  }
}

// IPv6 rows: an address, or a network by its prefix length (host bits
// cleared); anything else with a colon names nobody.
TEST(AllowedHostPattern, Ipv6Forms) {
  struct Case {
    const char* pattern;
    HostPatternKind kind;
    const char* network;
    int prefix;
  };
  // The /41 row cuts inside a group: 32 bits cover 2001:db8, and the 9 bits left keep only the top
  // of 00ff, which is 0080. So 2001:db8:ff:: becomes 2001:db8:80::. The refused rows include a
  // prefix above 128, an empty and a negative one, a zone suffix and brackets.
  const Case cases[] = {
      {"2001:db8::5", kPatternAddress6, "2001:db8::5", 128},
      {"2001:DB8:0:0::5", kPatternAddress6, "2001:db8::5", 128},
      {"2001:db8:1:2::/64", kPatternAddress6, "2001:db8:1:2::", 64},
      {"2001:db8:1:2:3:4:5:6/64", kPatternAddress6, "2001:db8:1:2::", 64},
      {"2001:db8:ff::/41", kPatternAddress6, "2001:db8:80::", 41},
      {"fd00::1/128", kPatternAddress6, "fd00::1", 128},
      {"::ffff:192.0.2.1", kPatternAddress6, "::ffff:192.0.2.1", 128},
      {"::/0", kPatternAddress6, "::", 0},
      {"2001:db8::/129", kPatternInvalid, "::", 0},
      {"2001:db8::/", kPatternInvalid, "::", 0},
      {"2001:db8::/-1", kPatternInvalid, "::", 0},
      {"2001:db8::/64x", kPatternInvalid, "::", 0},
      {"2001:db8::g", kPatternInvalid, "::", 0},
      {"fe80::1%eth0", kPatternInvalid, "::", 0},
      {"[2001:db8::5]", kPatternInvalid, "::", 0},
      {"2001:db8:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16", kPatternInvalid, "::", 0},
  };
  for (const Case& c : cases) {
    HostPattern p = ipfilter_parse(c.pattern);
    EXPECT_EQ(p.kind, c.kind) << c.pattern;
    // Network and prefix are compared for parsed addresses only; the "::" and 0 in the refused
    // rows are fillers that nothing reads.
    if (c.kind != kPatternAddress6) continue;
    in6_addr want;
    // Guards the table's own text: after a failed conversion, want would hold no defined value to
    // compare with.
    ASSERT_EQ(inet_pton(AF_INET6, c.network, &want), 1) << c.network;
    EXPECT_EQ(memcmp(&p.address6, &want, sizeof want), 0) << c.pattern;
    EXPECT_EQ(p.prefix6, c.prefix) << c.pattern;
  }
}

sockaddr_storage peer(const char* text) {
  sockaddr_storage s = {};
  auto* sin = reinterpret_cast<sockaddr_in*>(&s);
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&s);
  if (inet_pton(AF_INET, text, &sin->sin_addr) == 1) {
    sin->sin_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text, &sin6->sin6_addr), 1) << text;
    sin6->sin6_family = AF_INET6;
  }
  return s;
}

// Judges the peer by the table as it stands at the call; no kernel rules need to be built or
// installed first.
bool allowed(const char* text) {
  sockaddr_storage s = peer(text);
  return ipfilter_peer_allowed(reinterpret_cast<sockaddr*>(&s));
}

TEST(AllowedHostPeer, StarRowAllowsEveryoneWhereverItStands) {
  rows({"*"});
  EXPECT_TRUE(allowed("203.0.113.9"));
  EXPECT_TRUE(allowed("2001:db8::9"));
  // The star stands behind an address and an empty row, so a search that stopped at either would
  // miss it. One star makes the whole list inactive, whatever the other rows say.
  rows({"192.0.2.1", "", "*"});
  EXPECT_FALSE(ipfilter_list_active());
  EXPECT_TRUE(allowed("203.0.113.9"));
}

TEST(AllowedHostPeer, ListAllowsOnlyItsIpv4Hosts) {
  rows({"192.0.2.1", "10.1.*"});
  struct Case {
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"192.0.2.1", true},          {"192.0.2.2", false},      {"10.1.200.3", true},
      {"10.2.0.1", false},          {"::ffff:192.0.2.1", true}, {"::ffff:192.0.2.2", false},
      {"::192.0.2.1", false},       {"2001:db8::1", false},    {"::", false},
      {"127.0.0.1", true},          {"::1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.peer), c.allowed) << c.peer;
}

TEST(AllowedHostPeer, UnresolvedNamesEmptyAndMalformedRowsMatchNobody) {
  rows({"printer.example"});
  EXPECT_FALSE(allowed("0.0.0.0"));
  EXPECT_FALSE(allowed("2001:db8::1"));
  rows({"1.2.3"});
  EXPECT_FALSE(allowed("0.0.0.0"));
  EXPECT_FALSE(allowed("203.0.113.9"));
  rows({});
  // A table of empty rows is still an active list, one that admits no outside host; only a star
  // turns the filter off.
  EXPECT_TRUE(ipfilter_list_active());
  EXPECT_FALSE(allowed("203.0.113.9"));
}

// Stands in for the IPv4 lookup: writes four bytes in network order and returns 1 for the one name
// it knows, and returns 0 without touching the buffer for others.
int resolve_example_v4(const char* name, uint8_t* address) {
  if (strcmp(name, "printer.example") != 0) return 0;
  const uint8_t a[4] = {198, 51, 100, 50};
  memcpy(address, a, 4);
  return 1;
}

// Knows only the name that begins with a digit, so an address in the row proves that its text
// reached the resolver as a name.
int resolve_floor(const char* name, uint8_t* address) {
  if (strcmp(name, "4th-floor.example") != 0) return 0;
  const uint8_t a[4] = {192, 0, 2, 60};
  memcpy(address, a, 4);
  return 1;
}

// A host name may begin with a digit: resolved, it lets its host in, over
// IPv4 and through a dual-stack listener alike.
TEST(AllowedHostPeer, ANameBeginningWithADigitLetsItsHostIn) {
  rows({"4th-floor.example"});
  host_set_resolver(resolve_floor);
  // Must follow both rows(), which zeroes the address, and the setting of the resolver. The row
  // keeps what it learned, so the resolver can go before the peers are checked.
  ipfilter_resolve_row(0);
  host_set_resolver(nullptr);
  EXPECT_TRUE(allowed("192.0.2.60"));
  EXPECT_TRUE(allowed("::ffff:192.0.2.60"));
  EXPECT_FALSE(allowed("192.0.2.61"));
}

in6_addr ip6(const char* text) {
  in6_addr a;
  inet_pton(AF_INET6, text, &a);
  return a;
}

// Has five addresses to offer but writes no more than max and returns the number written. The
// fifth, 2001:db8::53, is there to be left out by a row that holds four.
int resolve_printer6(const char* name, in6_addr* addresses, int max) {
  if (strcmp(name, "printer.example") != 0) return 0;
  const char* texts[] = {"2001:db8::50", "fd00::50", "2001:db8::51", "2001:db8::52", "2001:db8::53"};
  int n = 0;
  for (const char* t : texts) {
    if (n < max) addresses[n++] = ip6(t);
  }
  return n;
}

// Stands for a name that no longer has any IPv6 address.
int resolve_none6(const char*, in6_addr*, int) { return 0; }

// A named host lets in its native IPv6 addresses as well as its IPv4 one;
// an address row lets in no IPv6 host. A row keeps its first four IPv6
// addresses and forgets them when its name no longer has any.
TEST(AllowedHostPeer, ANameLetsItsHostInOverIpv4AndIpv6) {
  rows({"192.0.2.*", "printer.example"});
  host_set_resolver(resolve_example_v4);
  host_set_resolver6(resolve_printer6);
  // Rows are counted from 0 here, so 1 is "printer.example".
  ipfilter_resolve_row(1);
  struct Case {
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"198.51.100.50", true},  {"::ffff:198.51.100.50", true}, {"2001:db8::50", true},
      {"fd00::50", true},       {"2001:db8::52", true},         {"2001:db8::53", false},
      {"2001:db8::5", false},   {"::ffff:192.0.2.7", true},     {"::192.0.2.7", false},
      {"::", false},            {"fe80::50", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.peer), c.allowed) << c.peer;
  host_set_resolver6(resolve_none6);
  // Resolving again replaces the IPv6 addresses with none, while the IPv4 one stays because its
  // resolver still answers.
  ipfilter_resolve_row(1);
  EXPECT_FALSE(allowed("2001:db8::50"));
  EXPECT_TRUE(allowed("198.51.100.50"));
  host_set_resolver(nullptr);
  host_set_resolver6(nullptr);
}

// An IPv6 row lets in its address, or every address of its network (a
// host's temporary addresses too); it lets in no IPv4 peer.
TEST(AllowedHostPeer, AnIpv6RowLetsInItsAddressOrNetwork) {
  rows({"2001:db8:1:2::/64", "fd00::7"});
  struct Case {
    const char* peer;
    bool allowed;
  };
  // 2001:db8:1:3::1 differs in the fourth group, inside the 64 bits compared; the long address
  // differs only behind them and is let in. fd00::7 has no prefix length and so stands for a
  // single host.
  const Case cases[] = {
      {"2001:db8:1:2::1", true}, {"2001:db8:1:2:a8b1:3ff:fe4c:9", true}, {"2001:db8:1:3::1", false},
      {"fd00::7", true},         {"fd00::8", false},                    {"192.0.2.7", false},
      {"::ffff:192.0.2.7", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.peer), c.allowed) << c.peer;
  rows({});
}

// The check before a change is saved: would the list it leaves let this
// peer in once in force? Here every row is named; the saved ones play no
// part.
bool change_shuts_out(std::vector<const char*> list, const char* text) {
  // Empty rows are noted as well: a row left unnamed would keep its saved value and could let the
  // peer in by itself.
  list.resize(kAllowedHosts, "");
  SenderListChange change;
  char name[16];
  for (int i = 0; i < kAllowedHosts; ++i) {
    // Parameter names count from 1, table rows from 0: row 0 is "ip1_sender".
    snprintf(name, sizeof name, "ip%d_sender", i + 1);
    change.note(name, list[static_cast<size_t>(i)]);
  }
  sockaddr_storage s = peer(text);
  return change.shuts_out(reinterpret_cast<sockaddr*>(&s));
}

TEST(AllowedHostChange, AListAdmitsItsHostsAnyoneWithAStarAndIpPeersWithAName) {
  rows({"192.0.2.1"});
  struct Case {
    std::vector<const char*> list;
    const char* peer;
    bool admits;
  };
  const Case cases[] = {
      {{"", "192.0.2.7"}, "192.0.2.1", false},
      {{"", "192.0.2.7"}, "192.0.2.7", true},
      {{"10.1.*", "192.0.2.*"}, "192.0.2.1", true},
      {{"10.1.*"}, "::ffff:192.0.2.1", false},
      {{"192.0.2.7", "", "", "", "", "", "", "*"}, "203.0.113.9", true},
      {{"192.0.2.7"}, "2001:db8::1", false},
      {{"*"}, "2001:db8::1", true},
      {{"192.0.2.7"}, "127.0.0.1", true},
      {{}, "::1", true},
      {{}, "192.0.2.1", false},
      {{"1.2.3"}, "192.0.2.1", false},
      {{"admin.example"}, "192.0.2.1", true},
      {{"admin.example"}, "2001:db8::1", true},
      {{"admin.example"}, "fe80::1", true},
      {{"2001:db8:1:2::/64"}, "2001:db8:1:2::99", true},
      {{"2001:db8:1:2::/64"}, "2001:db8:1:3::99", false},
      {{"2001:db8:1:2::/64"}, "192.0.2.1", false},
  };
  for (const Case& c : cases) {
    // The table says who is admitted, the function who is shut out, hence the negation. An empty
    // list has no first element to print.
    EXPECT_EQ(!change_shuts_out(c.list, c.peer), c.admits) << c.peer << " by " << (c.list.empty() ? "" : c.list[0]);
  }
}

// Rows a change does not name keep the value the next start takes; a row
// is named by any name of it; a value the row refuses leaves it as it was;
// a change that names no row shuts nobody out.
TEST(AllowedHostChange, RowsNotNamedKeepTheirValuesAndAliasesCount) {
  // Longer than a row accepts. It is a named string because the case below keeps only a pointer
  // into it.
  const std::string too_long(300, '1');
  struct Case {
    const char* name;
    const char* value;
    bool shuts_out;
  };
  const Case cases[] = {
      {"ip2_sender", "10.0.0.1", false},   // row 1 still lets 192.0.2.1 in
      {"ip1_sender", "10.0.0.1", true},
      {"ip9_sender", "10.0.0.1", true},    // the ninth member is the first
      {"ip1_sender", too_long.c_str(), false},
      {"sys_contact", "x", false},
  };
  for (const Case& c : cases) {
    // Each case starts from the same saved row and a fresh change, because notes add up within one
    // SenderListChange.
    rows({"192.0.2.1"});
    SenderListChange change;
    change.note(c.name, c.value);
    sockaddr_storage s = peer("192.0.2.1");
    EXPECT_EQ(change.shuts_out(reinterpret_cast<sockaddr*>(&s)), c.shuts_out) << c.name << "=" << c.value;
  }
  rows({});
  // The saved table is empty here and would refuse this peer by itself; a change that names no row
  // is still not blamed for it.
  SenderListChange untouched;
  sockaddr_storage s = peer("192.0.2.1");
  EXPECT_FALSE(untouched.shuts_out(reinterpret_cast<sockaddr*>(&s)));
}

// The rules of a chain as iptables-legacy prints them, without the policy.
std::vector<std::string> chain(const char* program) {
  std::string command = std::string(program) + " -S INPUT 2>/dev/null";
  FILE* f = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  if (!f) return lines;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // The -S listing also has the chain's policy in a "-P" line; only appended rules are kept, in
    // their order in the chain.
    if (s.rfind("-A ", 0) == 0) lines.push_back(s);
  }
  pclose(f);
  return lines;
}

// Gives the printer another address than resolve_example_v4 does, one that no address row of the
// kernel test covers.
int resolve_example(const char* name, uint8_t* address) {
  if (strcmp(name, "printer.example") != 0) return 0;
  const uint8_t a[4] = {192, 0, 2, 50};
  memcpy(address, a, 4);
  return 1;
}

// Installs real kernel rules, so each test first moves into a network namespace of its own, and
// the rules of the machine running the tests stay as they are. Without the rights for that the
// test is skipped, not failed.
class AllowedHostRules : public NetTest {
protected:
  void SetUp() override {
    NetTest::SetUp();
    if (!enter_own_netns()) GTEST_SKIP() << "no network namespace (needs root)";
  }
  void TearDown() override {
    // The resolvers are global; resetting them here also covers a test that ends early.
    host_set_resolver(nullptr);
    host_set_resolver6(nullptr);
    NetTest::TearDown();
  }
};

TEST_F(AllowedHostRules, ListGoesIntoTheKernelAndANameFollowsOnceResolved) {
  rows({"192.0.2.1", "10.1.*", "printer.example", "1.2.3", "2001:db8:1:2::/64"});
  ipfilter_rows_build();
  run();  // the name does not resolve yet
  ipfilter_install();
  // Order decides: loopback first, the rows in table order, the drop last. The drop matches only
  // TCP segments with SYN set and FIN, RST and ACK clear, that is, new connections; other traffic
  // falls through to the policy. The unresolved name and "1.2.3" leave no rule, and the IPv6 row
  // shows up only in the other family's chain.
  const std::vector<std::string> want = {
      "-A INPUT -i lo -j ACCEPT",
      "-A INPUT -s 192.0.2.1/32 -j ACCEPT",
      "-A INPUT -s 10.1.0.0/16 -j ACCEPT",
      "-A INPUT -p tcp -m tcp --tcp-flags FIN,SYN,RST,ACK SYN -j DROP",
  };
  EXPECT_EQ(chain("iptables-legacy"), want);
  const std::vector<std::string> want6 = {
      "-A INPUT -i lo -j ACCEPT",
      "-A INPUT -s 2001:db8:1:2::/64 -j ACCEPT",
      "-A INPUT -p tcp -m tcp --tcp-flags FIN,SYN,RST,ACK SYN -j DROP",
  };
  EXPECT_EQ(chain("ip6tables-legacy"), want6);

  host_set_resolver(resolve_example);
  host_set_resolver6(resolve_printer6);
  // Index 2 is "printer.example". Resolving a row after the installation changes the installed
  // chains at once, with no second ipfilter_install().
  ipfilter_resolve_row(2);
  std::vector<std::string> resolved = want;
  // Three rules stand before it: loopback and the two address rows. The name keeps its row's
  // place; behind the drop its rule would never see a new connection.
  resolved.insert(resolved.begin() + 3, "-A INPUT -s 192.0.2.50/32 -j ACCEPT");
  EXPECT_EQ(chain("iptables-legacy"), resolved);
  EXPECT_TRUE(allowed("192.0.2.50"));
  // Four of the five addresses offered get a rule, matching what the peer check admits. They
  // precede the /64 network because the name is row 2 and the network row 4.
  const std::vector<std::string> resolved6 = {
      "-A INPUT -i lo -j ACCEPT",
      "-A INPUT -s 2001:db8::50/128 -j ACCEPT",
      "-A INPUT -s fd00::50/128 -j ACCEPT",
      "-A INPUT -s 2001:db8::51/128 -j ACCEPT",
      "-A INPUT -s 2001:db8::52/128 -j ACCEPT",
      "-A INPUT -s 2001:db8:1:2::/64 -j ACCEPT",
      "-A INPUT -p tcp -m tcp --tcp-flags FIN,SYN,RST,ACK SYN -j DROP",
  };
  EXPECT_EQ(chain("ip6tables-legacy"), resolved6);
  EXPECT_TRUE(allowed("fd00::50"));

  ipfilter_remove();
  EXPECT_TRUE(chain("iptables-legacy").empty());
  EXPECT_TRUE(chain("ip6tables-legacy").empty());
}

TEST_F(AllowedHostRules, FactorySettingInstallsNothing) {
  // The star leaves both chains empty although the second row is a valid address, just as it makes
  // the list inactive in the peer check.
  rows({"*", "192.0.2.1"});
  ipfilter_rows_build();
  ipfilter_install();
  EXPECT_TRUE(chain("iptables-legacy").empty());
  EXPECT_TRUE(chain("ip6tables-legacy").empty());
}

}  // namespace
