// The simulated kernel IEEE 1284.4 printer: the driver's nodes as sockets,
// print capture, SNMP answered here or by a real agent, the web server
// relayed.
#include "sim/printersim_kdot4.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "sim/printersim_socket.h"

namespace printersim {

namespace {

// Plays the kernel driver's device nodes as Unix stream sockets. An outside poll loop gets the
// descriptors from poll_set and passes a ready one to handle, which accepts on a listener, lets
// serve read a client, or copies web server bytes back over the bridge. Print and stream data go
// to files, while SNMP bytes gather in the connection until a PDU is whole. A connection knows its
// node by the index in nodes, so start must have filled that list before control is called.
const char* const kNodeNames[] = {"control", "print", "snmp-h2p", "http", "snmp-p2h", "trap-p2h", "stream"};
// Positions in kNodeNames, which start copies into nodes in the same order, so a reordering there
// must be matched here. Positions 4 and 5 have no constant because serve treats them like control:
// read and dropped.
constexpr size_t kControl = 0, kPrint = 1, kSnmp = 2, kHttp = 3, kStream = 6;
constexpr size_t kChunk = 65536;
constexpr size_t kPduMax = 65536;
constexpr timeval kAgentLimit = {2, 0};
// 1.3.6.1.4.1.3000.3.2.1.1, the printer's device ID.
const std::string kDeviceIdOid("\x2B\x06\x01\x04\x01\x97\x38\x03\x02\x01\x01", 11);

// A stream send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
// has gone into a false return instead of a SIGPIPE that would end the simulator.
bool send_all(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t w = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (w <= 0) return false;
    at += static_cast<size_t>(w);
  }
  return true;
}

// A BER tag and length at s[at]: the header size, 0 when incomplete or
// unusable.
size_t ber_header(const std::string& s, size_t at, uint8_t* tag, size_t* length) {
  if (at + 2 > s.size()) return 0;
  *tag = static_cast<uint8_t>(s[at]);
  size_t n = static_cast<uint8_t>(s[at + 1]);
  if (!(n & 0x80)) {
    *length = n;
    return 2;
  }
  // Long form: the low seven bits count the length bytes that follow, so 82 01 2C is a length of
  // 300 behind a 4-byte header. A count of 0 or above 3 is refused, which keeps the length under
  // 16 MiB.
  size_t bytes = n & 0x7F;
  if (bytes < 1 || bytes > 3 || at + 2 + bytes > s.size()) return 0;
  n = 0;
  for (size_t i = 0; i < bytes; ++i) n = n << 8 | static_cast<uint8_t>(s[at + 2 + i]);
  *length = n;
  return 2 + bytes;
}

std::string tlv(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    // From 128 up the length takes two bytes, even where one would do: 200 becomes 82 00 C8.
    // Content must stay below 65536 bytes to fit.
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return out + content;
}

// The whole TLV at s[at] and where the next one starts; false when short.
bool take_tlv(const std::string& s, size_t* at, std::string* whole, uint8_t* tag, std::string* content) {
  size_t length;
  size_t head = ber_header(s, *at, tag, &length);
  // The position moves only on success, so calls in a row walk neighbouring values. When the
  // header fails, length is unset, and the order of the tests keeps it from being read.
  if (!head || *at + head + length > s.size()) return false;
  if (whole) *whole = s.substr(*at, head + length);
  if (content) *content = s.substr(*at + head, length);
  *at += head + length;
  return true;
}

bool split_host_port(const std::string& text, sockaddr_in* out) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *out = {};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(atoi(text.c_str() + colon + 1)));
  return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out->sin_addr) == 1;
}

// One SNMPv1 exchange with a real agent: the reply's PDU, or "".
std::string ask_agent(const std::string& agent, const std::string& pdu) {
  sockaddr_in to;
  if (!split_host_port(agent, &to)) return "";
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAgentLimit, sizeof kAgentLimit);
  // Version 0 (SNMPv1), then the community, then the PDU as it came. The explicit 3 is needed
  // because the version bytes include a NUL.
  std::string message = tlv(0x30, std::string("\x02\x01\x00", 3) + tlv(0x04, "public") + pdu);
  std::string reply;
  if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
      static_cast<ssize_t>(message.size())) {
    char buf[kChunk];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) reply.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  uint8_t tag;
  std::string inner;
  size_t at = 0;
  if (!take_tlv(reply, &at, nullptr, &tag, &inner) || tag != 0x30) return "";
  at = 0;
  std::string skip;
  if (!take_tlv(inner, &at, nullptr, &tag, &skip) || !take_tlv(inner, &at, nullptr, &tag, &skip)) return "";
  return inner.substr(at);
}

}  // namespace

