// The responder's messages: reading questions, known answers and conflicts
// out of received messages, and building the answers, probes,
// announcements and goodbyes, split into messages of at most 1200 bytes.
#include "services/discovery/mdns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/byte_order.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/random.h"
#include "net/if.h"

namespace {

enum NameKind { kNotOurs = 0, kHost = 1, kInstance = 2, kServiceType = 3, kTypeList = 4 };
enum Section { kQuestions = 0, kAnswers = 1, kAuthority = 2, kAdditional = 3 };

constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagAuthoritative = 0x0400;
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint16_t kFlagRecursionDesired = 0x0100;
constexpr uint16_t kOpcodeMask = 0x7800;
constexpr uint16_t kRcodeMask = 0x000F;
constexpr MdnsBits kRecordBits = kMdnsSrv | kMdnsPtr | kMdnsTxt | kMdnsTypeEnum | kMdnsNsec;
// Answers that wait for the next answer time.
constexpr MdnsBits kDelayedBits = kMdnsPtr | kMdnsTypeEnum;
// The host's own records, kept in row 0, port 0.
constexpr MdnsBits kHostBits = kMdnsHostA | kMdnsHostNsec;
// Service enumeration: every advertised type as a PTR of this name.
const char* const kTypeListName[] = {"_services", "_dns-sd", "_udp", "local"};
constexpr int kRecordFixed = 10;  // type, class, TTL, data length
constexpr int kSrvFixed = 6;
// The record kinds whose multicasts are spaced, as quiet_until holds them.
constexpr MdnsBits kKindBits[kMdnsRecordKinds] = {kMdnsSrv,   kMdnsPtr,  kMdnsTxt,     kMdnsTypeEnum,
                                                  kMdnsHostA, kMdnsNsec, kMdnsHostNsec};
// The types an NSEC record lists, as its bitmap of window 0: the host has
// an A record (type 1), an instance SRV (33) and TXT (16).
constexpr uint8_t kHostTypes[] = {0, 1, 0x40};
constexpr uint8_t kInstanceTypes[] = {0, 5, 0, 0, 0x80, 0, 0x40};

uint32_t own_address() { return ntohl(net_ipv4_addr()); }

// The index of a record bit in kKindBits; -1 for one of no record.
int kind_of(MdnsBits bit) {
  for (int i = 0; i < kMdnsRecordKinds; ++i) {
    if (kKindBits[i] == bit) return i;
  }
  return -1;
}

// The TTL of the device's records of a type.
uint32_t ttl_of(uint16_t type) {
  return type == kDnsTypeA || type == kDnsTypeSrv || type == kDnsTypeNsec ? kMdnsTtlHost : kMdnsTtlOther;
}

// The type of the record (or probe question) of a bit.
uint16_t type_of(MdnsBits bit) {
  switch (bit) {
    case kMdnsSrv: return kDnsTypeSrv;
    case kMdnsPtr:
    case kMdnsTypeEnum: return kDnsTypePtr;
    case kMdnsTxt: return kDnsTypeTxt;
    case kMdnsHostA: return kDnsTypeA;
    case kMdnsNsec:
    case kMdnsHostNsec: return kDnsTypeNsec;
    default: return kDnsTypeAny;
  }
}

// When a record may be multicast again; sooner for an answer to a probe.
Ticks free_at(const MdnsResponder& r, int row, int port, MdnsBits bit, bool answer) {
  Ticks at = r.quiet_until[row][port][kind_of(bit)];
  bool probe = answer && (r.rows[row].probed[port] & bit);
  return probe ? at - (kMdnsRecordGap - kMdnsDefendGap) : at;
}

// The records of one section of a message: a bit mask per (row, port) and
// the host's records.
struct SectionPlan {
  MdnsBits bits[kMdnsServices][kPortCount] = {};
  MdnsBits host = 0;
};

// Messages built one after the other; a full one goes out with the
// truncation bit and the next continues the same section.
class Builder {
public:
  Builder(MdnsResponder* r, uint16_t id, uint16_t flags, const MdnsPeer* to, bool flush, uint32_t ttl_scale)
      : r_(r), d_(&r->current), id_(id), flags_(flags), to_(to), flush_(flush), ttl_scale_(ttl_scale) {
    start();
  }
  // The records as they were announced, rows no longer advertised too (a
  // goodbye for them).
  void take_announced() {
    d_ = &r_->announced;
    every_row_ = true;
  }
  void cap_ttl(uint32_t most) { ttl_max_ = most; }
  // The host's records of the send go with the first message that names
  // the host, as additional records where the plan puts them later: a
  // response split over messages must not leave a cache that took the
  // first one resolving its instances to an address it held before. Room
  // for them is kept until they went.
  void address_first(MdnsBits host) { host_once_ = host_due_ = host; }
  void section(int s, const SectionPlan& plan, uint16_t host_type);
  bool echo_questions(const MdnsPeer& query);
  void finish() {
    if (counts_[0] + counts_[1] + counts_[2] + counts_[3] > 0) flush_message(false);
  }

private:
  void start() {
    w_.begin(buffer_, sizeof buffer_);
    memset(buffer_, 0, kDnsHeaderSize);
    w_.length = kDnsHeaderSize;
    memset(counts_, 0, sizeof counts_);
    names_host_ = false;
  }
  void flush_message(bool truncated);
  bool entry(int s, int row, int port, MdnsBits bit, uint16_t host_type);
  void written(int s, int row, int port, MdnsBits bit, int bytes);
  bool write(int s, int row, int port, MdnsBits bit, uint16_t host_type);
  bool write_rdata(int row, int port, MdnsBits bit);

