// The simulated printer's IEEE 1284.4 secondary side.
#include "sim/printersim_dot4.h"

#include <algorithm>
#include <cstdio>

#include "core/byte_order.h"

namespace printersim {

namespace {

// Plays the printer's end of a packet link in memory: the host's bytes go into take and the bytes
// to send back come out as a string. take cuts the stream into packets and sends those for socket
// pair 0/0 to transaction, which opens, closes and credits channels, and the others to
// data_packet, which hands the payload to the service on that socket. Services queue their answers
// in the channel's outgoing buffer, and flush lets them out only against credit the host has
// granted. inject and send_to_host start traffic from the printer's side, so their result must be
// sent by the caller.
constexpr size_t kHeader = 6;
constexpr int kPrintSocket = 2;
constexpr int kScanSocket = 4;
constexpr int kEchoSocket = 7;
constexpr int kHttpSocket = 10;
constexpr int kMgmtSocket = 3;
constexpr int kSnmpP2HSocket = 8;
constexpr int kTrapP2HSocket = 9;
// A command code, not an amount: send_to_host sends it to ask for credit, and the host's reply
// returns as 0x84.
constexpr int kCreditAsked = 4;
constexpr int kCreditBatch = 8;
constexpr uint8_t kReply = 0x80;
constexpr uint8_t kUnknownService = 0x0B;
constexpr size_t kMaxTransaction = 64;

struct NamedSocket {
  const char* maker;
  const char* name;
  int socket;
};

// Sockets are unique within a maker, so name_of can map a number back to one name. Zero must stay
// unused, because socket_of returns it for an unknown name.
constexpr NamedSocket kServices[] = {
    {"hp", "PRINT", kPrintSocket},           {"hp", "HP-MESSAGE", kMgmtSocket},
    {"hp", "HP-SCAN", kScanSocket},          {"epson", "EPSON-DATA", kPrintSocket},
    {"epson", "EPSON-MIB", kMgmtSocket},     {"epson", "EPSON-CTRL", 5},
    {"velm", "VELM-PRINT", kPrintSocket},    {"velm", "VELM-SNMP-H2P", kMgmtSocket},
    {"velm", "VELM-SNMP-P2H", kSnmpP2HSocket}, {"velm", "VELM-TRAP-P2H", kTrapP2HSocket},
    {"velm", "VELM-HTTP", kHttpSocket},      {"generic", "PRINT", kPrintSocket},
    {"generic", "SNMP", kMgmtSocket},
};

void put16(std::string& s, int v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

// The length field counts the header too, so a payload of 3 bytes is sent with length 9. take
// relies on the same rule when it reads.
std::string packet(int psid, int ssid, int credit, const std::string& payload) {
  std::string out;
  out += static_cast<char>(psid);
  out += static_cast<char>(ssid);
  put16(out, static_cast<int>(kHeader + payload.size()));
  out += static_cast<char>(credit);
  out += '\0';
  return out + payload;
}

// Keeps the low eight bits of each value, so a revision of -1 goes out as 0xFF.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

std::string transaction_packet(const std::string& payload) { return packet(0, 0, 1, payload); }

}  // namespace

// The maker must match exactly; any other spelling falls back to the generic table. ECHO is added
// for every maker.
Dot4Peer::Dot4Peer(const std::string& maker) {
  this->maker = maker == "hp" || maker == "epson" || maker == "velm" ? maker : "generic";
  for (const NamedSocket& s : kServices)
    if (this->maker == s.maker) services_[s.name] = s.socket;
  services_["ECHO"] = kEchoSocket;
}

int Dot4Peer::socket_of(const std::string& name) const {
  auto it = services_.find(name);
  return it == services_.end() ? 0 : it->second;
}

std::string Dot4Peer::name_of(int socket) const {
  for (const auto& [name, id] : services_)
    if (id == socket) return name;
  return "";
}

Dot4Peer::Channel* Dot4Peer::find(int psid, int ssid) {
  for (Channel& c : channels_)
    if (c.psid == psid && c.ssid == ssid) return &c;
  return nullptr;
}

// Input may be split or joined anywhere: an incomplete packet waits in partial_ for the next call,
// and several complete ones are answered in order.
std::string Dot4Peer::take(const char* data, size_t length) {
  partial_.append(data, length);
  std::string out;
  while (partial_.size() >= kHeader) {
    auto* p = reinterpret_cast<const uint8_t*>(partial_.data());
    size_t total = static_cast<size_t>(get_be16(p + 2));
    if (total < kHeader) {  // a host that breaks framing: start over
      ++malformed;
      partial_.clear();
      break;
    }
    if (partial_.size() < total) break;
    const uint8_t* payload = p + kHeader;
    size_t n = total - kHeader;
    if (p[0] == 0 && p[1] == 0) {
      out += transaction(payload, n);
    } else {
      out += data_packet(p[0], p[1], p[4], payload, n);
    }
    // Must come after the handlers, since payload points into partial_.
    partial_.erase(0, total);
  }
  // When silent, packets are still processed and change channels, counters and captured print
  // data; only the answers are dropped.
  return silent ? std::string() : out;
}

std::string Dot4Peer::open_channel(const uint8_t* p, size_t n) {
  int psid = p[1], ssid = p[2];
  // The seven-byte minimum also covers the size field read below when the channel is created.
  bool known = !name_of(ssid).empty() && n >= 7;
  std::string r = bytes({kReply | 0x01, known ? 0 : kUnknownService, psid, ssid});
  int credit = ssid == kPrintSocket && withhold ? 0 : kCreditBatch;
  put16(r, n >= 5 ? get_be16(p + 3) : 0);
  put16(r, n >= 7 ? get_be16(p + 5) : 0);
  if (revision != 0x10) put16(r, 0);  // revision 0x20 has two more bytes first
  put16(r, known ? credit : 0);
  if (known && !find(psid, ssid)) {
    Channel c;
    c.psid = psid;
    c.ssid = ssid;
    // The host states a packet size with header, while flush cuts payloads: 1506 gives 1500. A
    // size of 6 or less leaves nothing positive, and flush then sends nothing.
    c.to_host_max = get_be16(p + 5) - static_cast<int>(kHeader);
    c.granted = credit;
    channels_.push_back(c);
    ++opens;
  }
  return transaction_packet(r);
}

std::string Dot4Peer::transaction(const uint8_t* p, size_t n) {
  if (n < 1 || n > kMaxTransaction) {
    ++malformed;
    return "";
  }
  uint8_t code = p[0];
  // Echoes the socket pair in the reply, with zeros where the command was too short to hold it.
  auto ids = [&](int result) { return bytes({kReply | code, result, n > 1 ? p[1] : 0, n > 2 ? p[2] : 0}); };
  switch (code) {
    case 0x00:
      ++inits;
      revision = n > 1 ? p[1] : -1;
      // Leaves partial_ alone, as take is still working through it and packets after this one may
      // already be buffered.
      channels_.clear();
      return transaction_packet(bytes({kReply, 0, revision}));
    case 0x01: return open_channel(p, n);
    case 0x02:
      std::erase_if(channels_, [&](const Channel& c) { return n > 2 && c.psid == p[1] && c.ssid == p[2]; });
      return transaction_packet(ids(0));
    case 0x03: {
      if (n >= 5 && p[1] == 0 && p[2] == 0) return transaction_packet(ids(0));  // the host's keep-alive
      Channel* c = n >= 5 ? find(p[1], p[2]) : nullptr;
      if (c) c->host_credit += get_be16(p + 3);
      // The reply goes first, followed by any queued data the new credit releases.
      return transaction_packet(ids(c ? 0 : 1)) + (c ? flush(*c) : "");
    }
    case 0x04: {
      Channel* c = n >= 5 ? find(p[1], p[2]) : nullptr;
      // Credit is granted only when the host has none left; otherwise the reply carries 0. A
      // withheld print channel also gets 0 until withhold is lifted.
      int grant = c && !(c->ssid == kPrintSocket && withhold) && c->granted == 0 ? kCreditBatch : 0;
      if (c) c->granted += grant;
      std::string r = ids(c ? 0 : 1);
      put16(r, grant);
      return transaction_packet(r);
    }
    case 0x08:
      ++exits;
      channels_.clear();
      return transaction_packet(bytes({kReply | 0x08, 0}));
    case 0x09: {
      int id = socket_of(std::string(reinterpret_cast<const char*>(p + 1), n - 1));
      return transaction_packet(bytes({kReply | 0x09, id ? 0 : 1, id}) + (id ? name_of(id) : ""));
    }
    case 0x0A: {
      std::string name = n > 1 ? name_of(p[1]) : "";
      return transaction_packet(bytes({kReply | 0x0A, name.empty() ? 1 : 0, n > 1 ? p[1] : 0}) + name);
    }
    case 0x7F: ++host_errors; return "";
    case kReply | kCreditAsked: return credit_reply(p, n);
    default: return "";  // replies of the host to our commands
  }
}

// Data towards the host goes out as its credit allows.
std::string Dot4Peer::flush(Channel& c) {
  std::string out;
  while (!c.outgoing.empty() && c.host_credit > 0 && c.to_host_max > 0) {
    size_t n = std::min(c.outgoing.size(), static_cast<size_t>(c.to_host_max));
    out += packet(c.psid, c.ssid, 0, c.outgoing.substr(0, n));
    c.outgoing.erase(0, n);
    --c.host_credit;
  }
  return out;
}

// Collects the request across packets until the blank line that ends its headers, and answers
// nothing before that.
std::string Dot4Peer::http_answer(Channel& c, const std::string& request) {
  http_request_ += request;
  if (http_request_.find("\r\n\r\n") == std::string::npos) return "";
  // The request line comes back in the page, so a test sees what reached us.
  std::string line = http_request_.substr(0, http_request_.find("\r\n"));
  // Removes markup characters so the echoed line can't alter the page.
  std::erase_if(line, [](char ch) { return ch == '<' || ch == '>' || ch == '&'; });
  http_request_.clear();
  std::string body = "<html><body>Simulated printer web page<p>" + line + "</p></body></html>\n";
  c.outgoing += "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n";
  // A HEAD is answered with the head alone, as a web server must.
  if (line.rfind("HEAD ", 0) != 0) c.outgoing += body;
  return flush(c);
}

// The host's answer to our CreditRequest: send what waited for it.
std::string Dot4Peer::credit_reply(const uint8_t* p, size_t n) {
  Channel* c = n >= 6 && p[1] == 0 ? find(p[2], p[3]) : nullptr;
  if (!c) return "";
  c->host_credit += get_be16(p + 4);
  return flush(*c);
}

// An HP printer takes one PML request a packet; the others bare SNMP PDUs,
// which may span packets. The host's answers to panel requests come back
// on the SNMP printer-to-host channel.
void Dot4Peer::management(Channel& c, const std::string& data) {
  if (c.ssid == kMgmtSocket && maker == "hp") {
    c.outgoing += pml_.answer(data);
    return;
  }
  c.incoming += data;
  std::string message;
  while (ber_take(&c.incoming, &message)) {
    if (c.ssid == kMgmtSocket) {
      c.outgoing += snmp_answer(message, agent);
      continue;
    }
    static const char* const kHex = "0123456789abcdef";
    // Only the latest message is kept, as two lowercase hex digits a byte: 0x30 becomes "30".
    panel_answer.clear();
    for (unsigned char b : message) panel_answer += std::string{kHex[b >> 4], kHex[b & 0xF]};
  }
}

// Queued output goes with the channels, and half-received input is dropped so it can't be joined
// to bytes of the next link. Counters and recorded answers stay for info.
void Dot4Peer::drop_link() {
  channels_.clear();
  partial_.clear();
  http_request_.clear();
}

// Uses the first open channel on that socket. Without credit the data stays queued, a request for
// 8 credits goes out instead, and credit_reply sends the data later. With no such channel the data
// is discarded.
std::string Dot4Peer::send_to_host(int socket, const std::string& pdu) {
  for (Channel& c : channels_) {
    if (c.ssid != socket) continue;
    c.outgoing += pdu;
    if (c.host_credit > 0) return flush(c);
    std::string cmd = bytes({kCreditAsked, c.psid, c.ssid});
    put16(cmd, kCreditBatch);
    return transaction_packet(cmd);
  }
  return "";
}

std::string Dot4Peer::data_packet(uint8_t psid, uint8_t ssid, uint8_t credit, const uint8_t* p, size_t n) {
  Channel* c = find(psid, ssid);
  // Data for a channel that isn't open is answered with an error packet and goes no further.
  if (!c) return transaction_packet(bytes({0x7F, psid, ssid, 0x84}));
  c->host_credit += credit;
  // Counts down what the host may still send. After an opening grant of 8, the eighth packet
  // brings this to 0 and triggers a fresh grant below.
  if (c->granted > 0) --c->granted;
  std::string out;
  const char* text = reinterpret_cast<const char*>(p);
  if (ssid == kPrintSocket) {
    print_bytes += n;
    if (on_print) on_print(text, n);
  } else if (ssid == kEchoSocket && psid == kEchoSocket) {
    echoed.append(text, n);
  } else if (ssid == kEchoSocket || ssid == kScanSocket) {
    c->outgoing.append(text, n);  // the scanner plays loopback
  } else if (ssid == kHttpSocket) {
    out += http_answer(*c, std::string(text, n));
  } else if (ssid == kMgmtSocket || ssid == kSnmpP2HSocket) {
    management(*c, std::string(text, n));
  }
  // Keep the host supplied unless told to starve it.
  if (c->granted == 0 && !(ssid == kPrintSocket && withhold)) {
    c->granted = kCreditBatch;
    std::string cmd = bytes({0x03, psid, ssid});
    put16(cmd, kCreditBatch);
    out += transaction_packet(cmd);
  }
  return out + flush(*c);
}

// Builds one deliberate disturbance by name and returns its bytes; an unknown name gives an empty
// string. The silent flag has no effect here, since only take checks it.
std::string Dot4Peer::inject(const std::string& what) {
  if (what == "exit") return transaction_packet(bytes({0x08}));
  if (what == "error") return transaction_packet(bytes({0x7F, 0, 0, 0x85}));
  // One byte over kMaxTransaction.
  if (what == "oversize") return transaction_packet(std::string(65, '\x03'));
  if (what == "unopened") return packet(200, 99, 0, "stray");
  // Its length field says 3, less than the header itself.
  if (what == "garbage") return bytes({0, 0, 0, 3, 0, 0});
  if (what == "close") {
    for (const Channel& c : channels_)
      if (c.ssid == kPrintSocket) return transaction_packet(bytes({0x02, c.psid, c.ssid}));
    // With no print channel open, the close names a pair of its own, 250/250.
    return transaction_packet(bytes({0x02, 250, 250}));
  }
  if (what == "open-echo") {
    // The printer opens its echo socket to the host's socket 7 and says hello.
    std::string cmd = bytes({0x01, kEchoSocket, kEchoSocket});
    put16(cmd, 1500 + static_cast<int>(kHeader));
    put16(cmd, 1500 + static_cast<int>(kHeader));
    put16(cmd, 0);
    Channel c;
    c.psid = c.ssid = kEchoSocket;
    c.to_host_max = 1500;
    c.host_credit = 0;  // the host grants credit once it takes the channel
    // Waits in the queue until credit arrives, then leaves through flush.
    c.outgoing = "echo me";
    channels_.push_back(c);
    return transaction_packet(cmd);
  }
  return "";
}

// Empty values print as "-" so every key has one. The first part is cut to the buffer's size, so
// the p2h and panel_answer fields are appended afterwards and survive a long echoed text.
std::string Dot4Peer::info() const {
  char line[256];
  snprintf(line, sizeof line, "dot4_inits=%d revision=%d opens=%d exits=%d host_errors=%d malformed=%d print_bytes=%llu echoed=%s",
           inits, revision, opens, exits, host_errors, malformed, static_cast<unsigned long long>(print_bytes),
           echoed.empty() ? "-" : echoed.c_str());
  std::string p2h;
  for (const Channel& c : channels_) {
    if (c.ssid == kSnmpP2HSocket) p2h += p2h.empty() ? "snmp" : ",snmp";
    if (c.ssid == kTrapP2HSocket) p2h += p2h.empty() ? "trap" : ",trap";
  }
  return std::string(line) + " p2h=" + (p2h.empty() ? "-" : p2h) +
         " panel_answer=" + (panel_answer.empty() ? "-" : panel_answer);
}

}  // namespace printersim
