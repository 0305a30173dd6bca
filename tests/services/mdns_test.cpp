// The mDNS responder without a network: names as the wire carries them,
// instance names and their cut, questions, known answers, legacy unicast,
// conflict ranking and renaming, goodbye. What the responder sends is
// captured and read back.
#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/product.h"
#include "core/start_options.h"
#include "service_fixture.h"
#include "services/discovery/mdns.h"
#include "services/discovery/mdns_task.h"
#include "services/discovery/mdns_wire.h"

namespace {

struct Sent {
  std::vector<uint8_t> bytes;
  MdnsPeer to;
  bool unicast;
};
std::vector<Sent> sent;

void capture(const uint8_t* m, int n, const MdnsPeer* to) {
  sent.push_back({std::vector<uint8_t>(m, m + n), to ? *to : MdnsPeer{}, to != nullptr});
}

struct Record {
  std::string name;
  uint16_t type;
  uint32_t ttl;
  std::string data;  // a PTR's target, an SRV's port, an NSEC's next name and types
  uint16_t rclass = 0;
  int section = 0;  // 1 answer, 2 authority, 3 additional
  uint16_t rdlength = 0;
  std::string target;  // an SRV's
  std::vector<uint8_t> rdata;
};

std::string joined(const DnsName& n) {
  std::string s;
  for (int i = 0; i < n.count; ++i) s += std::string(n.label[i], n.length[i]) + (i + 1 < n.count ? "." : "");
  return s;
}

// Questions (as names) and the records of every other section.
std::vector<Record> records_of(const std::vector<uint8_t>& m, std::vector<std::string>* questions = nullptr) {
  std::vector<Record> all;
  int size = static_cast<int>(m.size()), at = kDnsHeaderSize;
  DnsName n;
  for (int q = get_be16(&m[4]); q > 0; --q) {
    EXPECT_TRUE(dns_name_read(m.data(), size, &at, &n));
    if (questions) questions->push_back(joined(n));
    at += 4;
  }
  int answers = get_be16(&m[6]), authority = get_be16(&m[8]);
  int count = answers + authority + get_be16(&m[10]);
  for (int i = 0; i < count; ++i) {
    Record r;
    r.section = i < answers ? 1 : i < answers + authority ? 2 : 3;
    EXPECT_TRUE(dns_name_read(m.data(), size, &at, &n));
    r.name = joined(n);
    r.type = get_be16(&m[at]);
    r.rclass = get_be16(&m[at + 2]);
    r.ttl = get_be32(&m[at + 4]);
    int rd = at + 10, p = rd;
    if (r.type == kDnsTypePtr && dns_name_read(m.data(), size, &p, &n)) r.data = joined(n);
    r.rdlength = get_be16(&m[at + 8]);
    r.rdata.assign(m.begin() + rd, m.begin() + rd + r.rdlength);
    if (r.type == kDnsTypeSrv) {
      r.data = std::to_string(get_be16(&m[rd + 4]));
      p = rd + 6;
      if (dns_name_read(m.data(), size, &p, &n)) r.target = joined(n);
    }
    if (r.type == kDnsTypeNsec && dns_name_read(m.data(), size, &p, &n)) {
      r.data = joined(n);
      for (int bit = 0; p + 2 < rd + r.rdlength && bit < 8 * m[p + 1]; ++bit) {  // window 0
        if (m[p + 2 + bit / 8] & (0x80 >> bit % 8)) r.data += " " + std::to_string(bit);
      }
    }
    at = rd + r.rdlength;
    all.push_back(r);
  }
  return all;
}

// A message of questions (name, type) and answer records (name, type,
// TTL, raw data).
struct Message {
  std::vector<uint8_t> b = std::vector<uint8_t>(kDnsHeaderSize, 0);
  void name(const std::string& dotted) {
    size_t start = 0;
    while (start < dotted.size()) {
      size_t dot = dotted.find('.', start);
      if (dot == std::string::npos) dot = dotted.size();
      b.push_back(static_cast<uint8_t>(dot - start));
      b.insert(b.end(), dotted.begin() + start, dotted.begin() + dot);
      start = dot + 1;
    }
    b.push_back(0);
  }
  void u16(uint16_t v) { b.push_back(v >> 8), b.push_back(v & 0xFF); }
  Message& flags(uint16_t f) { return put_be16(&b[2], f), *this; }
  Message& question(const std::string& n, uint16_t type, uint16_t qclass = kDnsClassIn) {
    name(n), u16(type), u16(qclass);
    return put_be16(&b[4], get_be16(&b[4]) + 1), *this;
  }
  Message& answer(const std::string& n, uint16_t type, uint32_t ttl, const std::vector<uint8_t>& data,
                  uint16_t rclass = kDnsClassIn) {
    name(n), u16(type), u16(rclass), u16(ttl >> 16), u16(ttl & 0xFFFF), u16(data.size());
    b.insert(b.end(), data.begin(), data.end());
    return put_be16(&b[6], get_be16(&b[6]) + 1), *this;
  }
};

std::vector<uint8_t> name_bytes(const std::string& dotted) {
  Message m;
  m.b.clear();
  m.name(dotted);
  return m.b;
}

std::vector<uint8_t> srv_data(uint16_t port, const std::string& target) {
  std::vector<uint8_t> d = {0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
  auto t = name_bytes(target);
  d.insert(d.end(), t.begin(), t.end());
  return d;
}

constexpr uint32_t kPeer = 0xC0000201;  // 192.0.2.1

// The TTL of the device's records of a type: two minutes for those that
// name the host, 75 for the others.
uint32_t own_ttl(uint16_t type) {
  return type == kDnsTypeA || type == kDnsTypeSrv || type == kDnsTypeNsec ? 120 : 4500;
}

class MdnsTest : public ServiceTest {
protected:
  void SetUp() override {
    ServiceTest::SetUp();
    sent.clear();
    uint32_t own = htonl(0xC000020A), mask = htonl(0xFFFFFF00);
    memcpy(param_values.ip_addr.b, &own, 4);
    memcpy(param_values.ip_mask.b, &mask, 4);
    param_values.http_port = 80;
    param_values.pp[0].rdzv_name = "";
    port->set_device_id("MFG:Maker;MDL:LaserJet 4000;CMD:PostScript,PDF;");
    port->scan_device_id();
    r.reset();
    r.transmit = capture;
    r.make_names(kPortCount);
    r.probe_state = kMdnsRunning;
  }
  MdnsInput feed(const Message& m, uint16_t from_port = kMdnsPort) {
    return r.input(m.b.data(), static_cast<int>(m.b.size()), kPeer, from_port);
  }
  // Records the responder multicasts once every delay has passed, and the
  // second that keeps a record from being multicast again sooner.
  std::vector<Record> answered() {
    pass(kMdnsRecordGap);
    r.answer_step();
    std::vector<Record> all;
    for (const Sent& s : sent) {
      for (const Record& rec : records_of(s.bytes)) all.push_back(rec);
    }
    sent.clear();
    return all;
  }
  // A message read and answered as the task does.
  void ask(const Message& m) {
    feed(m);
    r.answer_step();
  }
  // The task's loop for n ticks, an answer step whenever the responder says
  // one is due: the records multicast, each with the tick it went.
  std::vector<std::pair<Ticks, Record>> run(Ticks n) {
    std::vector<std::pair<Ticks, Record>> out;
    for (Ticks i = 0; i <= n; ++i) {
      if (i > 0) pass(1);
      if (i > 0 && r.due != 0 && ticks_now() >= r.due) r.answer_step();
      for (const Sent& s : sent) {
        for (const Record& rec : records_of(s.bytes)) out.push_back({ticks_now(), rec});
      }
      sent.clear();
    }
    return out;
  }
  // The first tick a record of the type and name went; -1 none.
  static Ticks went(const std::vector<std::pair<Ticks, Record>>& rs, uint16_t type, const std::string& name) {
    for (const auto& [at, rec] : rs) {
      if (rec.type == type && rec.name == name) return at;
    }
    return -1;
  }
  // Port 0's TXT record under a row, as the responder builds it now.
  int txt_of(int row, uint8_t* out, int size) {
    MdnsRecordData now;
    r.take_records(&now);
    return mdns_build_txt(row, 0, now, out, size);
  }
  static int count(const std::vector<Record>& rs, uint16_t type, const std::string& name) {
    int n = 0;
    for (const Record& x : rs) n += x.type == type && x.name == name;
    return n;
  }
  MdnsResponder r;
};

// A name in wire form of labels of the given lengths, each of 'x's.
std::vector<uint8_t> name_of(std::initializer_list<int> lengths) {
  std::vector<uint8_t> b;
  for (int n : lengths) {
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), n, 'x');
  }
  b.push_back(0);
  return b;
}

TEST(DnsWire, NamesReadWholeLabelsUpToTheWireLimit) {
  // An instance name may hold dots; it stays one label.
  std::vector<uint8_t> dotted = {8, 'O', 'f', 'f', '.', 'c', 'e', '.', '2', 5, 'l', 'o', 'c', 'a', 'l', 0};
  DnsName n;
  int at = 0;
  ASSERT_TRUE(dns_name_read(dotted.data(), static_cast<int>(dotted.size()), &at, &n));
  EXPECT_EQ(at, static_cast<int>(dotted.size()));
  ASSERT_EQ(n.count, 2);
  EXPECT_EQ(std::string(n.label[0], n.length[0]), "Off.ce.2");
  std::vector<uint8_t> longest = name_of({63, 63, 63, 61});
  at = 0;
  ASSERT_TRUE(dns_name_read(longest.data(), static_cast<int>(longest.size()), &at, &n));
  EXPECT_EQ(at, 255);
  EXPECT_EQ(n.count, 4);
}