  MdnsResponder* r_;
  const MdnsRecordData* d_;  // what the records say
  uint16_t id_, flags_;
  const MdnsPeer* to_;
  bool flush_;
  uint32_t ttl_scale_;  // 0: goodbye
  uint32_t ttl_max_ = UINT32_MAX;
  bool every_row_ = false;
  uint8_t buffer_[kMdnsMessageMax];
  DnsWriter w_;
  uint16_t counts_[4];
  int messages_ = 0;
  int record_bytes_ = 0;
  MdnsBits host_once_ = 0;  // the host's records of the send
  MdnsBits host_due_ = 0;   // those of them not written yet
  bool names_host_ = false;  // the message holds an SRV or PTR record
};

// The bytes the host's records take at most, their names written whole.
int host_room(const char* host, MdnsBits bits) {
  int name = static_cast<int>(strlen(host)) + 8;  // host label, "local", root
  return (bits & kMdnsHostA ? name + kRecordFixed + 4 : 0) +
         (bits & kMdnsHostNsec ? 2 * name + kRecordFixed + static_cast<int>(sizeof kHostTypes) : 0);
}

// An mDNS response is never marked truncated: each message stands alone,
// and the mark means nothing there. A query's mark says more known answers
// follow; a plain resolver's reply that did not fit says so.
void Builder::flush_message(bool truncated) {
  if (messages_ >= kMdnsMessagesPerSend) return;
  for (MdnsBits bit : {kMdnsHostA, kMdnsHostNsec}) {
    int length = w_.length;
    if (names_host_ && (host_due_ & bit) && write(kAdditional, 0, 0, bit, kDnsTypeA)) {
      written(kAdditional, 0, 0, bit, w_.length - length);
    }
  }
  bool marked = truncated && (!(flags_ & kFlagResponse) || (to_ && to_->port != kMdnsPort));
  put_be16(buffer_, id_);
  put_be16(buffer_ + 2, static_cast<uint16_t>(flags_ | (marked ? kFlagTruncated : 0)));
  for (int i = 0; i < 4; ++i) put_be16(buffer_ + 4 + 2 * i, counts_[i]);
  if (r_->transmit) r_->transmit(buffer_, w_.length, to_);
  ++messages_;
  start();
}

void Builder::section(int s, const SectionPlan& plan, uint16_t host_type) {
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < r_->port_count; ++k) {
      if (!every_row_ && !r_->advertised(j, k)) continue;
      for (MdnsBits bit : {kMdnsTypeEnum, kMdnsPtr, kMdnsSrv, kMdnsTxt, kMdnsProbeAny, kMdnsNsec}) {
        if (plan.bits[j][k] & bit) entry(s, j, k, bit, host_type);
      }
    }
  }
  for (MdnsBits bit : {kMdnsHostA, kMdnsHostNsec}) {
    if (plan.host & bit) entry(s, 0, 0, bit, host_type);
  }
}

// The questions of a legacy query as it asked them; false when they do not
// fit in one message.
bool Builder::echo_questions(const MdnsPeer& q) {
  for (int i = 0; i < q.questions; ++i) {
    DnsName n;
    int at = q.question_at[i];
    if (!dns_name_read(q.message, q.size, &at, &n) || at + 4 > q.size) return false;
    const char* labels[kDnsLabelsMax];
    for (int l = 0; l < n.count; ++l) labels[l] = n.label[l];
    uint16_t type = get_be16(q.message + at);
    uint16_t qclass = get_be16(q.message + at + 2) & static_cast<uint16_t>(~kDnsCacheFlush);
    if (!w_.put_name(labels, n.count) || !w_.put16(type) || !w_.put16(qclass)) return false;
    ++counts_[kQuestions];
  }
  return true;
}

// One record or question; a message that cannot take it is sent and the
// entry goes into the next.
bool Builder::entry(int s, int row, int port, MdnsBits bit, uint16_t host_type) {
  if (messages_ >= kMdnsMessagesPerSend || record_bytes_ >= kMdnsRecordBytes) return false;
  if (s != kQuestions && (bit & host_once_ & ~host_due_)) return true;  // gone with an earlier message
  int length = w_.length, suffixes = w_.suffix_count;
  w_.capacity = kMdnsMessageMax - (bit & host_due_ ? 0 : host_room(d_->host, host_due_));
  bool ok = write(s, row, port, bit, host_type);
  w_.capacity = kMdnsMessageMax;
  if (ok) {
    written(s, row, port, bit, w_.length - length);
    return true;
  }
  w_.length = length;
  w_.suffix_count = suffixes;
  if (counts_[0] + counts_[1] + counts_[2] + counts_[3] == 0) return false;  // too big alone
  flush_message(true);
  return entry(s, row, port, bit, host_type);
}

void Builder::written(int s, int row, int port, MdnsBits bit, int bytes) {
  record_bytes_ += bytes;
  ++counts_[s];
  if (s == kQuestions) return;
  int kind = kind_of(bit);
  bool answer = (flags_ & kFlagResponse) && ttl_scale_ != 0;
  if (answer && !to_ && kind >= 0) r_->quiet_until[row][port][kind] = ticks_now() + kMdnsRecordGap;
  host_due_ &= static_cast<MdnsBits>(~bit);
  names_host_ |= (bit & (kMdnsSrv | kMdnsPtr)) != 0;
}