bool kdot4_option(KernelDot4* k, const std::string& opt, const char* value) {
  if (opt == "--capture") k->capture = value;
  else if (opt == "--id") k->device_id = value;
  else if (opt == "--snmp") k->snmp_agent = value;
  else if (opt == "--http") k->http_server = value;
  else return false;
  return true;
}

bool KernelDot4::listen_node(Node* n) {
  std::string path = dir + "/" + n->name;
  n->listen_fd = listen_unix(path, SOCK_STREAM, 16);
  if (n->listen_fd < 0) {
    perror(path.c_str());
    return false;
  }
  return true;
}

bool KernelDot4::start(const std::string& root) {
  dir = root + "/dev/dot4/" + family;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (capture.empty()) capture = family + ".prn";
  capture_fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (capture_fd < 0) return false;
  std::string stream = std::filesystem::path(capture).replace_extension(".stream").string();
  stream_fd = open(stream.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (stream_fd < 0) return false;
  for (const char* name : kNodeNames) {
    nodes.push_back({name, -1});
    if (!listen_node(&nodes.back())) return false;
  }
  return true;
}

void KernelDot4::stop() {
  while (!conns.empty()) close_conn(conns.size() - 1);
  for (Node& n : nodes) {
    if (n.listen_fd < 0) continue;
    close(n.listen_fd);
    unlink((dir + "/" + n.name).c_str());
  }
}

void KernelDot4::poll_set(std::vector<pollfd>* out) const {
  for (const Node& n : nodes)
    if (n.listen_fd >= 0) out->push_back({n.listen_fd, POLLIN, 0});
  for (const Conn& c : conns) {
    if (hold && c.node == kPrint) continue;  // a held printer takes no data
    out->push_back({c.fd, POLLIN, 0});
    if (c.bridge >= 0) out->push_back({c.bridge, POLLIN, 0});
  }
}

void KernelDot4::accept_on(size_t node) {
  int fd = accept4(nodes[node].listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  Conn c;
  c.fd = fd;
  c.node = node;
  sockaddr_in to;
  if (node == kHttp && split_host_port(http_server, &to)) {
    c.bridge = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If the web server can't be reached, the client stays connected with no bridge; serve then
    // ends it at its first bytes.
    if (c.bridge >= 0 && connect(c.bridge, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      perror("printersim: http server");
      close(c.bridge);
      c.bridge = -1;
    }
  }
  conns.push_back(c);
}

// Erasing shifts later connections down and invalidates pointers into conns, so callers return at
// once or walk from the end.
void KernelDot4::close_conn(size_t i) {
  close(conns[i].fd);
  if (conns[i].bridge >= 0) close(conns[i].bridge);
  conns.erase(conns.begin() + static_cast<long>(i));
}

// The event flags are not needed, since a hangup shows up as a read of 0 bytes. A descriptor that
// matches no node or connection is ignored.
void KernelDot4::handle(int fd, short) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].listen_fd == fd) return accept_on(i);
  }
  for (size_t i = 0; i < conns.size(); ++i) {
    Conn& c = conns[i];
    if (c.fd == fd) {
      if (!serve(&c)) close_conn(i);
      return;
    }
    if (c.bridge == fd) {
      char buf[kChunk];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0 || !send_all(c.fd, std::string(buf, static_cast<size_t>(n)))) close_conn(i);
      return;
    }
  }
}

// Bytes from the device on a node; false when the connection ended.
bool KernelDot4::serve(Conn* c) {
  char buf[kChunk];
  ssize_t n = read(c->fd, buf, sizeof buf);
  if (n <= 0) return false;
  size_t got = static_cast<size_t>(n);
  switch (c->node) {
    case kPrint:
      bytes += got;
      write_all(capture_fd, buf, got);
      return true;
    case kStream:
      write_all(stream_fd, buf, got);
      return true;
    case kSnmp: return serve_snmp(c, buf, got);
    case kHttp: return c->bridge >= 0 && send_all(c->bridge, std::string(buf, got));
    default: return true;  // drained
  }
}

