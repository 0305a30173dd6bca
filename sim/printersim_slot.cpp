// The simulated slot-card printer (see printersim_slot.h).
#include "sim/printersim_slot.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/slotcard.h"
#include "platform/slotcard_wire.h"
#include "sim/printersim_socket.h"

namespace printersim {

namespace {

// Plays a printer with a slot card over seven node sockets; the enumerators index both nodes and
// kSlotNodePaths, so their orders must agree. fds lists what to wait for and serve routes a ready
// descriptor: a new connection waits in pending until its first byte tells whether it carries the
// node's data or its requests. Commands on kOpcmd are answered there, while the printer's own
// questions go out on kMncmd and stay in asked until answers matches the replies by order. kMib
// requests read and set the objects in mib, and a set can queue a trap, which send_trap releases
// once the card has acknowledged the one before.
enum Node { kData, kOpcmd, kMncmd, kPrint, kControl, kMib, kTrap };
constexpr int kNodes = 7;
// kAccepted and kBusy end a reply packet; kRefused is sent by itself, with no packet around it.
constexpr uint8_t kAccepted = 0x20;
constexpr uint8_t kBusy = 0x60;
constexpr uint8_t kRefused = 0xE0;

std::string hex(const std::string& s, size_t max = 64) {
  std::string out;
  // Room for a blank, two digits and the closing zero.
  char b[4];
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    snprintf(b, sizeof b, "%s%02X", i ? " " : "", static_cast<uint8_t>(s[i]));
    out += b;
  }
  return out;
}

// Bytes must be separated by blanks: "C2 00" gives two bytes, while "C200" is read as one number
// and keeps just its low byte.
std::string unhex(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out += static_cast<char>(strtol(byte.c_str(), nullptr, 16));
  return out;
}

// BER lengths: below 0x80 the byte is the length, otherwise the first byte tells how many length
// bytes follow. 200 becomes 81 C8 and 300 becomes 82 01 2C; the two-byte form reaches 65535.
std::string length_of(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  if (n < 0x100) return std::string("\x81") + static_cast<char>(n);
  return std::string("\x82") + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF);
}

std::string tlv(uint8_t tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + length_of(content.size()) + content;
}

// Writes a single content byte, so it holds values from -128 to 127.
std::string integer(int v) { return tlv(0x02, std::string(1, static_cast<char>(v))); }

std::vector<uint32_t> dotted(const char* text) {
  std::vector<uint32_t> ids;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, '.')) ids.push_back(static_cast<uint32_t>(strtoul(part.c_str(), nullptr, 10)));
  return ids;
}

std::string oid_tlv(const std::vector<uint32_t>& ids) {
  std::string c;
  // Splits a number into 7-bit groups, lowest first, and puts the higher ones in front with the
  // top bit set to say that more follows: 1248 becomes 89 60.
  auto put = [&](uint32_t v) {
    std::string groups(1, static_cast<char>(v & 0x7F));
    for (v >>= 7; v; v >>= 7) groups.insert(groups.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    c += groups;
  };
  // The first two numbers share one value, so 1.3 becomes 43; the list must hold at least two.
  put(ids[0] * 40 + ids[1]);
  for (size_t i = 2; i < ids.size(); ++i) put(ids[i]);
  return tlv(0x06, c);
}

std::string oid_text(const std::vector<uint32_t>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(ids[i]);
  }
  return out;
}

// A TLV at pos of s: tag, content start and length; false when it runs out.
bool read_tlv(const std::string& s, size_t pos, uint8_t* tag, size_t* start, size_t* length) {
  if (pos + 2 > s.size()) return false;
  *tag = static_cast<uint8_t>(s[pos]);
  size_t first = static_cast<uint8_t>(s[pos + 1]), at = pos + 2;
  if (first < 0x80) {
    *length = first;
  } else {
    size_t k = first & 0x7F;
    // Accepts one to three length bytes and refuses the indefinite form (80). 82 01 2C gives a
    // length of 300 with the content starting 4 bytes after pos.
    if (k < 1 || k > 3 || at + k > s.size()) return false;
    *length = 0;
    for (size_t i = 0; i < k; ++i) *length = *length << 8 | static_cast<uint8_t>(s[at + i]);
    at += k;
  }
  *start = at;
  // Content that hasn't fully arrived gives false too, which mib_requests uses to wait for more.
  // The outputs may be set already then.
  return at + *length <= s.size();
}