bool Builder::write(int s, int row, int port, MdnsBits bit, uint16_t host_type) {
  const char* type = r_->rows[row].type;
  const char* instance[] = {d_->names[port], type, "_tcp", "local"};
  const char* service[] = {type, "_tcp", "local"};
  const char* host[] = {d_->host, "local"};
  bool ok;
  uint16_t rtype = s == kQuestions && bit == kMdnsHostA ? host_type : type_of(bit);
  if (bit & kHostBits) {
    ok = w_.put_name(host, 2);
  } else if (bit == kMdnsPtr) {
    ok = w_.put_name(service, 3);
  } else if (bit == kMdnsTypeEnum) {
    ok = w_.put_name(kTypeListName, 4);
  } else {
    ok = w_.put_name(instance, 4);
  }
  if (!ok || !w_.put16(rtype)) return false;
  bool flush = flush_ && !(bit & kDelayedBits) && s != kQuestions;
  if (!w_.put16(static_cast<uint16_t>(kDnsClassIn | (flush ? kDnsCacheFlush : 0)))) return false;
  if (s == kQuestions) return true;
  if (!w_.put32(std::min(ttl_of(rtype) * ttl_scale_, ttl_max_))) return false;
  return write_rdata(row, port, bit);
}

bool Builder::write_rdata(int row, int port, MdnsBits bit) {
  int length_at = w_.length;
  if (!w_.put16(0)) return false;
  const char* instance[] = {d_->names[port], r_->rows[row].type, "_tcp", "local"};
  const char* host[] = {d_->host, "local"};
  bool ok = true;
  if (bit == kMdnsHostA) {
    ok = w_.put32(d_->address);
  } else if (bit == kMdnsTypeEnum) {
    ok = w_.put_name(instance + 1, 3);
  } else if (bit == kMdnsPtr) {
    ok = w_.put_name(instance, 4);
  } else if (bit == kMdnsSrv) {
    ok = w_.put16(0) && w_.put16(0) && w_.put16(d_->port[row][port]) && w_.put_name(host, 2);
  } else if (bit == kMdnsHostNsec) {
    ok = w_.put_name_whole(host, 2) && w_.put(kHostTypes, sizeof kHostTypes);
  } else if (bit == kMdnsNsec) {
    ok = w_.put_name_whole(instance, 4) && w_.put(kInstanceTypes, sizeof kInstanceTypes);
  } else {
    uint8_t txt[kMdnsMessageMax];
    ok = w_.put(txt, mdns_build_txt(row, port, *d_, txt, sizeof txt));
  }
  if (!ok) return false;
  put_be16(w_.base + length_at, static_cast<uint16_t>(w_.length - length_at - 2));
  return true;
}

}  // namespace

Ticks mdns_answer_delay() {
  return kMdnsAnswerDelayMin + static_cast<Ticks>(random_u32() % (kMdnsAnswerDelayMax - kMdnsAnswerDelayMin + 1));
}

namespace {

bool on_link(uint32_t from) {
  uint32_t own = own_address();
  uint32_t mask;
  memcpy(&mask, param_values.ip_mask.b, sizeof mask);
  mask = ntohl(mask);
  if ((from >> 16) == 0xA9FE) return true;  // 169.254/16
  return own != 0 && (from & mask) == (own & mask);
}

// A querier that holds a record for at least half its lifetime needs no
// answer with it.
bool known_long_enough(uint32_t known_ttl, uint32_t own_ttl) { return 2 * uint64_t{known_ttl} >= own_ttl; }

}  // namespace

int MdnsResponder::classify(const DnsName& n, int* row, int* port) const {
  auto is = [&n](int i, const char* text) { return dns_label_equal(n.label[i], n.length[i], text); };
  if (n.count == 2 && is(1, "local") && is(0, host)) return kHost;
  if (n.count == 4 && is(0, kTypeListName[0]) && is(1, kTypeListName[1]) && is(2, kTypeListName[2]) &&
      is(3, kTypeListName[3])) {
    return kTypeList;
  }
  if (n.count < 3 || n.count > 4 || !is(n.count - 2, "_tcp") || !is(n.count - 1, "local")) return kNotOurs;
  int t = n.count - 3;
  for (int j = 0; j < kMdnsServices; ++j) {
    if (!is(t, rows[j].type)) continue;
    *row = j;
    *port = -1;
    for (int k = 0; k < port_count; ++k) {
      if (!advertised(j, k)) continue;
      if (n.count == 3) return kServiceType;
      if (is(0, names[k])) {
        *port = k;
        return kInstance;
      }
    }
    return kNotOurs;
  }
  return kNotOurs;
}

void MdnsResponder::mark(int row, int port, bool shared, MdnsBits bits, bool unicast) {
  for (int k = 0; k < port_count; ++k) {
    if ((port < 0 || k == port) && advertised(row, k)) {
      take(row, k, bits, unicast);
      if (shared) rows[row].pending[k] |= kMdnsShared;
    }
  }
}

// The records asked for are answered to the group, but those a question
// with the unicast-response bit asked for that went to the group within a
// quarter of their TTL: the caches there are fresh, the querier alone gets
// them. A mark (the host's address as additional) goes with both.
void MdnsResponder::take(int row, int port, MdnsBits bits, bool unicast) {
  MdnsBits lately = unicast ? multicast_lately(row, port, bits) : 0;
  rows[row].pending[port] |= bits & static_cast<MdnsBits>(~lately);
  if (lately) rows[row].direct[port] |= lately | (bits & kMdnsHostExtra);
  rows[row].asked[port] |= bits;
}

MdnsBits MdnsResponder::multicast_lately(int row, int port, MdnsBits bits) const {
  MdnsBits lately = 0;
  for (int kind = 0; kind < kMdnsRecordKinds; ++kind) {
    MdnsBits bit = kKindBits[kind];
    Ticks quiet = quiet_until[row][port][kind];
    Ticks quarter = static_cast<Ticks>(ttl_of(type_of(bit)) * kTicksPerSecond / 4);
    if ((bits & bit) && quiet != 0 && ticks_now() - (quiet - kMdnsRecordGap) < quarter) lately |= bit;
  }
  return lately;
}

