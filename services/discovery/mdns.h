// The mDNS and DNS-SD responder: one instance name per printer port,
// advertised under five service types with PTR, SRV and TXT records and the
// host's A record, and NSEC records that deny the types a name held has
// not; probing, announcing, answering (delayed, known-answer suppressed,
// each record multicast at most once a second, by unicast to a querier
// that asks so while the group heard the record lately, legacy unicast),
// conflict ranking and renaming, goodbye.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/timer.h"
#include "print/port_config.h"
#include "services/discovery/mdns_wire.h"

constexpr int kMdnsServices = 5;
constexpr int kMdnsInstanceSize = 129;
constexpr int kMdnsMessageMax = 1200;
constexpr int kMdnsMessagesPerSend = 8;
constexpr int kMdnsRecordBytes = 8092;
constexpr int kMdnsSectionCountMax = 100;
constexpr int kMdnsTxtStringMax = 255;
constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251, host order
// Records that name the host (its address, SRV, NSEC) live two minutes in
// caches, so a host gone or renumbered is forgotten soon; the others
// (PTR, TXT) 75 minutes.
constexpr uint32_t kMdnsTtlHost = 120;
constexpr uint32_t kMdnsTtlOther = 4500;
// A plain resolver asking from another port than 5353 caches what it gets as
// unicast DNS and never hears the goodbyes: its answers live at most this long.
constexpr uint32_t kMdnsTtlLegacyMax = 10;
// A record is multicast at most once a second, however often it is asked
// for; an answer to another host's probe may follow the last one after
// 250 ms, so the probe is not left unanswered.
constexpr Ticks kMdnsRecordGap = 100;
constexpr Ticks kMdnsDefendGap = 25;
constexpr int kMdnsRecordKinds = 7;  // SRV, PTR, TXT, type listing, host A, NSEC, host NSEC
constexpr Ticks kMdnsProbeGap = 25;
constexpr int kMdnsProbePassesMax = 9;
constexpr Ticks kMdnsAnnounceGap = 100;  // between the two announcements
// Another host probing for the same name at the same time with records
// that rank higher: the device probes again after this wait, and by then
// the other host holds the name and answers.
constexpr Ticks kMdnsProbeDefer = 100;
constexpr Ticks kMdnsHoldTicks = 45;  // a truncated query's further known answers
// A shared answer (PTR) waits 20 to 120 ms after its question, drawn at
// random, so that the devices holding the same type do not answer in step.
// The tick of the question has begun before it came: 3 ticks are more than
// 20 ms. Answers waiting together go within half a second of the first
// question.
constexpr Ticks kMdnsAnswerDelayMin = 3;
constexpr Ticks kMdnsAnswerDelayMax = 12;
constexpr Ticks kMdnsAggregateMax = 50;
constexpr int kMdnsConflictMin = 2;
constexpr int kMdnsConflictMax = 99;
constexpr int kMdnsEchoMax = 8;  // questions a legacy reply repeats

// Bits of the pending marks.
using MdnsBits = uint16_t;
constexpr MdnsBits kMdnsSrv = 0x01;
constexpr MdnsBits kMdnsPtr = 0x02;
constexpr MdnsBits kMdnsTxt = 0x04;
constexpr MdnsBits kMdnsHostExtra = 0x08;  // the host's A record as additional
constexpr MdnsBits kMdnsProbeAny = 0x10;
constexpr MdnsBits kMdnsTypeEnum = 0x40;   // the type under _services._dns-sd._udp
constexpr MdnsBits kMdnsHostA = 0x20;      // the host's A record (row 0, port 0)
constexpr MdnsBits kMdnsShared = 0x80;     // asked for by service type only
// The NSEC record of a name held, which lists the types it has: the answer
// to a question for another type.
constexpr MdnsBits kMdnsNsec = 0x100;      // the instance's
constexpr MdnsBits kMdnsHostNsec = 0x200;  // the host's (row 0, port 0)