TEST(DnsWire, MalformedNamesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    int offset;
  };
  std::vector<uint8_t> loop(kDnsHeaderSize, 0);
  loop.insert(loop.end(), {0xC0, 14, 0xC0, 12});
  std::vector<uint8_t> self(kDnsHeaderSize, 0);
  self.insert(self.end(), {0xC0, 12});
  std::vector<uint8_t> long_label(kDnsHeaderSize, 0);
  long_label.push_back(64);
  long_label.insert(long_label.end(), 64, 'a');
  long_label.push_back(0);
  std::vector<uint8_t> beyond(kDnsHeaderSize, 0);
  beyond.insert(beyond.end(), {5, 'a', 'b'});
  std::vector<uint8_t> far(kDnsHeaderSize, 0);
  far.insert(far.end(), {0xC3, 0xFF});
  std::vector<uint8_t> torn(kDnsHeaderSize, 0);
  torn.push_back(0xC0);
  std::vector<uint8_t> reserved(kDnsHeaderSize, 0);
  reserved.insert(reserved.end(), {0x40, 'a', 0});
  const Case cases[] = {{"pointer loop", loop, 12},       {"pointer to itself", self, 12},
                        {"label of 64 bytes", long_label, 12}, {"label beyond the end", beyond, 12},
                        {"pointer beyond the end", far, 12},   {"half a pointer", torn, 12},
                        {"reserved label kind", reserved, 12}, {"256 bytes in wire form", name_of({63, 63, 63, 62}), 0},
                        {"more labels than a name holds", name_of({1, 1, 1, 1, 1, 1, 1, 1, 1}), 0}};
  for (const Case& c : cases) {
    DnsName n;
    int at = c.offset;
    EXPECT_EQ(dns_name_read(c.message.data(), static_cast<int>(c.message.size()), &at, &n), 0) << c.what;
  }
}

TEST(DnsWire, WrittenNamesAreCompressedAndReadBack) {
  uint8_t buffer[256];
  DnsWriter w;
  w.begin(buffer, sizeof buffer);
  const char* first[] = {"Office", "_ipp", "_tcp", "local"};
  const char* second[] = {"_ipp", "_tcp", "local"};
  const char* third[] = {"host", "LOCAL"};
  ASSERT_TRUE(w.put_name(first, 4));
  int after_first = w.length;
  ASSERT_TRUE(w.put_name(second, 3));
  EXPECT_EQ(w.length, after_first + 2);  // one pointer
  ASSERT_TRUE(w.put_name(third, 2));
  EXPECT_EQ(w.length, after_first + 2 + 5 + 2);  // "host" and a pointer to "local"
  DnsName n;
  int at = after_first + 2;
  ASSERT_TRUE(dns_name_read(buffer, w.length, &at, &n));
  EXPECT_EQ(joined(n), "host.local");
}

TEST_F(MdnsTest, NamesFromModelAndStoredNamesFitOneLabel) {
  EXPECT_STREQ(r.names[0], "LaserJet 4000@PS-TEST");
  // 60 bytes of two-byte characters and a conflict count: the suffix is
  // kept whole and the cut falls between characters.
  std::string stored;
  for (int i = 0; i < 30; ++i) stored += "\xC3\xA9";
  param_values.pp[0].rdzv_name = stored.c_str();
  r.conflicts = 12;
  EXPECT_TRUE(r.make_names(0));
  std::string name = r.names[0];
  EXPECT_LE(name.size(), static_cast<size_t>(kDnsLabelMax));
  EXPECT_EQ(name.substr(name.size() - 5), " (12)");
  EXPECT_EQ(name.size() % 2, 1u) << "a character was split";
  r.conflicts = 0;
  param_values.pp[0].rdzv_name = "Office (7)";
  EXPECT_EQ(r.stored_conflict_count(), 7);
}

// Each service names the port that serves it: the raw port of the first
// logical printer of the port that has one on (not advertised without
// any), and the TLS web port the daemon was started with.
TEST_F(MdnsTest, ServicesNameThePortsThatServeThem) {
  struct Case {
    const char* what;
    int lp1_printer, lp1_raw, lp2_raw;  // lp2 prints on port 0
    const char* pdl_port;               // "" not advertised
  } cases[] = {
      {"lp1's raw port", 0, 9100, 9101, "9100"},
      {"lp1's off, lp2's on", 0, 0, 9101, "9101"},
      {"lp1 prints on another port", 1, 9100, 9101, "9101"},
      {"no raw port on", 0, 0, 0, ""},
  };
  int https = start_options.https_port;
  start_options.https_port = 8443;
  for (auto& lp : param_values.lp) lp.tcp_port = 0;
  for (const Case& c : cases) {
    param_values.lp[0].prt_port = c.lp1_printer;
    param_values.lp[0].tcp_port = c.lp1_raw;
    param_values.lp[1].prt_port = 0;
    param_values.lp[1].tcp_port = c.lp2_raw;
    r.reset();
    sent.clear();
    r.send(kMdnsSendAnnounce, nullptr);
    std::string pdl, ipps;
    int pdl_records = 0;
    for (const Sent& m : sent) {
      for (const Record& rec : records_of(m.bytes)) {
        bool of_pdl = (rec.name + " " + rec.data).find("_pdl-datastream") != std::string::npos;
        pdl_records += of_pdl;
        if (rec.type == kDnsTypeSrv && of_pdl) pdl = rec.data;
        if (rec.type == kDnsTypeSrv && rec.name.find("._ipps.") != std::string::npos) ipps = rec.data;
      }
    }
    EXPECT_EQ(pdl, c.pdl_port) << c.what;
    EXPECT_EQ(pdl_records == 0, !*c.pdl_port) << c.what << ": records of the type without a port";
    EXPECT_EQ(ipps, "8443") << c.what;
  }
  start_options.https_port = https;
}

TEST_F(MdnsTest, TxtKeysOfAPrinterAndTheEmptyOneOfHttp) {
  uint8_t txt[1024];
  int n = txt_of(2, txt, sizeof txt);
  std::vector<std::string> strings;
  for (int at = 0; at < n; at += 1 + txt[at]) strings.emplace_back(reinterpret_cast<char*>(txt + at + 1), txt[at]);
  const std::vector<std::string> expected = {
      "txtvers=1", "qtotal=1",
      "pdl=application/postscript,application/pdf",
      "rp=ipp/lp1", "ty=Maker LaserJet 4000", "product=(LaserJet 4000)", "usb_MFG=Maker",
      "usb_MDL=LaserJet 4000", "priority=30", "adminurl=http://PS-TEST.local.", "Transparent=T", "Binary=T"};
  EXPECT_EQ(strings, expected);
  EXPECT_EQ(txt_of(4, txt, sizeof txt), 1);
  // Web pages on another port: the URL names it.
  param_values.http_port = 8080;
  const char key[] = "adminurl=http://PS-TEST.local.:8080";
  n = txt_of(2, txt, sizeof txt);
  EXPECT_NE(std::string(reinterpret_cast<char*>(txt), n).find(std::string(1, sizeof key - 1) + key), std::string::npos);
}

// "pdl" names the formats whose words the device ID's command set holds,
// whole words in any case, as IPP's document-format-supported does.
TEST_F(MdnsTest, PdlFollowsTheCommandSetWords) {
  const struct {
    const char* command_set;
    const char* pdl;
  } cases[] = {
      {"PJL,PCL,POSTSCRIPT", "pdl=application/postscript,application/vnd.hp-PCL"},
      {"pcl, PCLXL", "pdl=application/vnd.hp-PCL,application/vnd.hp-PCLXL"},
      {"PDF,PostScript", "pdl=application/postscript,application/pdf"},
      {"PCL6,POSTSCRIPT3", "pdl=raw"},
      {"ESCPL2,BDC,D4", "pdl=raw"},
  };
  for (const auto& c : cases) {
    port->set_device_id((std::string("MFG:Maker;MDL:LaserJet 4000;CMD:") + c.command_set + ";").c_str());
    port->scan_device_id();
    uint8_t txt[1024];
    int n = txt_of(2, txt, sizeof txt);
    std::string pdl;
    for (int at = 0; at < n; at += 1 + txt[at]) {
      std::string key(reinterpret_cast<char*>(txt + at + 1), txt[at]);
      if (key.rfind("pdl=", 0) == 0) pdl = key;
    }
    EXPECT_EQ(pdl, c.pdl) << c.command_set;
  }
}

// Half the TTL (2250 of 4500) is still long enough.
TEST_F(MdnsTest, KnownAnswerWithAtLeastHalfTheTtlSuppressesThePtr) {
  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local";
  struct Case {
    uint32_t known_ttl;
    int ptrs;
  } cases[] = {{4000, 0}, {2250, 0}, {2249, 1}, {1000, 1}};
  for (const Case& c : cases) {
    Message q;
    q.question("_ipp._tcp.local", kDnsTypePtr).answer("_ipp._tcp.local", kDnsTypePtr, c.known_ttl, name_bytes(instance));
    feed(q);
    auto rs = answered();
    EXPECT_EQ(count(rs, kDnsTypePtr, "_ipp._tcp.local"), c.ptrs) << c.known_ttl;
    EXPECT_EQ(count(rs, kDnsTypeSrv, instance), c.ptrs) << "SRV as additional record";
  }
}