void MdnsResponder::question(const uint8_t* m, int size, int* offset, bool direct_ok, MdnsPeer* peer, bool* ok) {
  int start = *offset;
  DnsName n;
  if (!dns_name_read(m, size, offset, &n) || *offset + 4 > size) {
    *ok = false;
    return;
  }
  uint16_t type = get_be16(m + *offset);
  // The top bit asks for a unicast reply; the device's records are all IN.
  bool unicast = direct_ok && (get_be16(m + *offset + 2) & kDnsCacheFlush);
  uint16_t qclass = get_be16(m + *offset + 2) & static_cast<uint16_t>(~kDnsCacheFlush);
  *offset += 4;
  if (probe_state < kMdnsAnnouncing) return;  // nothing is answered before the names are ours
  if (qclass != kDnsClassIn && qclass != kDnsClassAny) return;
  int row = 0, port = 0;
  int kind = classify(n, &row, &port);
  if (kind != kNotOurs && peer->questions < kMdnsEchoMax) peer->question_at[peer->questions++] = static_cast<uint16_t>(start);
  // The host has only its address: a question for another type is
  // answered by its NSEC record, the address going with it.
  if (kind == kHost) take(0, 0, type == kDnsTypeA || type == kDnsTypeAny ? kMdnsHostA : kMdnsHostNsec, unicast);
  if (kind == kTypeList && (type == kDnsTypePtr || type == kDnsTypeAny)) list_types();
  if (kind != kInstance && kind != kServiceType) return;
  bool shared = kind == kServiceType;
  MdnsBits bits = 0;
  bool delayed = false;
  switch (type) {
    case kDnsTypeA: bits = kMdnsHostExtra; break;
    case kDnsTypePtr: bits = kMdnsPtr; delayed = true; break;
    case kDnsTypeTxt: bits = kMdnsTxt; break;
    case kDnsTypeSrv: bits = kMdnsSrv | kMdnsHostExtra; break;  // the target's address goes with it
    case kDnsTypeAny:
      bits = shared ? kMdnsSrv | kMdnsPtr | kMdnsTxt | kMdnsHostExtra : kMdnsSrv | kMdnsTxt | kMdnsHostExtra;
      delayed = shared;
      break;
    default: break;
  }
  // An instance asked for a type it has not: its NSEC record says which
  // it has. A service type is a shared name: nobody answers for it alone.
  if (!shared && !(bits & kRecordBits)) bits |= kMdnsNsec;
  if (!bits) return;
  if (delayed) delay_answers();
  mark(row, port, shared, bits, unicast);
}

// Answers already waiting go with a new question's when they go late enough
// for it; else they all wait for its own delay, up to the aggregation limit.
void MdnsResponder::delay_answers() {
  Ticks now = ticks_now();
  if (next_answer == 0) {
    first_delayed = now;
  } else if (next_answer - now >= kMdnsAnswerDelayMin) {
    return;
  }
  next_answer = std::min(now + mdns_answer_delay(), first_delayed + kMdnsAggregateMax);
}

// Each advertised type once, on its first advertised port.
void MdnsResponder::list_types() {
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < port_count; ++k) {
      if (!advertised(j, k)) continue;
      rows[j].pending[k] |= kMdnsTypeEnum;
      rows[j].asked[k] |= kMdnsTypeEnum;
      break;
    }
  }
  delay_answers();
}

// An SRV record for one of the device's names: true when its data differs;
// *lose when it ranks above the device's.
bool MdnsResponder::srv_conflict(const uint8_t* rdata, const uint8_t* m, int size, int rdata_at, int row,
                                 int port, bool* lose) const {
  DnsName target;
  int at = rdata_at + kSrvFixed;
  if (!dns_name_read(m, size, &at, &target) || target.count == 0) return false;
  if (dns_label_equal(target.label[0], target.length[0], host)) return false;
  uint16_t other_port = get_be16(rdata + 4);
  uint16_t own_port = rows[row].port[port];
  if (get_be16(rdata) != 0 || get_be16(rdata + 2) != 0) {
    *lose = true;
  } else if (other_port != own_port) {
    *lose = other_port > own_port;
  } else {
    size_t own_length = strlen(host);
    *lose = target.length[0] != own_length ? target.length[0] > own_length
                                           : memcmp(target.label[0], host, own_length) > 0;
  }
  return true;
}

// Another host's record for one of the device's names. Only a probe
// ranks against the device's records, and only while the device probes
// too (a name held is defended by answering the probe). A response claims
// the name: while the device probes it answers the probe; a name held is
// probed for again, and lost only when someone answers (anyone may send a
// response).
void MdnsResponder::conflict_found(bool probe, bool lose, MdnsInput* in) const {
  MdnsConflict c = kMdnsNoConflict;
  if (!probe) {
    c = probe_state < kMdnsRunning ? kMdnsAnswered : kMdnsChallenged;
  } else if (probe_state < kMdnsAnnouncing && lose) {
    c = kMdnsProbeLost;
  }
  in->conflict = std::max(in->conflict, c);
}

void MdnsResponder::settle(MdnsConflict conflict) {
  // A name lost is another host's now: no goodbye may take its records
  // from the caches.
  if (conflict == kMdnsAnswered) {
    rename();
    memset(&announced, 0, sizeof announced);
  }
  probe_state = conflict == kMdnsAnswered ? 0 : kMdnsRestart;
  probe_hold = conflict == kMdnsProbeLost ? ticks_now() + kMdnsProbeDefer : 0;
  clear_pending();
}