std::vector<uint32_t> oid_ids(const std::string& content) {
  std::vector<uint32_t> ids;
  uint32_t v = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(content[i]);
    v = v << 7 | (b & 0x7F);
    if (b & 0x80) continue;
    // Undoes the joined first value: 43 gives 1 and 3. From 80 up the first number is 2 and the
    // rest, less 80, is the second.
    if (ids.empty()) {
      ids.push_back(v < 80 ? v / 40 : 2);
      ids.push_back(v < 80 ? v % 40 : v - 80);
    } else {
      ids.push_back(v);
    }
    v = 0;
  }
  return ids;
}

const char* const kCard = "1.3.6.1.4.1.1248.1.3.2.1";
const char* const kPrintPath = "1.3.6.1.4.1.1248.1.3.2.1.2.1.0";

std::string card(const char* suffix) { return std::string(kCard) + "." + suffix; }

// A trap: enterprise, agent address, generic and specific trap, time stamp,
// bindings.
std::string trap_pdu(const std::string& enterprise, int generic, int specific, const std::string& bindings) {
  return tlv(0xA4, oid_tlv(dotted(enterprise.c_str())) + tlv(0x40, std::string(4, '\0')) + integer(generic) +
                       integer(specific) + tlv(0x43, std::string(1, '\0')) + tlv(0x30, bindings));
}

}  // namespace

bool slot_option(SlotPrinter* p, const std::string& opt, const char* value) {
  if (opt == "--id") p->device_id = value;
  else if (opt == "--state") p->state = value;
  else if (opt == "--capture") p->capture = value;
  else if (opt == "--log") p->log = value;
  else if (opt == "--refuse") p->refuse = strcmp(value, "on") == 0;
  else if (opt == "--path-trap") p->path_trap = strcmp(value, "off") != 0;
  else return false;
  return true;
}

bool SlotPrinter::start(const std::string& root) {
  if (capture.empty()) capture = name + ".prn";
  if (log.empty()) log = name + ".log";
  capture_fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  std::error_code error;
  // The directories must exist before the node sockets are bound in them; the error_code form
  // keeps a failure from throwing.
  std::filesystem::create_directories(root + "/dev/epsb", error);
  std::filesystem::create_directories(root + "/dev/dot4/epsb", error);
  for (int i = 0; i < kNodes; ++i) {
    std::string path = root + kSlotNodePaths[i];
    nodes[i].listen_fd = listen_unix(path, SOCK_STREAM, 8);
    if (nodes[i].listen_fd < 0) {
      perror(path.c_str());
      return false;
    }
  }
  // The stored values are complete encoded TLVs, tag included, so mib_reply can put them into a
  // response unchanged.
  for (const char* id : {"3.1.0", "3.2.0", "3.3.0"}) mib[dotted(card(id).c_str())] = integer(1);
  mib[dotted(card("5.1.1.0").c_str())] = integer(0);
  mib[dotted("1.3.6.1.2.1.1.1.0")] = tlv(0x04, "Simulated slot printer");
  return capture_fd >= 0 && log_fd >= 0;
}

void SlotPrinter::stop(const std::string& root) {
  for (int i = 0; i < kNodes; ++i) {
    for (int fd : {nodes[i].listen_fd, nodes[i].data, nodes[i].requests})
      if (fd >= 0) close(fd);
    unlink((root + kSlotNodePaths[i]).c_str());
  }
  for (auto& [fd, node] : pending) close(fd);
}