// The same for the host's address record; another address known is no
// answer the device would give.
TEST_F(MdnsTest, KnownAnswerOfTheHostsAddressSuppressesIt) {
  struct Case {
    std::vector<uint8_t> address;
    uint32_t known_ttl;
    int answers;
  } cases[] = {{{192, 0, 2, 10}, 80, 0}, {{192, 0, 2, 10}, 60, 0}, {{192, 0, 2, 10}, 59, 1},
               {{192, 0, 2, 10}, 40, 1}, {{192, 0, 2, 9}, 80, 1}};
  for (const Case& c : cases) {
    Message q;
    q.question("PS-TEST.local", kDnsTypeA).answer("PS-TEST.local", kDnsTypeA, c.known_ttl, c.address);
    feed(q);
    r.probe_state = kMdnsRunning;  // a wrong address known may restart the probes
    EXPECT_EQ(count(answered(), kDnsTypeA, "PS-TEST.local"), c.answers) << c.known_ttl;
  }
}

TEST_F(MdnsTest, LegacyQueryGetsUnicastWithItsIdAndTheMulticastAnswerStill) {
  Message q;
  q.question("PS-TEST.local", kDnsTypeA);
  put_be16(q.b.data(), 0x4242);
  MdnsInput in = feed(q, 53000);
  ASSERT_TRUE(in.legacy);
  r.send(kMdnsSendLegacy, &in.peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].unicast);
  EXPECT_EQ(sent[0].to.port, 53000);
  EXPECT_EQ(get_be16(sent[0].bytes.data()), 0x4242);
  std::vector<std::string> questions;
  auto rs = records_of(sent[0].bytes, &questions);
  EXPECT_EQ(questions, std::vector<std::string>{"PS-TEST.local"});
  ASSERT_EQ(count(rs, kDnsTypeA, "PS-TEST.local"), 1);
  sent.clear();
  EXPECT_EQ(count(answered(), kDnsTypeA, "PS-TEST.local"), 1);
  // A querier off the link gets no unicast answer.
  EXPECT_FALSE(r.input(q.b.data(), static_cast<int>(q.b.size()), 0x0A000001, 53000).legacy);
}

// Queries close together while a delayed multicast answer still waits: each
// unicast reply repeats its own question and answers only that.
TEST_F(MdnsTest, BackToBackLegacyQueriesEachGetOnlyTheirOwnAnswers) {
  const std::string instance = r.names[0];
  struct Case {
    const char* name;
    uint16_t type;
    const char* answer;
  } cases[] = {{"_printer._tcp.local", kDnsTypePtr, "_printer._tcp.local"},
               {"_ipp._tcp.local", kDnsTypePtr, "_ipp._tcp.local"},
               {"ps-test.local", 28, "PS-TEST.local"}};  // AAAA: the NSEC record says there is none
  uint16_t id = 0x100;
  for (const Case& c : cases) {
    Message q;
    q.question(c.name, c.type);
    put_be16(q.b.data(), ++id);
    MdnsInput in = feed(q, 53000);
    sent.clear();
    r.send(kMdnsSendLegacy, &in.peer);
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(get_be16(sent[0].bytes.data()), id);
    std::vector<std::string> questions;
    auto rs = records_of(sent[0].bytes, &questions);
    EXPECT_EQ(questions, std::vector<std::string>{c.name});
    EXPECT_EQ(get_be16(&sent[0].bytes[kDnsHeaderSize + strlen(c.name) + 2]), c.type) << "question type";
    EXPECT_EQ(get_be16(&sent[0].bytes[6]), 1) << c.name << ": one answer";
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(strcasecmp(rs[0].name.c_str(), c.answer), 0) << rs[0].name;  // compressed against the question
  }
  Message other;
  other.question("elsewhere.local", kDnsTypeA);
  MdnsInput in = feed(other, 53000);
  sent.clear();
  r.send(kMdnsSendLegacy, &in.peer);
  EXPECT_TRUE(sent.empty()) << "a query for nothing of ours is not answered";
}