void MdnsResponder::record(const uint8_t* m, int size, int* offset, bool answer_section, bool query,
                           MdnsInput* in) {
  DnsName n;
  if (!dns_name_read(m, size, offset, &n) || *offset + kRecordFixed > size) {
    *offset = size + 1;
    return;
  }
  const uint8_t* p = m + *offset;
  uint16_t type = get_be16(p);
  uint16_t rclass = get_be16(p + 2) & static_cast<uint16_t>(~kDnsCacheFlush);
  uint32_t ttl = get_be32(p + 4);
  int rdata_at = *offset + kRecordFixed;
  int rdlength = get_be16(p + 8);
  *offset = rdata_at + rdlength;
  if (*offset > size) return;
  int row = 0, port = 0;
  int owner = classify(n, &row, &port);
  int owner_row = row;
  int kind = owner;
  if (type == kDnsTypePtr) {
    DnsName target;
    int at = rdata_at;
    if (!dns_name_read(m, rdata_at + rdlength, &at, &target)) return;
    kind = classify(target, &row, &port);
  }
  // A query's answers are what the querier holds: they claim nothing.
  if (query && answer_section) {
    if (rclass == kDnsClassIn && known_long_enough(ttl, ttl_of(type))) {
      known_answer(type, owner, owner_row, kind, row, port, m, rdata_at, rdlength);
    }
    return;
  }
  // A goodbye gives a record up: it claims nothing.
  if (!query && ttl == 0) return;
  bool lose = false;
  if (type == kDnsTypeSrv && kind == kInstance && rdlength > kSrvFixed &&
      srv_conflict(m + rdata_at, m, rdata_at + rdlength, rdata_at, row, port, &lose)) {
    conflict_found(query, lose, in);
  }
  uint32_t own = own_address();
  if (type == kDnsTypeA && kind == kHost && rdlength == 4 && own != 0 && get_be32(m + rdata_at) != own) {
    conflict_found(query, get_be32(m + rdata_at) > own, in);
  }
}

// An SRV record's data as the device's own: priority and weight 0, the
// row's port, the host as target.
bool MdnsResponder::own_srv(const uint8_t* m, int end, int rdata_at, int row, int port) const {
  DnsName target;
  int at = rdata_at + kSrvFixed, target_row = 0, target_port = 0;
  return end - rdata_at > kSrvFixed && get_be16(m + rdata_at) == 0 && get_be16(m + rdata_at + 2) == 0 &&
         get_be16(m + rdata_at + 4) == rows[row].port[port] && dns_name_read(m, end, &at, &target) && at == end &&
         classify(target, &target_row, &target_port) == kHost;
}

bool MdnsResponder::own_txt(const uint8_t* rdata, int length, int row, int port) const {
  uint8_t txt[kMdnsMessageMax];
  return mdns_build_txt(row, port, current, txt, sizeof txt) == length && memcmp(txt, rdata, length) == 0;
}

// An NSEC record's data as the device's own for the name: the name itself
// as the next name, the types the name has.
bool MdnsResponder::own_nsec(const uint8_t* m, int end, int rdata_at, int owner, int row, int port) const {
  DnsName next;
  int at = rdata_at, next_row = 0, next_port = 0;
  if (!dns_name_read(m, end, &at, &next) || classify(next, &next_row, &next_port) != owner) return false;
  if (owner == kInstance && (next_row != row || next_port != port)) return false;
  const uint8_t* types = owner == kHost ? kHostTypes : kInstanceTypes;
  size_t n = owner == kHost ? sizeof kHostTypes : sizeof kInstanceTypes;
  return static_cast<size_t>(end - at) == n && memcmp(m + at, types, n) == 0;
}

// A record the querier holds for long enough: the answer it names is not
// given, when it is the very record the device would give (an old TXT
// after a change is no such record). For a PTR, kind, row and port are
// its target's.
void MdnsResponder::known_answer(uint16_t type, int owner, int owner_row, int kind, int row, int port,
                                 const uint8_t* m, int rdata_at, int rdlength) {
  auto drop = [this](int j, int k, MdnsBits bit) {
    rows[j].pending[k] &= static_cast<MdnsBits>(~bit);
    rows[j].asked[k] &= static_cast<MdnsBits>(~bit);
    rows[j].held[k] |= bit;
  };
  uint32_t own = own_address();
  int end = rdata_at + rdlength;
  if (type == kDnsTypePtr && owner == kTypeList && kind == kServiceType) {  // a type of the listing
    for (int k = 0; k < kPortCount; ++k) drop(row, k, kMdnsTypeEnum);
  } else if (type == kDnsTypePtr && owner == kServiceType && kind == kInstance && owner_row == row) {
    drop(row, port, kMdnsPtr);
  } else if (type == kDnsTypeSrv && owner == kInstance && own_srv(m, end, rdata_at, row, port)) {
    drop(row, port, kMdnsSrv);
  } else if (type == kDnsTypeTxt && owner == kInstance && own_txt(m + rdata_at, rdlength, row, port)) {
    drop(row, port, kMdnsTxt);
  } else if (type == kDnsTypeA && owner == kHost && rdlength == 4 && own != 0 && get_be32(m + rdata_at) == own) {
    drop(0, 0, kMdnsHostA);
  } else if (type == kDnsTypeNsec && owner == kInstance && own_nsec(m, end, rdata_at, owner, row, port)) {
    drop(row, port, kMdnsNsec);
  } else if (type == kDnsTypeNsec && owner == kHost && own_nsec(m, end, rdata_at, owner, 0, 0)) {
    drop(0, 0, kMdnsHostNsec);
  }
}

// A record goes as an additional record unless every querier still waiting
// for the answers holds it: the instance records of the answers they asked
// for, and the host's address and NSEC record, which go with any answer.
void MdnsResponder::note_known() {
  bool waiting = false;
  for (MdnsServiceRow& row : rows) {
    for (int k = 0; k < kPortCount; ++k) {
      if (!row.asked[k]) continue;
      waiting = true;
      row.known[k] &= static_cast<MdnsBits>(row.held[k] | kMdnsHostA);
    }
  }
  if (waiting) rows[0].known[0] &= static_cast<MdnsBits>(rows[0].held[0] | ~kHostBits);
}