// Probe states.
constexpr int kMdnsRestart = -1;
constexpr int kMdnsAnnouncing = 3;
constexpr int kMdnsRunning = 4;
constexpr int kMdnsStopped = 5;  // goodbye sent: silent until the process ends

enum MdnsKind : int {
  kMdnsSendPending = 1,   // pending answers but the delayed PTR ones
  kMdnsSendLegacy = 2,    // unicast reply to a querier not on port 5353
  kMdnsSendAnnounce = 3,
  kMdnsSendHostProbe = 4,
  kMdnsSendServiceProbe = 5,
  kMdnsSendGoodbye = 6,
  kMdnsSendAll = 7,       // every pending answer with its additional records
  kMdnsSendDirect = 8,    // answers a querier on port 5353 asked to get by unicast
};

struct MdnsServiceRow {
  const char* type;
  uint16_t port[kPortCount];
  MdnsBits pending[kPortCount];
  MdnsBits asked[kPortCount];   // by the message being read alone
  MdnsBits probed[kPortCount];  // pending answers another host's probe asked for
  MdnsBits held[kPortCount];    // known answers of the message being read alone
  MdnsBits known[kPortCount];   // known answers of every querier still waiting
  MdnsBits direct[kPortCount];  // answers of the message being read for its querier alone
};

// The querier of a message (addresses and ports in host order) and the
// questions of it that named the device's records, which a legacy reply
// repeats. The message stays the caller's; it must outlive the reply.
struct MdnsPeer {
  uint32_t address = 0;
  uint16_t port = 0;
  uint16_t id = 0;
  uint16_t flags = 0;
  const uint8_t* message = nullptr;
  int size = 0;
  int questions = 0;
  uint16_t question_at[kMdnsEchoMax] = {};
};

// What another host's record for one of the device's names means, in
// rising weight.
enum MdnsConflict : int {
  kMdnsNoConflict = 0,
  kMdnsProbeLost,   // a simultaneous probe ranks higher: wait and probe again
  kMdnsChallenged,  // a response claims a name held: probe for it again
  kMdnsAnswered,    // a response answers the device's probe: rename
};

// What reading a message found.
struct MdnsInput {
  MdnsConflict conflict = kMdnsNoConflict;
  bool legacy = false;  // a query to answer by unicast as well
  bool direct = false;  // answers go to the querier alone (kMdnsSendDirect)
  bool hold = false;    // answers wait for the rest of a truncated query
  MdnsPeer peer;
};

// Sends one built message: to the group, or with a peer to that querier.
using MdnsTransmit = void (*)(const uint8_t* message, int length, const MdnsPeer* to);

constexpr int kMdnsIdTextSize = 64;  // a printer's model or maker, as its device ID holds it
constexpr int kMdnsNoteSize = 129;   // the description, at its longest
// What an instance's TXT record says of its printer.
struct MdnsTxtData {
  char model[kMdnsIdTextSize];
  char maker[kMdnsIdTextSize];
  char pdl[kMdnsTxtStringMax + 1];  // the value of the pdl key
};
// What the records say: as they are now, or as they were last announced.
// A change shows as a difference between the two, and a goodbye repeats
// what was announced, as the caches hold it (after a printer is unplugged
// nothing is left to build its TXT record from).
struct MdnsRecordData {
  uint32_t address;  // host order
  char host[kDnsLabelMax + 1];
  uint16_t http_port;
  char note[kMdnsNoteSize];
  uint8_t rows[kPortCount];  // bit j: row j advertised for the port
  char names[kPortCount][kMdnsInstanceSize];
  uint16_t port[kMdnsServices][kPortCount];
  MdnsTxtData txt[kPortCount];
};