// A querier on another port than 5353 is a plain resolver: it gets a DNS
// reply (its id, its question, its RD bit and none of its other flags) with
// TTLs of at most 10 s, since it caches what it hears and never hears a
// goodbye. Questions of other classes and messages with an error code are
// not the device's to answer, by unicast or multicast.
TEST_F(MdnsTest, LegacyRepliesAreShortLivedPlainDnsAnswers) {
  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local";
  struct Case {
    const char* name;
    uint16_t type, qclass, flags;
    bool answered;
    uint16_t reply_flags;
  } cases[] = {
      {"PS-TEST.local", kDnsTypeA, kDnsClassIn, 0x0100, true, 0x8500},             // RD kept
      {"PS-TEST.local", kDnsTypeA, kDnsClassIn, 0x0000, true, 0x8400},
      {"PS-TEST.local", kDnsTypeA, kDnsClassIn, 0x0130, true, 0x8500},             // AD and CD dropped
      {"PS-TEST.local", kDnsTypeA, kDnsClassAny, 0x0100, true, 0x8500},
      {"PS-TEST.local", kDnsTypeA, kDnsClassIn | kDnsCacheFlush, 0, true, 0x8400},  // unicast-response bit
      {"_ipp._tcp.local", kDnsTypePtr, kDnsClassIn, 0x0100, true, 0x8500},
      {"_ipp._tcp.local", kDnsTypeAny, kDnsClassAny, 0, true, 0x8400},
      {"PS-TEST.local", kDnsTypeA, 3, 0x0100, false, 0},                          // CHAOS
      {"_ipp._tcp.local", kDnsTypePtr, 4, 0, false, 0},                          // HESIOD
      {"PS-TEST.local", kDnsTypeA, kDnsClassIn, 0x0101, false, 0},                // FORMERR
      {"PS-TEST.local", kDnsTypeA, kDnsClassIn, 0x0003, false, 0},                // NXDOMAIN
  };
  uint16_t id = 0x700;
  for (const Case& c : cases) {
    std::string what = std::string(c.name) + " class " + std::to_string(c.qclass) + " flags " + std::to_string(c.flags);
    Message q;
    q.question(c.name, c.type, c.qclass).flags(c.flags);
    put_be16(q.b.data(), ++id);
    sent.clear();
    MdnsInput in = feed(q, 53000);
    if (in.legacy) r.send(kMdnsSendLegacy, &in.peer);
    if (!c.answered) {
      EXPECT_TRUE(sent.empty()) << what;
      EXPECT_TRUE(answered().empty()) << what << ": nor by multicast";
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << what;
    const std::vector<uint8_t>& reply = sent[0].bytes;
    EXPECT_TRUE(sent[0].unicast) << what;
    EXPECT_EQ(get_be16(&reply[0]), id) << what;
    EXPECT_EQ(get_be16(&reply[2]), c.reply_flags) << what;
    std::vector<std::string> questions;
    auto rs = records_of(reply, &questions);
    EXPECT_EQ(questions, std::vector<std::string>{c.name}) << what;
    ASSERT_FALSE(rs.empty()) << what;
    for (const Record& rec : rs) {
      EXPECT_GT(rec.ttl, 0u) << what << ": " << rec.name;
      EXPECT_LE(rec.ttl, kMdnsTtlLegacyMax) << what << ": " << rec.name;
      EXPECT_EQ(rec.rclass, kDnsClassIn) << what << ": " << rec.name << " with the cache-flush bit";
    }
    if (c.type == kDnsTypePtr) {
      EXPECT_EQ(count(rs, kDnsTypeSrv, instance), 1) << what << ": SRV as additional";
    }
    // The multicast answer keeps the full TTLs.
    sent.clear();
    for (const Record& rec : answered()) EXPECT_EQ(rec.ttl, own_ttl(rec.type)) << what << ": " << rec.name;
  }
}

TEST_F(MdnsTest, HostNameFollowsTheSettingUpToItsFirstDot) {
  const char* saved = param_values.sys_name;
  struct Case {
    const char* setting;
    const char* host;
  } cases[] = {{"NEWNAME", "NEWNAME"}, {"printer.example.com", "printer"}, {"", "PS-TEST"}, {".", "PS-TEST"}};
  for (const Case& c : cases) {
    param_values.sys_name = c.setting;
    r.reset();
    EXPECT_STREQ(r.host, c.host) << c.setting;
  }
  param_values.sys_name = saved;
}

// A printer identified or changed after the announcement: the old names get
// a goodbye and the new ones are probed; an unchanged name costs nothing.
TEST_F(MdnsTest, AChangedPrinterSaysGoodbyeToTheOldNameAndProbesTheNew) {
  r.send(kMdnsSendAnnounce, nullptr);
  sent.clear();
  r.names_changed(0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(r.probe_state, kMdnsRunning);
  port->set_device_id("MFG:Maker;MDL:Other 2;CMD:PCL;");
  port->scan_device_id();
  r.names_changed(0);
  EXPECT_STREQ(r.names[0], "Other 2@PS-TEST");
  EXPECT_EQ(r.probe_state, kMdnsRestart);
  ASSERT_FALSE(sent.empty());
  int goodbyes = 0;
  for (const Sent& s : sent) {
    for (const Record& rec : records_of(s.bytes)) {
      EXPECT_EQ(rec.ttl, 0u);
      goodbyes += rec.data == "LaserJet 4000@PS-TEST._ipp._tcp.local";
    }
  }
  EXPECT_EQ(goodbyes, 1);
}

// Data that changes under names held (the printer's command set or maker,
// the description, a raw port, the address) is announced again, twice a
// second apart, with the cache-flush bit on the unique records: caches
// would keep the old TXT for 75 minutes. A stored name keeps the instance
// name whatever the printer. A new host name is probed first.
TEST_F(MdnsTest, ChangedDataUnderHeldNamesIsAnnouncedTwice) {
  param_values.pp[0].rdzv_name = "Office";
  const std::string instance = "Office._ipp._tcp.local";
  struct Case {
    const char* what;
    void (*change)(TestPort*);
    uint16_t type;  // a record that must carry the new data
    std::string name;
    std::string text;  // a TXT string or the SRV port it now holds
  } cases[] = {
      {"description", [](TestPort*) { param_values.sys_descr = "Second floor"; }, kDnsTypeTxt, instance,
       "note=Second floor"},
      {"command set",
       [](TestPort* p) {
         p->set_device_id("MFG:Maker;MDL:LaserJet 4000;CMD:PCL;");
         p->scan_device_id();
       },
       kDnsTypeTxt, instance, "pdl=application/vnd.hp-PCL"},
      {"another printer under the stored name",
       [](TestPort* p) {
         p->set_device_id("MFG:Other;MDL:Jet 2;CMD:PostScript;");
         p->scan_device_id();
       },
       kDnsTypeTxt, instance, "usb_MDL=Jet 2"},
      {"raw port", [](TestPort*) { param_values.lp[0].tcp_port = 9105; }, kDnsTypeSrv,
       "Office._pdl-datastream._tcp.local", "9105"},
      {"address",
       [](TestPort*) {
         uint32_t moved = htonl(0xC000020B);
         memcpy(param_values.ip_addr.b, &moved, 4);
       },
       kDnsTypeA, "PS-TEST.local", ""},
  };
  const ParamValues base = param_values;
  auto txt_has = [](const Sent& s, const std::string& owner, const std::string& text) {
    std::string bytes(s.bytes.begin(), s.bytes.end());
    return bytes.find(static_cast<char>(text.size()) + text) != std::string::npos &&
           count(records_of(s.bytes), kDnsTypeTxt, owner) > 0;
  };
  for (const Case& c : cases) {
    r.reset();
    r.make_names(kPortCount);
    r.probe_state = kMdnsRunning;
    r.send(kMdnsSendAnnounce, nullptr);
    sent.clear();
    r.names_changed(kPortCount);
    EXPECT_TRUE(sent.empty()) << c.what << ": nothing changed yet";
    c.change(port);
    Ticks changed = ticks_now();
    r.names_changed(kPortCount);
    EXPECT_STREQ(r.names[0], "Office") << c.what;
    EXPECT_EQ(r.probe_state, kMdnsRunning) << c.what << ": a name held is not probed again";
    std::vector<Ticks> announcements;
    for (Ticks t = 0; t <= 2 * kMdnsAnnounceGap; ++t) {
      if (t > 0) pass(1);
      if (t > 0) r.probe_step();
      bool carried = false;
      for (const Sent& s : sent) {
        for (const Record& rec : records_of(s.bytes)) {
          EXPECT_NE(rec.ttl, 0u) << c.what << ": no goodbye";
          if (rec.type != c.type || rec.name != c.name) continue;
          EXPECT_EQ(rec.rclass, kDnsClassIn | kDnsCacheFlush) << c.what;
          carried |= c.type == kDnsTypeA || (c.type == kDnsTypeSrv && rec.data == c.text);
        }
        carried |= c.type == kDnsTypeTxt && txt_has(s, c.name, c.text);
      }
      if (!sent.empty()) {
        EXPECT_TRUE(carried) << c.what;
        announcements.push_back(ticks_now() - changed);
      }
      sent.clear();
    }
    EXPECT_EQ(announcements, (std::vector<Ticks>{0, kMdnsAnnounceGap})) << c.what;
    r.names_changed(kPortCount);
    EXPECT_TRUE(sent.empty()) << c.what << ": announced once is enough";
    param_values = base;
    port->set_device_id("MFG:Maker;MDL:LaserJet 4000;CMD:PostScript,PDF;");
    port->scan_device_id();
  }

  param_values.sys_name = "NEWNAME";
  r.names_changed(kPortCount);
  EXPECT_STREQ(r.host, "NEWNAME");
  EXPECT_EQ(r.probe_state, kMdnsRestart) << "a new host name is probed";
}

// A type the querier lists already, for long enough, is left out.
TEST_F(MdnsTest, ServiceTypeEnumerationListsTheAdvertisedTypes) {
  struct Case {
    uint32_t known_ttl;
    int types;
  } cases[] = {{0, kMdnsServices}, {2250, kMdnsServices - 1}, {2249, kMdnsServices}};
  for (const Case& c : cases) {
    Message q;
    q.question("_services._dns-sd._udp.local", kDnsTypePtr);
    if (c.known_ttl) q.answer("_services._dns-sd._udp.local", kDnsTypePtr, c.known_ttl, name_bytes("_ipp._tcp.local"));
    feed(q);
    auto rs = answered();
    EXPECT_EQ(count(rs, kDnsTypePtr, "_services._dns-sd._udp.local"), c.types) << c.known_ttl;
  }
}

// However often it is asked for, a record is multicast at most once a
// second; another host probing for a name gets its answer a quarter second
// after the last. A held answer goes when the responder says it is due.
TEST_F(MdnsTest, ARecordIsMulticastOnceASecondAndToAProbeAfterAQuarter) {
  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local";
  struct Case {
    const char* what;
    bool probe;
    Ticks after;  // since the record was multicast
    bool at_once;
  } cases[] = {
      {"query 0.3 s after", false, 30, false},
      {"query 1 s after", false, kMdnsRecordGap, true},
      {"probe 0.2 s after", true, kMdnsDefendGap - 5, false},
      {"probe 0.25 s after", true, kMdnsDefendGap, true},
  };
  // Asked a thousand times within a second: one answer.
  Message q;
  q.question("PS-TEST.local", kDnsTypeA);
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 0) pass(1);
    feed(q);
    r.answer_step();
  }
  int answers = 0;
  for (const Sent& s : sent) answers += count(records_of(s.bytes), kDnsTypeA, "PS-TEST.local");
  EXPECT_EQ(answers, 1);
  for (const Case& c : cases) {
    r.probe_state = kMdnsRunning;
    pass(kMdnsRecordGap);
    r.send(kMdnsSendAnnounce, nullptr);
    Ticks announced = ticks_now();
    sent.clear();
    pass(c.after);
    Message m;
    if (c.probe) {
      m.question(instance, kDnsTypeAny).answer(instance, kDnsTypeSrv, 120, srv_data(9999, "peer.local"));
      put_be16(&m.b[8], get_be16(&m.b[6]));  // the proposed record as authority
      put_be16(&m.b[6], 0);
    } else {
      m.question(instance, kDnsTypeSrv);
    }
    feed(m);
    r.answer_step();
    int now = 0;
    for (const Sent& s : sent) now += count(records_of(s.bytes), kDnsTypeSrv, instance);
    EXPECT_EQ(now, c.at_once ? 1 : 0) << c.what;
    if (c.at_once) continue;
    EXPECT_EQ(r.due, announced + (c.probe ? kMdnsDefendGap : kMdnsRecordGap)) << c.what;
    pass(r.due - ticks_now());
    sent.clear();
    r.answer_step();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(count(records_of(sent[0].bytes), kDnsTypeSrv, instance), 1) << c.what << ": when due";
  }
}

// Devices of one type answer a PTR question each after its own random
// 20 to 120 ms, and the task wakes for an answer as soon as it is due.
TEST_F(MdnsTest, SharedAnswersWaitARandom20To120Ms) {
  bool seen[kMdnsAnswerDelayMax + 1] = {};
  Message q;
  q.question("_ipp._tcp.local", kDnsTypePtr);
  for (int i = 0; i < 500; ++i) {
    feed(q);
    Ticks delay = r.next_answer - ticks_now();
    ASSERT_GE(delay, kMdnsAnswerDelayMin);
    ASSERT_LE(delay, kMdnsAnswerDelayMax);
    seen[delay] = true;
    r.clear_pending();
    r.next_answer = 0;
  }
  for (Ticks d = kMdnsAnswerDelayMin; d <= kMdnsAnswerDelayMax; ++d) EXPECT_TRUE(seen[d]) << d << " ticks never drawn";
  const struct {
    Ticks due_in, wait;
  } cases[] = {{1, 1}, {kMdnsAnswerDelayMin, kMdnsAnswerDelayMin}, {30, 30}, {-2, 1}};
  for (const auto& c : cases) {
    r.due = ticks_now() + c.due_in;
    EXPECT_EQ(mdns_receive_timeout(r), c.wait) << c.due_in;
  }
  r.due = 0;
  EXPECT_EQ(mdns_receive_timeout(r), 0) << "nothing due: no limit";
}

// A PTR question coming while answers to an earlier one wait is answered at
// least 20 ms after it came: those answers wait with it when theirs is
// sooner. A question every tick does not hold them past half a second.
TEST_F(MdnsTest, AQuestionJoiningWaitingAnswersIsAnswered20MsAfterItCame) {
  Message first, second;
  first.question("_ipp._tcp.local", kDnsTypePtr);
  second.question("_printer._tcp.local", kDnsTypePtr);
  for (Ticks before : {Ticks{1}, Ticks{2}, kMdnsAnswerDelayMin}) {
    pass(kMdnsRecordGap);
    Ticks asked_first = ticks_now();
    ask(first);
    Ticks deadline = r.next_answer;
    pass(deadline - before - ticks_now());
    Ticks asked_second = ticks_now();
    ask(second);
    auto rs = run(kMdnsAggregateMax);
    Ticks ipp = went(rs, kDnsTypePtr, "_ipp._tcp.local"), printer = went(rs, kDnsTypePtr, "_printer._tcp.local");
    EXPECT_GE(printer - asked_second, kMdnsAnswerDelayMin) << before;
    EXPECT_LE(printer - asked_second, kMdnsAnswerDelayMax) << before;
    EXPECT_GE(ipp, deadline) << before;
    EXPECT_LE(ipp, printer) << before << ": the earlier answer waits no longer than the later";
    EXPECT_LE(ipp - asked_first, kMdnsAggregateMax) << before;
  }
  pass(kMdnsRecordGap);
  Ticks asked = ticks_now();
  std::vector<std::pair<Ticks, Record>> rs;
  for (int i = 0; i < kTicksPerSecond && went(rs, kDnsTypePtr, "_ipp._tcp.local") < 0; ++i) {
    ask(first);
    for (const auto& x : run(1)) rs.push_back(x);
  }
  Ticks ipp = went(rs, kDnsTypePtr, "_ipp._tcp.local");
  EXPECT_GE(ipp, asked);
  EXPECT_LE(ipp - asked, kMdnsAggregateMax) << "asked every tick";
}