// Nobody waits: every record counts as known until a querier says otherwise.
void MdnsResponder::forget_known() {
  for (MdnsServiceRow& row : rows) memset(row.known, 0xFF, sizeof row.known);
}

MdnsInput MdnsResponder::input(const uint8_t* m, int size, uint32_t from, uint16_t from_port) {
  MdnsInput in;
  if (size < kDnsHeaderSize || probe_state == kMdnsStopped) return in;
  take_records(&current);
  uint16_t flags = get_be16(m + 2);
  // Only standard queries and answers without an error are mDNS's.
  if (flags & (kOpcodeMask | kRcodeMask)) return in;
  int counts[4], total = 0;
  for (int i = 0; i < 4; ++i) total += counts[i] = get_be16(m + 4 + 2 * i);
  if (total > kMdnsSectionCountMax) return in;
  bool query = !(flags & kFlagResponse);
  int offset = kDnsHeaderSize;
  bool ok = true;
  for (MdnsServiceRow& row : rows) {
    memset(row.asked, 0, sizeof row.asked);
    memset(row.held, 0, sizeof row.held);
    memset(row.direct, 0, sizeof row.direct);
  }
  in.peer.message = m;
  in.peer.size = size;
  // A querier on the link asking from port 5353 may ask for a unicast
  // answer; one whose known answers continue in the next message gets its
  // answers with the others'.
  bool direct_ok = query && from_port == kMdnsPort && on_link(from) && !(flags & kFlagTruncated);
  for (int i = 0; i < counts[kQuestions] && ok; ++i) question(m, size, &offset, direct_ok, &in.peer, &ok);
  for (int i = 0; ok && i < counts[kAnswers] + counts[kAuthority] && offset <= size; ++i) {
    record(m, size, &offset, i < counts[kAnswers], query, &in);
  }
  in.peer.address = from;
  in.peer.port = from_port;
  in.peer.id = get_be16(m);
  in.peer.flags = flags;
  if (in.conflict) {
    settle(in.conflict);
    return in;
  }
  note_known();
  if (query && counts[kAuthority] > 0) {  // a probe
    for (MdnsServiceRow& row : rows) {
      for (int k = 0; k < kPortCount; ++k) row.probed[k] |= row.asked[k];
    }
  }
  in.legacy = query && from_port != kMdnsPort && on_link(from);
  for (const MdnsServiceRow& row : rows) {
    for (int k = 0; k < kPortCount; ++k) in.direct |= (row.direct[k] & row.asked[k]) != 0;
  }
  in.hold = query && (flags & kFlagTruncated);
  if (in.hold) {
    if (next_answer == 0) first_delayed = ticks_now();
    due = next_answer = ticks_now() + kMdnsHoldTicks;
  }
  return in;
}

namespace {

// Whose answers a plan holds: every querier's waiting for the group, all
// those of the message just read, or those of it for its querier alone.
enum Marks { kPending, kAsked, kDirect };

MdnsBits marks_of(const MdnsResponder* r, int row, int port, Marks whose) {
  const MdnsServiceRow& rw = r->rows[row];
  return whose == kPending ? rw.pending[port] : whose == kAsked ? rw.asked[port] : rw.direct[port] & rw.asked[port];
}

// The records the queriers hold already: those of the message read, or of
// every querier waiting.
MdnsBits known_of(const MdnsResponder* r, int row, int port, Marks whose) {
  return whose != kPending ? r->rows[row].held[port] : r->rows[row].known[port];
}

// The answers of every pending record, or of those the message just read
// asked for.
void plan_answers(const MdnsResponder* r, SectionPlan* answers, bool with_ptr, Marks whose = kPending) {
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < r->port_count; ++k) {
      answers->bits[j][k] = marks_of(r, j, k, whose) & (with_ptr ? kRecordBits : kRecordBits & ~kDelayedBits);
    }
  }
  answers->host = marks_of(r, 0, 0, whose) & kHostBits;
}

// The additional records of the answers that go: each PTR's SRV and TXT;
// the NSEC record of an instance whose SRV or TXT is an answer, saying it
// has no other type; the host's address, with a PTR, with an answer about
// an instance that a question for its address or SRV asked for, or with
// the host's NSEC; and wherever the address goes, the host's NSEC, saying
// it has no IPv6 one. None that is an answer already or that the queriers
// hold.
void plan_additional(const MdnsResponder* r, const SectionPlan& answers, SectionPlan* extra, Marks whose = kPending) {
  bool host = (answers.host & kMdnsHostNsec) != 0;
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < r->port_count; ++k) {
      MdnsBits a = answers.bits[j][k];
      bool ptr = (a & kMdnsPtr) != 0;
      MdnsBits bits = (ptr ? kMdnsSrv | kMdnsTxt : 0) | (a & (kMdnsSrv | kMdnsTxt) ? kMdnsNsec : 0);
      extra->bits[j][k] = bits & ~a & ~known_of(r, j, k, whose);
      host |= ptr || (a && (marks_of(r, j, k, whose) & kMdnsHostExtra));
    }
  }
  if (host && !(answers.host & kMdnsHostA) && !(known_of(r, 0, 0, whose) & kMdnsHostA)) extra->host |= kMdnsHostA;
  if ((answers.host | extra->host) & kMdnsHostA) {
    extra->host |= kMdnsHostNsec & ~answers.host & ~known_of(r, 0, 0, whose);
  }
}

bool plan_empty(const SectionPlan& plan) {
  for (const auto& row : plan.bits) {
    for (MdnsBits bits : row) {
      if (bits) return false;
    }
  }
  return !plan.host;
}