bool KernelDot4::serve_snmp(Conn* c, const char* data, size_t n) {
  c->pending.append(data, n);
  for (;;) {
    uint8_t tag;
    size_t length;
    size_t head = ber_header(c->pending, 0, &tag, &length);
    // No usable header can mean that more bytes are due or that the length is malformed; both wait
    // until 65536 bytes are pending, then the connection ends. A PDU announced as larger than that
    // meets the same end.
    if (!head || head + length > kPduMax) return c->pending.size() < kPduMax;
    if (c->pending.size() < head + length) return true;
    std::string pdu = c->pending.substr(0, head + length);
    // One read may bring several PDUs or the start of the next, so the rest stays for the next
    // pass.
    c->pending.erase(0, head + length);
    ++snmp_requests;
    std::string reply = snmp_agent.empty() ? answer_snmp(pdu) : ask_agent(snmp_agent, pdu);
    if (!reply.empty() && !send_all(c->fd, reply)) return false;
  }
}

// The simulator's own agent: the device ID object, nothing else.
std::string KernelDot4::answer_snmp(const std::string& pdu) {
  uint8_t tag;
  std::string body, id, list, binding, oid_tlv, oid;
  size_t at = 0;
  // Only a GetRequest (A0) gets an answer here; other PDU types return empty and nothing is sent.
  if (!take_tlv(pdu, &at, nullptr, &tag, &body) || tag != 0xA0) return "";
  at = 0;
  std::string skip;
  // The request id is kept with its header to be echoed unchanged; error status and index are
  // stepped over to reach the binding list, of which only the first entry is used.
  if (!take_tlv(body, &at, &id, &tag, nullptr) || !take_tlv(body, &at, nullptr, &tag, &skip) ||
      !take_tlv(body, &at, nullptr, &tag, &skip) || !take_tlv(body, &at, nullptr, &tag, &list)) {
    return "";
  }
  size_t in_list = 0, in_binding = 0;
  if (!take_tlv(list, &in_list, nullptr, &tag, &binding) || !take_tlv(binding, &in_binding, &oid_tlv, &tag, &oid)) {
    return "";
  }
  bool known = oid == kDeviceIdOid;
  std::string value = known ? tlv(0x04, device_id) : std::string("\x05\x00", 2);
  // Error status and index: 0 and 0 for the known object, else 2 (noSuchName) and 1, the first
  // binding.
  std::string status = known ? std::string("\x02\x01\x00\x02\x01\x00", 6) : std::string("\x02\x01\x02\x02\x01\x01", 6);
  return tlv(0xA2, id + status + tlv(0x30, tlv(0x30, oid_tlv + value)));
}

std::string KernelDot4::control(const std::string& rest) {
  Node& ctl = nodes[kControl];
  if (rest == "drop-control") {
    // Backwards, because close_conn erases; the decrement inside the test lets index 0 be handled
    // without wrapping below it.
    for (size_t i = conns.size(); i-- > 0;)
      if (conns[i].node == kControl) close_conn(i);
    if (ctl.listen_fd >= 0) close(ctl.listen_fd);
    // -1 marks the node as absent: poll_set passes over it, and restore-control or plug may make
    // it again.
    ctl.listen_fd = -1;
    unlink((dir + "/" + ctl.name).c_str());
  } else if (rest == "restore-control") {
    if (ctl.listen_fd < 0 && !listen_node(&ctl)) return "error cannot make the control node";
  } else if (rest == "unplug") {
    while (!conns.empty()) close_conn(conns.size() - 1);
    for (Node& n : nodes) {
      if (n.listen_fd < 0) continue;
      close(n.listen_fd);
      n.listen_fd = -1;
      unlink((dir + "/" + n.name).c_str());
    }
  } else if (rest == "plug") {
    // Only missing nodes are made, so plug after drop-control brings back control alone. Clients
    // cut off by unplug must connect anew.
    for (Node& n : nodes)
      if (n.listen_fd < 0 && !listen_node(&n)) return "error cannot make the node " + n.name;
  } else if (rest == "hold on" || rest == "hold off") {
    hold = rest == "hold on";
  } else if (rest != "info") {
    return "error bad kdot4 command";
  }
  int open = 0;
  for (const Conn& c : conns) open += c.node == kPrint ? 1 : 0;
  return "ok bytes=" + std::to_string(bytes) + " snmp=" + std::to_string(snmp_requests) +
         " control=" + std::to_string(ctl.listen_fd >= 0 ? 1 : 0) + " print_open=" + std::to_string(open) +
         " conns=" + std::to_string(conns.size());
}

}  // namespace printersim