// A known answer suppresses only the record the device would give: the
// same name, type, class and data. An SRV of another port or an old TXT
// (the printer changed) is answered.
TEST_F(MdnsTest, AKnownAnswerSuppressesOnlyTheSameRecord) {
  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local";
  uint8_t txt[kMdnsMessageMax];
  std::vector<uint8_t> own_txt(txt, txt + txt_of(2, txt, sizeof txt));
  std::vector<uint8_t> old_txt = own_txt;
  old_txt.back() ^= 1;
  struct Case {
    const char* what;
    std::string asked;
    uint16_t type;
    std::string owner;
    std::vector<uint8_t> data;
    uint16_t rclass;
    int answers;
  } cases[] = {
      {"own SRV", instance, kDnsTypeSrv, instance, srv_data(631, "PS-TEST.local"), kDnsClassIn, 0},
      {"own SRV, target in other case", instance, kDnsTypeSrv, instance, srv_data(631, "ps-test.LOCAL"),
       kDnsClassIn | kDnsCacheFlush, 0},
      {"SRV of another port", instance, kDnsTypeSrv, instance, srv_data(632, "PS-TEST.local"), kDnsClassIn, 1},
      {"own TXT", instance, kDnsTypeTxt, instance, own_txt, kDnsClassIn, 0},
      {"old TXT", instance, kDnsTypeTxt, instance, old_txt, kDnsClassIn, 1},
      {"own TXT of another class", instance, kDnsTypeTxt, instance, own_txt, 3, 1},
      {"PTR of another type to the instance", "_ipp._tcp.local", kDnsTypePtr, "_printer._tcp.local",
       name_bytes(instance), kDnsClassIn, 1},
  };
  for (const Case& c : cases) {
    Message q;
    q.question(c.asked, c.type).answer(c.owner, c.type, kMdnsTtlOther, c.data, c.rclass);
    EXPECT_FALSE(feed(q).conflict) << c.what;
    EXPECT_EQ(count(answered(), c.type, c.asked), c.answers) << c.what;
  }
}