void plan_every(const MdnsResponder* r, SectionPlan* plan, MdnsBits bits) {
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < r->port_count; ++k) plan->bits[j][k] = bits;
  }
}

// What was announced may no longer be advertised (a printer gone): a
// goodbye covers it all the same.
void plan_announced(const MdnsResponder* r, SectionPlan* plan, MdnsBits bits) {
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < r->port_count; ++k) plan->bits[j][k] = r->announced.rows[k] & (1 << j) ? bits : 0;
  }
}

// Records multicast less than a second ago are left out of a plan (a
// quarter second for answers to a probe): answers wait for their time,
// additional records are just not repeated.
void hold_back(const MdnsResponder* r, SectionPlan* plan, bool answers) {
  Ticks now = ticks_now();
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < kPortCount; ++k) {
      for (MdnsBits bit : kKindBits) {
        if ((plan->bits[j][k] & bit) && free_at(*r, j, k, bit, answers) > now) {
          plan->bits[j][k] &= static_cast<MdnsBits>(~bit);
        }
      }
    }
  }
  for (MdnsBits bit : {kMdnsHostA, kMdnsHostNsec}) {
    if ((plan->host & bit) && free_at(*r, 0, 0, bit, answers) > now) plan->host &= static_cast<MdnsBits>(~bit);
  }
}

// The answers sent are no longer pending. Once the last record of an
// instance went, its marks (shared question, host record as additional) go
// too, unless they wait for delayed answers still to come.
void clear_sent(MdnsResponder* r, const SectionPlan& answers, bool last) {
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < kPortCount; ++k) {
      MdnsServiceRow& row = r->rows[j];
      row.pending[k] &= static_cast<MdnsBits>(~answers.bits[j][k]);
      row.probed[k] &= static_cast<MdnsBits>(~answers.bits[j][k]);
      if (last && !(row.pending[k] & kRecordBits)) row.pending[k] &= kHostBits;
    }
  }
  r->rows[0].pending[0] &= static_cast<MdnsBits>(~answers.host);
  r->rows[0].probed[0] &= static_cast<MdnsBits>(~answers.host);
}

// How the messages of one send are built.
struct SendPlan {
  SectionPlan sections[4];
  uint16_t flags = kFlagResponse | kFlagAuthoritative;
  uint16_t id = 0;
  uint16_t host_type = kDnsTypeA;
  const MdnsPeer* to = nullptr;
  bool flush = true;
  uint32_t ttl_scale = 1;
  uint32_t ttl_max = UINT32_MAX;
  bool echo = false;       // the query's own questions
  bool as_announced = false;  // the records as announced, rows no longer advertised too
};

// The host's address as announced is given up: the responder stops, or
// the host's name or address is another now.
bool host_given_up(const MdnsResponder& r) {
  const MdnsRecordData &was = r.announced, &now = r.current;
  if (was.address == 0) return false;  // nothing announced
  return r.probe_state == kMdnsStopped || was.address != now.address || strcmp(was.host, now.host) != 0;
}

// The sections of a kind; false for an unknown kind. Kinds that answer
// pending records clear them here.
bool plan_kind(MdnsResponder* r, int kind, const MdnsPeer* query, SendPlan* p) {
  SectionPlan* s = p->sections;
  bool waiting = r->next_answer != 0 && ticks_now() < r->next_answer;
  switch (kind) {
    case kMdnsSendPending:
      // Answers that need not wait go with their additional records (an
      // SRV with its target's address); those of a PTR wait with it.
      plan_answers(r, &s[kAnswers], !waiting);
      hold_back(r, &s[kAnswers], true);
      plan_additional(r, s[kAnswers], &s[kAdditional]);
      hold_back(r, &s[kAdditional], false);
      clear_sent(r, s[kAnswers], false);
      return true;
    case kMdnsSendLegacy:
      // Only what this query asked: answers waiting for others' questions
      // are not this querier's business.
      plan_answers(r, &s[kAnswers], true, kAsked);
      if (plan_empty(s[kAnswers])) return false;
      plan_additional(r, s[kAnswers], &s[kAdditional], kAsked);
      // A plain DNS reply: its id and questions, the querier's RD bit and
      // no other of its flags (a truncated query must not make a truncated
      // reply), short TTLs.
      p->echo = true;
      p->flags |= query->flags & kFlagRecursionDesired;
      p->id = query->id;
      p->to = query;
      p->flush = false;
      p->ttl_max = kMdnsTtlLegacyMax;
      return true;
    case kMdnsSendDirect:
      // An mDNS answer as to the group, to the querier alone.
      plan_answers(r, &s[kAnswers], true, kDirect);
      if (plan_empty(s[kAnswers])) return false;
      plan_additional(r, s[kAnswers], &s[kAdditional], kDirect);
      p->to = query;
      return true;
    case kMdnsSendAll:
      // The additional records of a PTR held back go when it goes.
      plan_answers(r, &s[kAnswers], true);
      hold_back(r, &s[kAnswers], true);
      plan_additional(r, s[kAnswers], &s[kAdditional]);
      hold_back(r, &s[kAdditional], false);
      clear_sent(r, s[kAnswers], true);
      return true;
    case kMdnsSendAnnounce:
      plan_every(r, &s[kAnswers], kMdnsSrv | kMdnsPtr | kMdnsTxt);
      s[kAnswers].host = kMdnsHostA;
      r->announced = r->current;
      return true;
    case kMdnsSendHostProbe:
      s[kQuestions].host = s[kAuthority].host = kMdnsHostA;
      p->host_type = kDnsTypeAny;
      p->flags = 0;
      p->flush = false;
      return true;
    case kMdnsSendServiceProbe:
      plan_every(r, &s[kQuestions], kMdnsProbeAny);
      plan_every(r, &s[kAuthority], kMdnsSrv);
      p->flags = 0;
      p->flush = false;
      return true;
    case kMdnsSendGoodbye:
      // Every record of an instance, so that caches drop it at once (RFC
      // 6762 10.1), with the data they hold. The host's address goes too
      // when it is no longer the device's: a cache that kept it would send
      // clients there when the device comes back elsewhere.
      plan_announced(r, &s[kAnswers], kMdnsPtr | kMdnsSrv | kMdnsTxt);
      if (host_given_up(*r)) s[kAnswers].host = kMdnsHostA;
      p->ttl_scale = 0;
      p->as_announced = true;
      return true;
    default: return false;
  }
}

}  // namespace