class MdnsResponder {
public:
  char names[kPortCount][kMdnsInstanceSize] = {};
  int conflicts = 0;
  char host[kDnsLabelMax + 1] = {};
  int probe_state = kMdnsRestart;
  Ticks next_answer = 0;  // delayed answers wait until then; 0 none
  Ticks first_delayed = 0;  // when the first of them was asked for
  Ticks due = 0;          // the soonest a pending answer may go; 0 none
  int port_count = 1;
  MdnsServiceRow rows[kMdnsServices] = {};
  MdnsRecordData current = {};    // taken afresh for every message read or sent
  MdnsRecordData announced = {};  // as last announced; all zero when nothing is
  Ticks last_probe = 0;      // the last probe or announcement
  int probe_passes = 0;      // probes sent without reaching the announcement
  Ticks probe_hold = 0;      // no probe before then (a simultaneous probe won)
  Ticks announce_again = 0;  // the second announcement; 0 none
  // Per (row, port, record kind): the tick before which a record just
  // multicast is not multicast again (an answer to a probe may go 0.75 s
  // sooner); the host's records in row 0, port 0.
  Ticks quiet_until[kMdnsServices][kPortCount][kMdnsRecordKinds] = {};
  MdnsTransmit transmit = nullptr;

  // Host name, ports of the rows, no pending answer, probing from the start.
  void reset();
  // The instance name of one port, or of all with kPortCount: true when a
  // name came from a stored name or carries a printer model.
  bool make_names(int port);
  // The largest N of the stored names that end in " (N)".
  int stored_conflict_count() const;
  bool advertised(int row, int port) const;
  // Read one received message from (address and port in host order).
  MdnsInput input(const uint8_t* message, int size, uint32_t from, uint16_t from_port);
  // Build and transmit the messages of a kind; the query for kind 2.
  void send(int kind, const MdnsPeer* query);
  // The probes and announcements due now, as the task's loop asks for them.
  void probe_step();
  // The records of the answer step, as the task's loop asks for them; due
  // tells when to come back for those still waiting.
  void answer_step();
  void goodbye();
  // What the records are made of changed (a port's printer, settings; all
  // ports with kPortCount): when names or services differ, the old ones get
  // a goodbye and the new ones are probed and announced; records of the
  // same names whose data changed are announced again.
  void names_changed(int port);
  // What the advertised records carry now, into out.
  void take_records(MdnsRecordData* out) const;
  void rename();
  // After a conflict every port's name is kept as its stored name, so the
  // device comes back under the names the link knows it by.
  void store_names() const;
  void clear_pending();

private:
  bool make_name(int port);
  void take_host_name();
  void take_ports();
  int classify(const DnsName& name, int* row, int* port) const;
  void question(const uint8_t* message, int size, int* offset, bool direct_ok, MdnsPeer* peer, bool* ok);
  void record(const uint8_t* message, int size, int* offset, bool answer_section, bool query, MdnsInput* in);
  bool srv_conflict(const uint8_t* rdata, const uint8_t* message, int size, int rdata_at, int row, int port,
                    bool* lose) const;
  void conflict_found(bool probe, bool lose, MdnsInput* in) const;
  void settle(MdnsConflict conflict);
  bool own_srv(const uint8_t* message, int end, int rdata_at, int row, int port) const;
  bool own_txt(const uint8_t* rdata, int length, int row, int port) const;
  bool own_nsec(const uint8_t* message, int end, int rdata_at, int owner, int row, int port) const;
  void known_answer(uint16_t type, int owner, int owner_row, int kind, int row, int port, const uint8_t* message,
                    int rdata_at, int rdlength);
  void mark(int row, int port, bool shared, MdnsBits bits, bool unicast);
  void take(int row, int port, MdnsBits bits, bool unicast);
  MdnsBits multicast_lately(int row, int port, MdnsBits bits) const;
  void note_known();
  void forget_known();
  void delay_answers();
  MdnsBits pending_bits() const;
  Ticks soonest_due() const;
  void list_types();
};

// The TXT strings of an instance, as the data says them, in wire form
// into out: the length, never more than size.
int mdns_build_txt(int row, int port, const MdnsRecordData& data, uint8_t* out, int size);
// A delay between a PTR question and its answer, drawn at random from
// kMdnsAnswerDelayMin to kMdnsAnswerDelayMax ticks.
Ticks mdns_answer_delay();