// A known answer leaves out an additional record as it does an answer: a
// PTR's SRV and TXT and the host's address are not added when the querier
// holds them, the same data with at least half the TTL. Two queriers
// waiting for one answer get what either lacks.
TEST_F(MdnsTest, KnownAnswersLeaveOutTheAdditionalRecordsTheQuerierHolds) {
  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local";
  uint8_t txt[kMdnsMessageMax];
  std::vector<uint8_t> own_txt(txt, txt + txt_of(2, txt, sizeof txt));
  const std::vector<uint8_t> own_address = {192, 0, 2, 10};
  struct Known {
    std::string owner;
    uint16_t type;
    uint32_t ttl;
    std::vector<uint8_t> data;
  };
  const Known srv = {instance, kDnsTypeSrv, 120, srv_data(631, "PS-TEST.local")};
  const Known txt_known = {instance, kDnsTypeTxt, 2250, own_txt};
  const Known host = {"PS-TEST.local", kDnsTypeA, 120, own_address};
  const Known young_srv = {instance, kDnsTypeSrv, 59, srv_data(631, "PS-TEST.local")};
  const Known other_srv = {instance, kDnsTypeSrv, 120, srv_data(632, "PS-TEST.local")};
  struct Case {
    const char* what;
    std::vector<std::vector<Known>> queriers;  // each one's known answers
    int srv, txt, a;                           // additional records expected
  } cases[] = {
      {"none known", {{}}, 1, 1, 1},
      {"SRV known", {{srv}}, 0, 1, 1},
      {"TXT known with half its TTL", {{txt_known}}, 1, 0, 1},
      {"address known", {{host}}, 1, 1, 0},
      {"all known", {{srv, txt_known, host}}, 0, 0, 0},
      {"SRV known with less than half its TTL", {{young_srv}}, 1, 1, 1},
      {"SRV of another port known", {{other_srv}}, 1, 1, 1},
      {"one of two queriers holds them", {{srv, txt_known, host}, {}}, 1, 1, 1},
      {"the other of two holds them", {{}, {srv, txt_known, host}}, 1, 1, 1},
      {"both hold the SRV", {{srv, host}, {srv}}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    for (const auto& known : c.queriers) {
      Message q;
      q.question("_ipp._tcp.local", kDnsTypePtr);
      for (const Known& k : known) q.answer(k.owner, k.type, k.ttl, k.data);
      EXPECT_FALSE(feed(q).conflict) << c.what;
    }
    int srvs = 0, txts = 0, as = 0, ptrs = 0;
    for (const Record& rec : answered()) {
      ptrs += rec.section == 1 && rec.type == kDnsTypePtr && rec.name == "_ipp._tcp.local";
      if (rec.section != 3) continue;
      srvs += rec.type == kDnsTypeSrv && rec.name == instance;
      txts += rec.type == kDnsTypeTxt && rec.name == instance;
      as += rec.type == kDnsTypeA && rec.name == "PS-TEST.local";
    }
    EXPECT_EQ(ptrs, 1) << c.what;
    EXPECT_EQ(srvs, c.srv) << c.what << ": SRV";
    EXPECT_EQ(txts, c.txt) << c.what << ": TXT";
    EXPECT_EQ(as, c.a) << c.what << ": A";
  }
}

// A name held asked for a type it has not is answered by its NSEC record,
// which lists the types it has (the host A, an instance TXT and SRV) and
// names it again in full. A unique answer carries its name's NSEC as an
// additional record; the host's address goes with the host's NSEC (no
// IPv6 address) and with an SRV answer (its target). A service type is a
// shared name: another type of it is nobody's to deny, and no response is
// of additional records alone.
TEST_F(MdnsTest, NsecRecordsDenyTheTypesANameHasNot) {
  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local";
  const std::string host = "PS-TEST.local", types = "_ipp._tcp.local";
  const std::string a = "A " + host, host_nsec = "NSEC " + host + " 1", srv = "SRV " + instance,
                    txt = "TXT " + instance, nsec = "NSEC " + instance + " 16 33";
  constexpr uint16_t kAaaa = 28;
  struct Case {
    std::string name;
    std::vector<uint16_t> types;
    std::set<std::string> answers, additional;
  } cases[] = {
      {host, {kDnsTypeA}, {a}, {host_nsec}},
      {host, {kAaaa}, {host_nsec}, {a}},
      {host, {kDnsTypeAny}, {a}, {host_nsec}},
      {host, {kDnsTypeNsec}, {host_nsec}, {a}},
      {instance, {kDnsTypeSrv}, {srv}, {nsec, a, host_nsec}},
      {instance, {kDnsTypeTxt}, {txt}, {nsec}},
      {instance, {kDnsTypeAny}, {srv, txt}, {nsec, a, host_nsec}},
      {instance, {kDnsTypeA}, {nsec}, {a, host_nsec}},
      {instance, {kDnsTypeA}, {nsec}, {a, host_nsec}},  // again, a second later
      {instance, {kAaaa}, {nsec}, {}},
      {instance, {kDnsTypeA, kDnsTypeSrv}, {srv, nsec}, {a, host_nsec}},
      {types, {kAaaa}, {}, {}},
  };
  for (const Case& c : cases) {
    std::string what = c.name + " type " + std::to_string(c.types[0]) + (c.types.size() > 1 ? "..." : "");
    Message q;
    for (uint16_t type : c.types) q.question(c.name, type);
    feed(q);
    pass(kMdnsRecordGap);
    r.answer_step();
    std::set<std::string> answers, additional;
    for (const Sent& s : sent) {
      EXPECT_GT(get_be16(&s.bytes[6]), 0) << what << ": a response without answers";
      for (const Record& rec : records_of(s.bytes)) {
        // An NSEC record as its next name and types: the owner's name.
        std::string seen = rec.type == kDnsTypeA     ? "A " + rec.name
                           : rec.type == kDnsTypeSrv ? "SRV " + rec.name
                           : rec.type == kDnsTypeTxt ? "TXT " + rec.name
                                                     : "NSEC " + rec.data;
        (rec.section == 1 ? answers : additional).insert(seen);
        if (rec.type != kDnsTypeNsec) continue;
        EXPECT_EQ(rec.rdlength, name_bytes(rec.name).size() + (rec.name == host ? 3 : 7)) << what << ": compressed";
        EXPECT_EQ(rec.rclass, kDnsClassIn | kDnsCacheFlush) << what;
        EXPECT_EQ(rec.ttl, 120u) << what;
      }
    }
    sent.clear();
    EXPECT_EQ(answers, c.answers) << what;
    EXPECT_EQ(additional, c.additional) << what;
  }
}

std::vector<uint8_t> nsec_data(const std::string& next, std::vector<uint8_t> bitmap) {
  std::vector<uint8_t> d = name_bytes(next);
  d.insert(d.end(), bitmap.begin(), bitmap.end());
  return d;
}

// RFC 6762 7.1 for NSEC records too: a querier that holds the device's own
// NSEC record (the same next name and types) with at least half its TTL
// gets no answer with it, nor as an additional record; one of other types
// or too young does.
TEST_F(MdnsTest, AKnownNsecRecordSuppressesTheDevicesOwn) {
  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local", host = "PS-TEST.local";
  const std::vector<uint8_t> host_types = {0, 1, 0x40}, instance_types = {0, 5, 0, 0, 0x80, 0, 0x40};
  constexpr uint16_t kAaaa = 28;
  struct Case {
    const char* what;
    std::string asked;
    uint16_t type;
    std::string owner;
    std::vector<uint8_t> data;
    uint32_t ttl;
    int answers;  // NSEC records of the owner in the answer section
    int additional;
  } cases[] = {
      {"own host NSEC", host, kAaaa, host, nsec_data(host, host_types), 60, 0, 0},
      {"own host NSEC, name in other case", host, kAaaa, host, nsec_data("ps-test.LOCAL", host_types), 120, 0, 0},
      {"host NSEC too young", host, kAaaa, host, nsec_data(host, host_types), 59, 1, 0},
      {"host NSEC of other types", host, kAaaa, host, nsec_data(host, {0, 4, 0x40, 0, 0, 8}), 120, 1, 0},
      {"host NSEC naming another name", host, kAaaa, host, nsec_data("other.local", host_types), 120, 1, 0},
      {"own instance NSEC", instance, kAaaa, instance, nsec_data(instance, instance_types), 60, 0, 0},
      {"instance NSEC too young", instance, kAaaa, instance, nsec_data(instance, instance_types), 59, 1, 0},
      {"instance NSEC of other types", instance, kAaaa, instance, nsec_data(instance, host_types), 120, 1, 0},
      {"another instance's NSEC", instance, kAaaa, instance,
       nsec_data("Office._ipp._tcp.local", instance_types), 120, 1, 0},
      {"own instance NSEC, SRV asked", instance, kDnsTypeSrv, instance, nsec_data(instance, instance_types), 120,
       0, 0},
      {"instance NSEC too young, SRV asked", instance, kDnsTypeSrv, instance,
       nsec_data(instance, instance_types), 59, 0, 1},
      {"own host NSEC, host's address asked", host, kDnsTypeA, host, nsec_data(host, host_types), 120, 0, 0},
      {"host NSEC too young, host's address asked", host, kDnsTypeA, host, nsec_data(host, host_types), 59, 0, 1},
  };
  for (const Case& c : cases) {
    Message q;
    q.question(c.asked, c.type).answer(c.owner, kDnsTypeNsec, c.ttl, c.data);
    EXPECT_FALSE(feed(q).conflict) << c.what;
    int answers = 0, additional = 0;
    for (const Record& rec : answered()) {
      if (rec.type != kDnsTypeNsec || rec.name != c.owner) continue;
      (rec.section == 1 ? answers : additional) += 1;
    }
    EXPECT_EQ(answers, c.answers) << c.what;
    EXPECT_EQ(additional, c.additional) << c.what;
  }
}

// An NSEC record of another host for the device's names, in a response,
// a probe's authority section or a query's known answers, claims no name
// (it says which types a name lacks): held or probed, the names and the
// probing stay.
TEST_F(MdnsTest, AnotherHostsNsecRecordIsNoConflict) {
  param_values.pp[0].rdzv_name = "Office";
  const std::string instance = "Office._ipp._tcp.local", host = "PS-TEST.local";
  const std::vector<uint8_t> aaaa_only = {0, 4, 0, 0, 0, 8};
  enum Kind { kResponse, kProbe, kQuery };
  for (int state : {1, kMdnsRunning}) {
    for (Kind kind : {kResponse, kProbe, kQuery}) {
      for (const std::string& name : {instance, host}) {
        std::string what = name + " kind " + std::to_string(kind) + " state " + std::to_string(state);
        r.conflicts = 0;
        r.make_names(kPortCount);
        r.probe_state = state;
        Message m;
        if (kind == kResponse) m.flags(0x8400);
        if (kind != kResponse) m.question(name, kDnsTypeAny);
        m.answer(name, kDnsTypeNsec, 120, nsec_data(name, aaaa_only), kDnsClassIn | kDnsCacheFlush);
        if (kind == kProbe) {
          put_be16(&m.b[8], 1);
          put_be16(&m.b[6], 0);
        }
        EXPECT_EQ(feed(m).conflict, kMdnsNoConflict) << what;
        EXPECT_STREQ(r.names[0], "Office") << what;
        EXPECT_EQ(r.probe_state, state) << what;
      }
    }
  }
}

// A question with the unicast-response bit, from port 5353 on the link: a
// record the group heard within a quarter of its TTL goes to the querier
// alone, at once, as an mDNS answer (id 0, no question, full TTLs, the
// cache-flush bit); one it did not goes to the group, refreshing every
// cache there. A querier off the link is answered to the group alone.
TEST_F(MdnsTest, UnicastResponseQuestionsGetUnicastWhileTheGroupHeardTheRecordLately) {
  const std::string host = "PS-TEST.local", instance = std::string(r.names[0]) + "._ipp._tcp.local";
  auto ask_qu = [this](const std::string& name, uint16_t type, uint32_t from) {
    Message q;
    q.question(name, type, kDnsClassIn | kDnsCacheFlush);
    sent.clear();
    MdnsInput in = r.input(q.b.data(), static_cast<int>(q.b.size()), from, kMdnsPort);
    if (in.direct) r.send(kMdnsSendDirect, &in.peer);
    return in.direct;
  };
  EXPECT_FALSE(ask_qu(host, kDnsTypeA, kPeer)) << "never multicast";
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(count(answered(), kDnsTypeA, host), 1);
  pass(29 * kTicksPerSecond);
  ASSERT_TRUE(ask_qu(host, kDnsTypeA, kPeer)) << "multicast 29 s ago";
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].unicast);
  EXPECT_EQ(sent[0].to.address, kPeer);
  EXPECT_EQ(sent[0].to.port, kMdnsPort);
  EXPECT_EQ(get_be16(&sent[0].bytes[0]), 0) << "id";
  EXPECT_EQ(get_be16(&sent[0].bytes[2]), 0x8400) << "flags";
  std::vector<std::string> questions;
  auto rs = records_of(sent[0].bytes, &questions);
  EXPECT_TRUE(questions.empty());
  ASSERT_EQ(count(rs, kDnsTypeA, host), 1);
  EXPECT_EQ(rs[0].ttl, kMdnsTtlHost);
  EXPECT_EQ(rs[0].rclass, kDnsClassIn | kDnsCacheFlush);
  EXPECT_EQ(count(rs, kDnsTypeNsec, host), 1) << "as additional record";
  sent.clear();
  EXPECT_TRUE(answered().empty()) << "to the group as well";
  EXPECT_FALSE(ask_qu(host, kDnsTypeA, 0x0A000001)) << "off the link";
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(count(answered(), kDnsTypeA, host), 1);
  pass(31 * kTicksPerSecond);
  EXPECT_FALSE(ask_qu(host, kDnsTypeA, kPeer)) << "multicast 31 s ago";
  EXPECT_EQ(count(answered(), kDnsTypeA, host), 1);
  // A PTR lives 75 minutes: ten after the announcement it is fresh, and
  // its additional records go with it.
  r.send(kMdnsSendAnnounce, nullptr);
  pass(600 * kTicksPerSecond);
  ASSERT_TRUE(ask_qu("_ipp._tcp.local", kDnsTypePtr, kPeer)) << "announced 10 minutes ago";
  ASSERT_EQ(sent.size(), 1u);
  rs = records_of(sent[0].bytes);
  EXPECT_EQ(count(rs, kDnsTypePtr, "_ipp._tcp.local"), 1);
  EXPECT_EQ(count(rs, kDnsTypeSrv, instance), 1);
  EXPECT_EQ(count(rs, kDnsTypeTxt, instance), 1);
  sent.clear();
  EXPECT_EQ(count(answered(), kDnsTypePtr, "_ipp._tcp.local"), 0) << "to the group as well";
}

// A PTR answer that waits for its second waits with its SRV and TXT: they
// go as its additional records when it goes, not ahead of it.
TEST_F(MdnsTest, TheAdditionalRecordsOfAHeldPtrGoWithIt) {
  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local";
  Message own, shared, address;
  own.question(instance, kDnsTypeSrv).question(instance, kDnsTypeTxt);
  shared.question("_ipp._tcp.local", kDnsTypePtr);
  address.question("PS-TEST.local", kDnsTypeA);
  pass(kMdnsRecordGap);
  ask(own);
  run(kMdnsRecordGap / 2);
  ask(shared);  // the PTR goes alone: its SRV and TXT just went
  auto rs = run(kMdnsAnswerDelayMax);
  Ticks ptr = went(rs, kDnsTypePtr, "_ipp._tcp.local");
  ASSERT_GE(ptr, 0);
  // 0.7 s after the PTR: the SRV and TXT are free again, the PTR not yet
  // when this question's delay is over.
  pass(ptr + kMdnsRecordGap * 7 / 10 - ticks_now());
  ask(shared);
  rs = run(kMdnsAnswerDelayMax);
  ask(address);  // another host's question, answered at once
  for (const auto& x : run(kMdnsRecordGap)) rs.push_back(x);
  ptr = went(rs, kDnsTypePtr, "_ipp._tcp.local");
  ASSERT_GE(ptr, 0);
  EXPECT_EQ(went(rs, kDnsTypeSrv, instance), ptr);
  EXPECT_EQ(went(rs, kDnsTypeTxt, instance), ptr);
}