void MdnsResponder::send(int kind, const MdnsPeer* query) {
  SendPlan p;
  take_records(&current);
  if (!plan_kind(this, kind, query, &p)) return;
  Builder b(this, p.id, p.flags, p.to, p.flush, p.ttl_scale);
  if (p.as_announced) b.take_announced();
  b.cap_ttl(p.ttl_max);
  b.address_first((p.sections[kAnswers].host | p.sections[kAdditional].host) & kHostBits);
  if (p.echo && !b.echo_questions(*query)) return;
  for (int s = kQuestions; s <= kAdditional; ++s) b.section(s, p.sections[s], p.host_type);
  b.finish();
}

MdnsBits MdnsResponder::pending_bits() const {
  MdnsBits all = rows[0].pending[0] & kHostBits;
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < port_count; ++k) {
      if (advertised(j, k)) all |= rows[j].pending[k];
    }
  }
  return all;
}

// The soonest a pending answer may go: when its record may be multicast
// again and, for a delayed one, not before the next answer time; 0 none.
Ticks MdnsResponder::soonest_due() const {
  Ticks now = ticks_now(), soonest = 0;
  auto consider = [&](Ticks at) {
    at = std::max(at, now + 1);
    if (soonest == 0 || at < soonest) soonest = at;
  };
  for (int j = 0; j < kMdnsServices; ++j) {
    for (int k = 0; k < port_count; ++k) {
      if (!advertised(j, k)) continue;
      for (MdnsBits bit : kKindBits) {
        if ((bit & kHostBits) || !(rows[j].pending[k] & bit)) continue;
        Ticks at = free_at(*this, j, k, bit, true);
        consider(bit & kDelayedBits ? std::max(at, next_answer) : at);
      }
    }
  }
  for (MdnsBits bit : {kMdnsHostA, kMdnsHostNsec}) {
    if (rows[0].pending[0] & bit) consider(free_at(*this, 0, 0, bit, true));
  }
  return soonest;
}

void MdnsResponder::answer_step() {
  MdnsBits all = pending_bits();
  bool waiting = (all & kDelayedBits) && next_answer != 0 && ticks_now() < next_answer;
  if (!waiting) next_answer = 0;
  if (all) send(waiting ? kMdnsSendPending : kMdnsSendAll, nullptr);
  if (!pending_bits()) forget_known();
  due = soonest_due();
}

// Three probes a quarter second apart, then two announcements a second
// apart.
void MdnsResponder::probe_step() {
  Ticks now = ticks_now();
  if (probe_state == kMdnsRunning && announce_again != 0 && now >= announce_again) {
    announce_again = 0;
    send(kMdnsSendAnnounce, nullptr);
    return;
  }
  if (probe_state == kMdnsRestart) {
    if (now < probe_hold) return;
    last_probe = now;
    probe_state = 0;
  }
  if (probe_state >= kMdnsRunning || now - last_probe < kMdnsProbeGap) return;
  last_probe = now;
  if (probe_state < kMdnsAnnouncing) {
    send(kMdnsSendHostProbe, nullptr);
    send(kMdnsSendServiceProbe, nullptr);
    ++probe_passes;
    ++probe_state;
    return;
  }
  send(kMdnsSendAnnounce, nullptr);
  announce_again = now + kMdnsAnnounceGap;
  probe_state = kMdnsRunning;
  if (conflicts != 0) store_names();
  probe_passes = 0;
}

void MdnsResponder::goodbye() {
  probe_state = kMdnsStopped;
  send(kMdnsSendGoodbye, nullptr);
  conflicts = 0;
}

// RFC 6762 8.4: data changed under a name held is announced again (twice,
// a second apart, as at the start), so that no cache keeps the old data
// for the record's lifetime. A new name (the host's too) is probed first.
void MdnsResponder::names_changed(int port) {
  char before[kPortCount][kMdnsInstanceSize], host_before[sizeof host];
  memcpy(before, names, sizeof names);
  memcpy(host_before, host, sizeof host);
  take_host_name();
  take_ports();
  make_names(port);
  if (probe_state == kMdnsStopped) return;
  take_records(&current);
  bool renamed = memcmp(before, names, sizeof names) != 0 || strcmp(host_before, host) != 0;
  bool rows_changed = memcmp(current.rows, announced.rows, sizeof current.rows) != 0;
  if (!renamed && !rows_changed) {
    if (probe_state == kMdnsRunning && memcmp(&current, &announced, sizeof current) != 0) {
      send(kMdnsSendAnnounce, nullptr);
      announce_again = ticks_now() + kMdnsAnnounceGap;
    }
    return;
  }
  send(kMdnsSendGoodbye, nullptr);  // the records announced, with the names and data they had
  memset(&announced, 0, sizeof announced);
  clear_pending();
  probe_state = kMdnsRestart;
  // The probes counted were for other names: the count brakes a probing
  // that conflicts keep failing, and no message comes to wake a braked
  // task for names that merely changed.
  probe_passes = 0;
}