void SlotPrinter::fds(std::vector<int>* out) const {
  for (int i = 0; i < kNodes; ++i) {
    const SlotNodeConns& n = nodes[i];
    // While held, the print data stays unread in the socket, so the sender in time runs into full
    // buffers, as with a stalled printer. New connections and requests on these nodes are still
    // served.
    bool held = hold && (i == kData || i == kPrint);
    for (int fd : {n.listen_fd, held ? -1 : n.data, n.requests})
      if (fd >= 0) out->push_back(fd);
  }
  for (auto& [fd, node] : pending) out->push_back(fd);
}

void SlotPrinter::note(const std::string& line) {
  std::string l = line + "\n";
  if (write(log_fd, l.data(), l.size()) < 0) perror("printersim: slot log");
}

void SlotPrinter::serve(int fd) {
  for (int i = 0; i < kNodes; ++i) {
    if (fd == nodes[i].listen_fd) return accept_on(i);
    if (fd == nodes[i].data) return read_data(i);
    if (fd == nodes[i].requests) return read_requests(i);
  }
  // No node owns this descriptor, so it is a new connection; take_role ignores one that isn't in
  // pending.
  take_role(fd);
}

void SlotPrinter::accept_on(int node) {
  int fd = accept4(nodes[node].listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // The role byte isn't read here because it may not have arrived, and waiting for it would block
  // the other nodes.
  pending[fd] = node;
}

// A new connection's first byte: the node's bytes or its requests. A newer
// connection of a role replaces the older one (the card opened it again).
void SlotPrinter::take_role(int fd) {
  auto it = pending.find(fd);
  if (it == pending.end()) return;
  int node = it->second;
  // Removed before the read, so no later exit leaves a closed descriptor in pending.
  pending.erase(it);
  uint8_t role = 0;
  if (read(fd, &role, 1) != 1 || (role != kSlotWireData && role != kSlotWireRequests)) {
    close(fd);
    return;
  }
  int& slot = role == kSlotWireData ? nodes[node].data : nodes[node].requests;
  if (slot >= 0) close(slot);
  slot = fd;
  if (role != kSlotWireData) return;
  // Half a message from the replaced connection must not run into the first one of the new
  // connection.
  nodes[node].in.clear();
  note(std::string("open ") + kSlotNodePaths[node]);
  if (node == kMncmd) {
    // The printer greets the card and asks what it can do.
    for (uint8_t r : {1, 2, 7}) {
      // Noted in sending order, because the card's answers don't say which question they belong
      // to.
      asked.push_back(r);
      send(kMncmd, std::string(1, static_cast<char>(r)));
    }
  }
  // A new trap connection gets no trap until the card has sent its first two bytes there, which
  // read_data treats as an acknowledgement.
  if (node == kTrap) trap_ready = false;
}

void SlotPrinter::send(int node, const std::string& bytes) {
  // With no connection on the node the bytes are dropped, not kept for later.
  if (nodes[node].data < 0) return;
  // The leading :: picks the system call; a plain send would find this method.
  if (::send(nodes[node].data, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) perror("printersim: slot send");
}

void SlotPrinter::read_data(int node) {
  SlotNodeConns& n = nodes[node];
  char buf[65536];
  ssize_t got = read(n.data, buf, sizeof buf);
  if (got <= 0) {
    note(std::string("close ") + kSlotNodePaths[node]);
    close(n.data);
    n.data = -1;
    return;
  }
  // Print data is counted and captured as it comes; it doesn't go through the buffer that the
  // other nodes use to put split messages together.
  if (node == kData || node == kPrint) {
    bytes += static_cast<uint64_t>(got);
    if (write(capture_fd, buf, static_cast<size_t>(got)) < 0) perror("printersim: slot capture");
    return;
  }
  n.in.append(buf, static_cast<size_t>(got));
  switch (node) {
    case kOpcmd:
      // On this node each byte is a whole command, so several may arrive in one read.
      while (!n.in.empty()) {
        uint8_t c = static_cast<uint8_t>(n.in[0]);
        n.in.erase(0, 1);
        command(c);
      }
      break;
    case kMncmd: answers(); break;
    case kMib: mib_requests(); break;
    case kTrap:
      while (n.in.size() >= 2) {
        // Two bytes of whatever value free the way for the next trap, but just C2 00 counts as an
        // acknowledgement. The explicit length is needed because the text holds a zero byte.
        if (n.in.compare(0, 2, "\xC2\x00", 2) == 0) ++acks;
        note("trap ack " + hex(n.in.substr(0, 2)));
        n.in.erase(0, 2);
        trap_ready = true;
        send_trap();
      }
      break;
    default: n.in.clear(); break;
  }
}

void SlotPrinter::read_requests(int node) {
  SlotNodeConns& n = nodes[node];
  SlotWireRequest r;
  // A stream may deliver the request in pieces; MSG_WAITALL waits for the full structure, and a
  // shorter result means that the connection ended or failed.
  if (recv(n.requests, &r, sizeof r, MSG_WAITALL) != static_cast<ssize_t>(sizeof r)) {
    close(n.requests);
    n.requests = -1;
    return;
  }
  // The reply starts with the request's own value, which is what a set or an unknown request gets
  // back; the two reads below replace it.
  SlotWireReply a = {0, r.value};
  if (r.request == kSlotGetControl) a.value = control_byte;
  else if (r.request == kSlotSetControl) control_byte = static_cast<uint8_t>(r.value);
  else if (r.request == kSlotGetStatus) a.value = status_byte;
  char line[96];
  snprintf(line, sizeof line, "request %s %08X %u", kSlotNodePaths[node], r.request, a.value);
  if (r.request != kSlotGetStatus) note(line);  // status reads come with every wait
  if (::send(n.requests, &a, sizeof a, MSG_NOSIGNAL) < 0) perror("printersim: slot request");
}

namespace {

// A reply packet: header, length (low byte first), data, trailer.
std::string packet(const std::string& data, uint8_t trailer) {
  std::string p;
  p += static_cast<char>(0x80);
  // 300 bytes of data are announced as 2C 01. An empty packet with kAccepted is 80 00 00 20.
  p += static_cast<char>(data.size() & 0xFF);
  p += static_cast<char>(data.size() >> 8);
  return p + data + static_cast<char>(trailer);
}

}  // namespace

void SlotPrinter::command(uint8_t c) {
  note("command " + std::to_string(c));
  // The command is still logged, so a test can see that it came in although no answer goes out.
  if (silent) return;
  if (c == 3 && refuse) return send(kOpcmd, std::string(1, static_cast<char>(kRefused)));
  switch (c) {
    case 3:
      return send(kOpcmd, packet(device_id, kAccepted));
    case 20:
      // Each busy answer uses up one: after "busy 2" this command is turned away twice and
      // accepted the third time.
      if (busy > 0) {
        --busy;
        return send(kOpcmd, packet("", kBusy));
      }
      send(kOpcmd, packet("", kAccepted));
      // Starts a round trip: the card answers question 21 with its packet, answers turns that into
      // last_answer and asks question 20, and the card then fetches the result with command 21.
      asked.push_back(21);  // fetch the packet the card offers
      return send(kMncmd, std::string(1, 21));
    case 21:
      return send(kOpcmd, packet(last_answer, kAccepted));
    default: {
      // Both the size and the cut apply to one reply and are then reset. Without a set size the
      // packet is empty but still has its header and trailer, so there is a byte to cut.
      std::string reply = packet(std::string(static_cast<size_t>(reply_size), 'r'), kAccepted);
      reply_size = 0;
      if (cut_trailer) reply.pop_back();
      cut_trailer = false;
      return send(kOpcmd, reply);
    }
  }
}

// The card's answers to the printer's requests, as they complete.
void SlotPrinter::answers() {
  std::string& in = nodes[kMncmd].in;
  while (!asked.empty()) {
    uint8_t r = asked.front();
    // The length of the answer depends on the question. For 21 the first three bytes are enough to
    // read the packet's size.
    size_t need = r == 1 || r == 20 ? 4 : r == 2 ? 67 : r == 21 ? 3 : 1;
    // The size is low byte first and excludes the three header bytes and the trailer, hence the 4:
    // 05 00 means 9 bytes in total.
    if (r == 21 && in.size() >= 3) need = 4 + (static_cast<uint8_t>(in[1]) | static_cast<uint8_t>(in[2]) << 8);
    // The question and the partial answer stay in place until the next read brings the rest.
    if (in.size() < need) return;
    std::string answer = in.substr(0, need);
    in.erase(0, need);
    asked.pop_front();
    note("mncmd " + std::to_string(r) + ": " + hex(answer, r == 2 ? 67 : 16));
    if (r == 21) {
      // Drops the three header bytes in front and the trailer behind, leaving the packet's data.
      last_answer = packet_answer(answer.substr(3, answer.size() - 4));
      asked.push_back(20);  // the answer is ready
      send(kMncmd, std::string(1, 20));
    }
  }
}

std::string SlotPrinter::status_text() const { return "@BDC ST\r\n" + state + "\f"; }

std::string SlotPrinter::packet_answer(const std::string& p) const {
  // A packet starting with 0 asks for the device ID, one starting with 1 for the status; others,
  // and those under three bytes, come back unchanged. The ID's length counts its own two bytes,
  // high byte first. The explicit string lengths keep the zero bytes, at which a plain literal
  // would end.
  if (p.size() >= 3 && p[0] == 0) {
    std::string head("\0\0\0", 3);
    head += static_cast<char>((device_id.size() + 2) >> 8);
    head += static_cast<char>((device_id.size() + 2) & 0xFF);
    return head + device_id;
  }
  if (p.size() >= 3 && p[0] == 1) return std::string("\x01\0\0", 3) + status_text();
  return p;
}

void SlotPrinter::mib_requests() {
  std::string& in = nodes[kMib].in;
  uint8_t tag;
  size_t start, length;
  // One read may bring several requests or part of one. Complete ones are answered in order and a
  // partial one stays in the buffer.
  while (read_tlv(in, 0, &tag, &start, &length)) {
    std::string pdu = in.substr(0, start + length);
    in.erase(0, start + length);
    send(kMib, mib_reply(pdu));
  }
}

// A response with the first binding answered; the printer's own objects,
// the card's settings as SET, and noSuchName for the rest.
std::string SlotPrinter::mib_reply(const std::string& pdu) {
  uint8_t tag, t;
  size_t s, n;
  if (!read_tlv(pdu, 0, &tag, &s, &n)) return "";
  size_t p = s;
  // Steps over the three numbers in front of the binding list: request number, error and error
  // index.
  for (int i = 0; i < 3 && read_tlv(pdu, p, &t, &s, &n); ++i) p = s + n;
  size_t list_at = p;
  if (!read_tlv(pdu, list_at, &t, &s, &n) || !read_tlv(pdu, s, &t, &s, &n)) return "";
  size_t binding_end = s + n;
  if (!read_tlv(pdu, s, &t, &s, &n) || t != 0x06) return "";
  std::vector<uint32_t> ids = oid_ids(pdu.substr(s, n));
  // What remains of the binding after its OID is the value with its tag, the form that mib stores.
  std::string value = pdu.substr(s + n, binding_end - (s + n));
  uint8_t type = tag & 0x0F;  // 0 GET, 1 GETNEXT, 3 SET
  // Refreshed at each request because control can change the state between two of them. A value
  // that was set on one of these objects lasts until the next request.
  mib[dotted("1.3.6.1.4.1.1248.1.2.2.1.1.1.1.1")] = tlv(0x04, device_id);
  mib[dotted("1.3.6.1.4.1.1248.1.2.2.1.1.1.4.1")] = tlv(0x04, status_text());
  std::string error_state(1, state.find("ST:05") != std::string::npos ? '\x02' : '\x00');
  mib[dotted("1.3.6.1.2.1.25.3.5.1.2.1")] = tlv(0x04, error_state);
  int error = 0;
  if (type == 3) {
    // A set is accepted for whatever OID it names, and a later GET reads the value back.
    mib[ids] = value;
    ++sets;
    note("set " + oid_text(ids) + " = " + hex(value));
    // The value is compared in encoded form, so just the bytes 02 01 01 count as 1. The trap, if
    // it can go out at once, is sent on its own node before the reply to this set.
    if (oid_text(ids) == kPrintPath && value == integer(1) && path_trap) {
      std::string binding = tlv(0x30, oid_tlv(dotted(card("2.2").c_str())) + integer(1));
      queue_trap(trap_pdu(card("2"), 6, 1, binding));
    }
  } else {
    // GETNEXT takes the first object after the given one, which needn't exist itself. The keys are
    // lists of numbers, so 10 sorts after 2, as a walk expects; as text it would come before.
    auto it = type == 1 ? mib.upper_bound(ids) : mib.find(ids);
    if (it == mib.end()) {
      error = 2;
      value = tlv(0x05, "");
    } else {
      // The reply must name the object found, since a walk continues from that name.
      ids = it->first;
      value = it->second;
    }
  }
  std::string head = integer(1) + integer(error) + integer(0);
  return tlv(0xA2, head + tlv(0x30, tlv(0x30, oid_tlv(ids) + value)));
}

void SlotPrinter::queue_trap(const std::string& trap) {
  traps.push_back(trap);
  send_trap();
}

// One trap at a time: the next goes out once the card acknowledged.
void SlotPrinter::send_trap() {
  // Called both when a trap is queued and when the card acknowledges, so whichever comes last
  // sends it. Until then the trap stays in the queue.
  if (!trap_ready || traps.empty() || nodes[kTrap].data < 0) return;
  // Cleared before sending, so a second trap queued right after this one waits for its
  // acknowledgement.
  trap_ready = false;
  note("trap " + hex(traps.front()));
  send(kTrap, traps.front());
  traps.pop_front();
}

std::string SlotPrinter::control(const std::string& cmd, const std::string& rest) {
  if (cmd == "state") {
    state = rest;
  } else if (cmd == "busy") {
    busy = atoi(rest.c_str());
  } else if (cmd == "reply-size") {
    reply_size = atoi(rest.c_str());
  } else if (cmd == "cut-trailer") {
    cut_trailer = true;
  } else if (cmd == "silent") {
    silent = rest == "on";
  } else if (cmd == "hold") {
    hold = rest == "on";
  } else if (cmd == "trap") {
    std::istringstream words(rest);
    std::string what;
    words >> what;
    if (what == "dhcp-off" || what == "dhcp-on") {
      // Both cases send the same trap; its value tells them apart, 1 for off and 2 for on.
      std::string b = tlv(0x30, oid_tlv(dotted(card("5.1.2.0").c_str())) + integer(what == "dhcp-off" ? 1 : 2));
      queue_trap(trap_pdu(card("5"), 6, 2, b));
    } else if (what == "status-page") {
      queue_trap(trap_pdu(card("5"), 6, 5, ""));
    } else if (what == "raw") {
      std::string hexbytes;
      // Skips the blanks after "raw" and takes the rest of the line, since the byte values are
      // themselves separated by blanks. They go out as given, with no encoding around them.
      std::getline(words >> std::ws, hexbytes);
      queue_trap(unhex(hexbytes));
    } else {
      return "error unknown trap " + what;
    }
  } else if (cmd == "close") {
    for (int i = 0; i < kNodes; ++i) {
      // The name must be the node's path without the root. Just the data connection is closed; the
      // listener stays, so the card can open the node again.
      if (rest != kSlotNodePaths[i] || nodes[i].data < 0) continue;
      close(nodes[i].data);
      nodes[i].data = -1;
    }
  } else if (cmd != "info") {
    return "error bad slot command";
  }
  // The number of traps is of those still waiting, without the one sent and not yet acknowledged.
  char line[160];
  snprintf(line, sizeof line, "ok bytes=%llu sets=%d acks=%d control=%02X traps=%zu",
           static_cast<unsigned long long>(bytes), sets, acks, control_byte, traps.size());
  return line;
}

}  // namespace printersim