// An answer that goes while a shared answer waits for its delay carries
// its additional records all the same (RFC 6763 12.2): an SRV its
// target's address, an instance's records its NSEC.
TEST_F(MdnsTest, AnAnswerAheadOfAWaitingPtrCarriesItsAdditionalRecords) {
  const std::string host = "PS-TEST.local", instance = std::string(r.names[0]) + "._ipp._tcp.local";
  Message shared, own;
  shared.question("_printer._tcp.local", kDnsTypePtr);
  own.question(instance, kDnsTypeSrv);
  pass(kMdnsRecordGap);
  ask(shared);
  ask(own);
  ASSERT_NE(r.next_answer, 0) << "the PTR waits";
  ASSERT_EQ(sent.size(), 1u) << "the SRV goes at once";
  auto rs = records_of(sent[0].bytes);
  sent.clear();
  EXPECT_EQ(count(rs, kDnsTypePtr, "_printer._tcp.local"), 0);
  int srv = 0, a = 0, nsec = 0;
  for (const Record& rec : rs) {
    srv += rec.section == 1 && rec.type == kDnsTypeSrv && rec.name == instance;
    a += rec.section == 3 && rec.type == kDnsTypeA && rec.name == host;
    nsec += rec.section == 3 && rec.type == kDnsTypeNsec && rec.name == instance;
  }
  EXPECT_EQ(srv, 1);
  EXPECT_EQ(a, 1) << "the SRV target's address";
  EXPECT_EQ(nsec, 1);
  auto later = run(kMdnsAnswerDelayMax);
  EXPECT_GE(went(later, kDnsTypePtr, "_printer._tcp.local"), 0) << "the PTR goes after its delay";
}

// What another host's SRV record for a held or probed name does, by who
// sends it and when: a response answers the device's probe (rename) or
// challenges a held name (probed for again, kept for now); a probe ranks
// against the device's only while the device probes too; a known answer
// in a query and a goodbye (TTL 0) claim nothing.
TEST_F(MdnsTest, AnotherHostsRecordForTheNameByWhoSendsItAndWhen) {
  param_values.pp[0].rdzv_name = "Office";
  const std::string instance = "Office._ipp._tcp.local";
  enum Kind { kResponse, kProbe, kKnownAnswer };
  struct Case {
    const char* what;
    Kind kind;
    int state;
    uint16_t port;  // the other record's; the device's is 631
    MdnsConflict conflict;
    const char* name;
    int state_after;
    uint32_t ttl = 120;
  } cases[] = {
      {"response, held name", kResponse, kMdnsRunning, 9999, kMdnsChallenged, "Office", kMdnsRestart},
      {"response ranking lower, held name", kResponse, kMdnsRunning, 100, kMdnsChallenged, "Office", kMdnsRestart},
      {"response while probing", kResponse, 1, 100, kMdnsAnswered, "Office (2)", 0},
      {"response after the last probe", kResponse, kMdnsAnnouncing, 100, kMdnsAnswered, "Office (2)", 0},
      {"own record echoed", kResponse, kMdnsRunning, 631, kMdnsNoConflict, "Office", kMdnsRunning},
      {"probe, held name", kProbe, kMdnsRunning, 9999, kMdnsNoConflict, "Office", kMdnsRunning},
      {"probe ranking higher while probing", kProbe, 1, 9999, kMdnsProbeLost, "Office", kMdnsRestart},
      {"probe ranking lower while probing", kProbe, 1, 100, kMdnsNoConflict, "Office", 1},
      {"known answer, held name", kKnownAnswer, kMdnsRunning, 9999, kMdnsNoConflict, "Office", kMdnsRunning},
      {"known answer while probing", kKnownAnswer, 1, 9999, kMdnsNoConflict, "Office", 1},
      {"goodbye, held name", kResponse, kMdnsRunning, 9999, kMdnsNoConflict, "Office", kMdnsRunning, 0},
      {"goodbye while probing", kResponse, 1, 100, kMdnsNoConflict, "Office", 1, 0},
  };
  for (const Case& c : cases) {
    r.conflicts = 0;
    r.make_names(kPortCount);
    r.probe_state = c.state;
    Message m;
    if (c.kind == kResponse) m.flags(0x8400);
    if (c.kind != kResponse) m.question(instance, c.kind == kProbe ? kDnsTypeAny : kDnsTypeSrv);
    m.answer(instance, kDnsTypeSrv, c.ttl, srv_data(c.port, c.port == 631 ? "PS-TEST.local" : "peer.local"));
    if (c.kind == kProbe) {  // the proposed record as authority
      put_be16(&m.b[8], 1);
      put_be16(&m.b[6], 0);
    }
    EXPECT_EQ(feed(m).conflict, c.conflict) << c.what;
    EXPECT_STREQ(r.names[0], c.name) << c.what;
    EXPECT_EQ(r.probe_state, c.state_after) << c.what;
  }
  // The same for the host name, claimed from a higher address.
  r.probe_state = kMdnsRunning;
  Message h;
  h.question("PS-TEST.local", kDnsTypeAny).answer("PS-TEST.local", kDnsTypeA, 120, {192, 0, 2, 200});
  put_be16(&h.b[8], 1);
  put_be16(&h.b[6], 0);
  EXPECT_EQ(feed(h).conflict, kMdnsNoConflict) << "a probe for the held host name";
  EXPECT_EQ(count(answered(), kDnsTypeA, "PS-TEST.local"), 1) << "the host name is defended";
  Message known;
  known.question("PS-TEST.local", kDnsTypeA).answer("PS-TEST.local", kDnsTypeA, 120, {192, 0, 2, 200});
  EXPECT_EQ(feed(known).conflict, kMdnsNoConflict) << "a known answer of another address";
  EXPECT_EQ(r.probe_state, kMdnsRunning);
  Message goodbye;
  goodbye.flags(0x8400).answer("PS-TEST.local", kDnsTypeA, 0, {192, 0, 2, 200});
  EXPECT_EQ(feed(goodbye).conflict, kMdnsNoConflict) << "a goodbye of another address";
  EXPECT_EQ(r.probe_state, kMdnsRunning);
}

// A probe for a name the device holds is answered and the name kept.
TEST_F(MdnsTest, AProbeForAHeldNameIsAnswered) {
  param_values.pp[0].rdzv_name = "Office";
  r.make_names(kPortCount);
  const std::string instance = "Office._ipp._tcp.local";
  Message m;
  m.question(instance, kDnsTypeAny).answer(instance, kDnsTypeSrv, 120, srv_data(9999, "peer.local"));
  put_be16(&m.b[8], 1);
  put_be16(&m.b[6], 0);
  feed(m);
  EXPECT_EQ(count(answered(), kDnsTypeSrv, instance), 1);
}

// The probes and announcements the task's loop sends over n ticks, each
// message with the tick it went.
struct Step {
  Ticks at;
  bool probe;
  std::vector<Record> records;
};

class MdnsProbeTest : public MdnsTest {
protected:
  std::vector<Step> steps(Ticks n) {
    std::vector<Step> out;
    for (Ticks i = 0; i <= n; ++i) {
      if (i > 0) pass(1);
      r.probe_step();
      for (const Sent& s : sent) out.push_back({ticks_now(), (get_be16(&s.bytes[2]) & 0x8000) == 0, records_of(s.bytes)});
      sent.clear();
    }
    return out;
  }
  static std::vector<Ticks> times(const std::vector<Step>& all, bool probe) {
    std::vector<Ticks> at;
    for (const Step& s : all) {
      if (s.probe == probe && (at.empty() || at.back() != s.at)) at.push_back(s.at);
    }
    return at;
  }
  // Another host's response with the SRV record of the instance.
  Message claim(const std::string& instance) {
    Message m;
    m.flags(0x8400).answer(instance, kDnsTypeSrv, 120, srv_data(9999, "peer.local"));
    return m;
  }
};

// A held name that one response claims is probed for again; it is kept
// and announced again when nobody answers, and given up when someone does.
TEST_F(MdnsProbeTest, AChallengedNameIsProbedAgainAndLostOnlyToAnAnswer) {
  param_values.pp[0].rdzv_name = "Office";
  const std::string instance = "Office._ipp._tcp.local";
  for (bool answer : {false, true}) {
    r.conflicts = 0;
    r.make_names(kPortCount);
    r.probe_state = kMdnsRunning;
    feed(claim(instance));
    EXPECT_STREQ(r.names[0], "Office") << "one response takes no name";
    std::vector<Step> first = steps(kMdnsProbeGap);
    ASSERT_EQ(times(first, true).size(), 1u);
    EXPECT_EQ(count(first.back().records, kDnsTypeSrv, instance), 1) << "the probe proposes the held name";
    if (answer) feed(claim(instance));
    steps(4 * kMdnsProbeGap);
    EXPECT_STREQ(r.names[0], answer ? "Office (2)" : "Office") << answer;
  }
}

// Three probes a quarter second apart, then two announcements a second
// apart. Another host probing for the same name at the same time with
// higher-ranked records makes the device wait a second and probe again.
TEST_F(MdnsProbeTest, ProbesThenTwoAnnouncementsASecondApart) {
  r.probe_state = kMdnsRestart;
  std::vector<Step> all = steps(4 * kMdnsProbeGap + 2 * kMdnsAnnounceGap);
  Ticks start = all.empty() ? 0 : all.front().at - kMdnsProbeGap;
  std::vector<Ticks> probes = times(all, true), announcements = times(all, false);
  EXPECT_EQ(probes, (std::vector<Ticks>{start + kMdnsProbeGap, start + 2 * kMdnsProbeGap, start + 3 * kMdnsProbeGap}));
  EXPECT_EQ(announcements, (std::vector<Ticks>{start + 4 * kMdnsProbeGap, start + 4 * kMdnsProbeGap + kMdnsAnnounceGap}));
  EXPECT_EQ(mdns_receive_timeout(r), 0) << "nothing more to send";

  const std::string instance = std::string(r.names[0]) + "._ipp._tcp.local";
  r.probe_state = kMdnsRestart;
  steps(kMdnsProbeGap);  // the first probe
  Message probe;
  probe.question(instance, kDnsTypeAny).answer(instance, kDnsTypeSrv, 120, srv_data(9999, "peer.local"));
  put_be16(&probe.b[8], 1);
  put_be16(&probe.b[6], 0);
  Ticks lost = ticks_now();
  EXPECT_EQ(feed(probe).conflict, kMdnsProbeLost);
  std::vector<Ticks> again = times(steps(kMdnsProbeDefer + kMdnsProbeGap), true);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), lost + kMdnsProbeDefer + kMdnsProbeGap) << "a second's wait, then probing as at the start";
  EXPECT_STREQ(r.names[0], "LaserJet 4000@PS-TEST");
}

// A printer that comes and goes while the names are probed restarts the
// probing each time with its new names; however often, the task keeps
// waking for the next probe (nothing else would wake it on a quiet link)
// and the names are announced once the printer stays.
TEST_F(MdnsProbeTest, NamesChangedWhileProbingAreProbedAndAnnounced) {
  r.probe_state = kMdnsRestart;
  for (int round = 0; round < 5; ++round) {
    steps(3 * kMdnsProbeGap + kMdnsProbeGap / 2);  // three probes, the announcement not yet due
    ASSERT_LT(r.probe_state, kMdnsRunning) << round;
    if (round % 2 == 0) {
      port->detach();
    } else {
      port->set_device_id("MFG:Maker;MDL:LaserJet 4000;CMD:PostScript,PDF;");
      port->scan_device_id();
    }
    r.names_changed(0);
    ASSERT_EQ(r.probe_state, kMdnsRestart) << round;
    EXPECT_GT(mdns_receive_timeout(r), 0) << "round " << round << ": probing waits for its next probe";
  }
  std::vector<Step> last = steps(4 * kMdnsProbeGap);
  EXPECT_EQ(times(last, false).size(), 1u) << "announced";
  EXPECT_EQ(r.probe_state, kMdnsRunning);
}

TEST_F(MdnsTest, AfterAConflictEveryPortsNameIsStored) {
  r.port_count = 2;
  param_values.pp[0].rdzv_name = "Office";
  r.make_names(kPortCount);
  r.rename();
  ASSERT_STREQ(r.names[0], "Office (2)");
  r.store_names();
  EXPECT_STREQ(param_values.pp[0].rdzv_name, "Office (2)");
  EXPECT_STREQ(param_values.pp[1].rdzv_name, r.names[1]) << "a name after the default name is kept too";
}

// Every instance's PTR, SRV and TXT records, so that caches drop the
// instance at once, not only its listing.
// At shutdown the host's address goes with the instances, as announced:
// a device that comes back at another address (set by a discovery tool,
// which restarts it) must not be resolved to the old one from caches.
TEST_F(MdnsTest, GoodbyeSendsEveryInstancesRecordsWithTtlZero) {
  r.send(kMdnsSendAnnounce, nullptr);
  uint32_t moved = htonl(0xC000021E);
  memcpy(param_values.ip_addr.b, &moved, 4);  // set for the next start
  sent.clear();
  r.goodbye();
  ASSERT_FALSE(sent.empty());
  int ptrs = 0, srvs = 0, txts = 0, as = 0;
  for (const Sent& s : sent) {
    for (const Record& rec : records_of(s.bytes)) {
      EXPECT_EQ(rec.ttl, 0u);
      ptrs += rec.type == kDnsTypePtr;
      srvs += rec.type == kDnsTypeSrv;
      txts += rec.type == kDnsTypeTxt;
      if (rec.type == kDnsTypeA) {
        ++as;
        EXPECT_EQ(rec.name, "PS-TEST.local");
        EXPECT_EQ(rec.rdata, (std::vector<uint8_t>{192, 0, 2, 10})) << "the address announced";
      }
      EXPECT_TRUE(rec.type == kDnsTypePtr || rec.type == kDnsTypeSrv || rec.type == kDnsTypeTxt ||
                  rec.type == kDnsTypeA)
          << rec.type;
    }
  }
  EXPECT_EQ(ptrs, kMdnsServices);
  EXPECT_EQ(srvs, kMdnsServices);
  EXPECT_EQ(txts, kMdnsServices);
  EXPECT_EQ(as, 1);
}

// An instance that goes away gets a goodbye for each of its records with
// the data the caches hold (a goodbye of other data takes nothing from
// them): the TXT record of the printer unplugged, the SRV record's port
// and its target under the old host name. The host's address goes only
// with a host name given up.
TEST_F(MdnsTest, AnInstanceGoneSaysGoodbyeToItsRecordsAsAnnounced) {
  const char* saved_name = param_values.sys_name;
  struct Case {
    const char* what;
    void (*change)(TestPort*);
    bool host_goes;
  } cases[] = {
      {"printer unplugged", [](TestPort* p) { p->detach(); }, false},
      {"host renamed", [](TestPort*) { param_values.sys_name = "NEWNAME"; }, true},
  };
  for (const Case& c : cases) {
    r.reset();
    r.make_names(kPortCount);
    r.probe_state = kMdnsRunning;
    sent.clear();
    r.send(kMdnsSendAnnounce, nullptr);
    std::vector<Record> announced;
    for (const Sent& s : sent) {
      for (const Record& rec : records_of(s.bytes)) {
        if (rec.type != kDnsTypeA || c.host_goes) announced.push_back(rec);
      }
    }
    ASSERT_EQ(announced.size(), 3u * kMdnsServices + c.host_goes) << c.what;
    sent.clear();
    c.change(port);
    r.names_changed(kPortCount);
    std::vector<Record> goodbyes;
    for (const Sent& s : sent) {
      for (const Record& rec : records_of(s.bytes)) goodbyes.push_back(rec);
    }
    for (const Record& a : announced) {
      int matches = 0;
      for (const Record& g : goodbyes) {
        if (g.type != a.type || g.name != a.name) continue;
        EXPECT_EQ(g.ttl, 0u) << c.what << ": " << g.name;
        EXPECT_EQ(g.data, a.data) << c.what << ": " << g.name;
        EXPECT_EQ(g.target, a.target) << c.what << ": " << g.name;
        if (a.type == kDnsTypeTxt || a.type == kDnsTypeA) {
          EXPECT_EQ(g.rdata, a.rdata) << c.what << ": " << g.name;
        }
        ++matches;
      }
      EXPECT_EQ(matches, 1) << c.what << ": " << a.type << " " << a.name;
    }
    EXPECT_EQ(goodbyes.size(), announced.size()) << c.what;
    param_values.sys_name = saved_name;
    port->set_device_id("MFG:Maker;MDL:LaserJet 4000;CMD:PostScript,PDF;");
    port->scan_device_id();
  }
}

// An announcement's records live two minutes when they name the host (A,
// SRV), 75 when not (PTR, TXT); the unique ones carry the cache-flush
// bit, the shared PTR records not.
TEST_F(MdnsTest, AnnouncedRecordsHaveTheirTtlsAndTheCacheFlushBitWhenUnique) {
  r.send(kMdnsSendAnnounce, nullptr);
  int records = 0;
  for (const Sent& s : sent) {
    for (const Record& rec : records_of(s.bytes)) {
      ++records;
      bool shared = rec.type == kDnsTypePtr;
      EXPECT_EQ(rec.ttl, own_ttl(rec.type)) << rec.type << " " << rec.name;
      EXPECT_EQ(rec.rclass, shared ? kDnsClassIn : kDnsClassIn | kDnsCacheFlush) << rec.type << " " << rec.name;
    }
  }
  EXPECT_EQ(records, 3 * kMdnsServices + 1);
}

// A multicast response split over messages is not marked truncated: each
// message stands alone.
TEST_F(MdnsTest, AnAnnouncementSplitsIntoMessagesOfAtMost1200Bytes) {
  r.send(kMdnsSendAnnounce, nullptr);  // five instances with their TXT records
  ASSERT_GE(sent.size(), 2u);
  for (const Sent& s : sent) {
    EXPECT_LE(s.bytes.size(), static_cast<size_t>(kMdnsMessageMax));
    EXPECT_EQ(get_be16(&s.bytes[2]) & 0x0200, 0) << "truncation bit";
  }
}

// A cache may take the first message of a split response and miss the
// rest: the host's address goes with that message (once a send), so the
// instances it names never resolve to an address the cache held before.
TEST_F(MdnsTest, TheFirstMessageOfASplitResponseCarriesTheHostsAddress) {
  Message all_types;
  for (const char* t : {"_printer", "_pdl-datastream", "_ipp", "_ipps", "_http"}) {
    all_types.question(std::string(t) + "._tcp.local", kDnsTypePtr);
  }
  const struct {
    const char* what;
    std::function<void()> send;
  } cases[] = {
      {"announcement", [&] { r.send(kMdnsSendAnnounce, nullptr); }},
      {"answer to every type", [&] { feed(all_types), pass(kMdnsRecordGap), r.answer_step(); }},
  };
  for (const auto& c : cases) {
    sent.clear();
    c.send();
    ASSERT_GE(sent.size(), 2u) << c.what;
    int addresses = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      int naming = 0, here = 0;
      for (const Record& rec : records_of(sent[i].bytes)) {
        naming += rec.type == kDnsTypeSrv || rec.type == kDnsTypePtr;
        if (rec.type != kDnsTypeA) continue;
        ++here;
        EXPECT_EQ(rec.name, "PS-TEST.local") << c.what;
        EXPECT_EQ(rec.rdata, (std::vector<uint8_t>{192, 0, 2, 10})) << c.what;
      }
      if (i == 0) {
        EXPECT_GT(naming, 0) << c.what;
        EXPECT_EQ(here, 1) << c.what << ": the first message";
      }
      addresses += here;
      EXPECT_LE(sent[i].bytes.size(), static_cast<size_t>(kMdnsMessageMax)) << c.what;
    }
    EXPECT_EQ(addresses, 1) << c.what;
  }
}

}  // namespace
