// The simulated printer's management answers.
#include "sim/printersim_mgmt.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <vector>

namespace printersim {

namespace {

// Encodes and decodes the simulated printer's management traffic. PmlObjects answers PML requests
// from one ordered map, the only state kept here. For SNMP, ber_take cuts whole messages off a
// growing buffer, and snmp_answer passes a PDU to an agent or, failing that, turns it into a
// noSuchName reply. The trap and panel builders go the other way and make PDUs for the host. BER
// is built from the inside out with tlv, and ber_split does the reading.
constexpr uint8_t kPmlReply = 0x80;
constexpr uint8_t kPmlGet = 0, kPmlGetNext = 1, kPmlSet = 4;
constexpr uint8_t kPmlOk = 0x00, kPmlNoSuchObject = 0x83, kPmlBadType = 0x85, kPmlEndOfMib = 0x86;
constexpr int kAgentWaitMs = 1000;
constexpr const char* kCommunity = "public";
// The maker's enterprise subtree .4 of the print server's MIB, which VELM
// printers answer (1.3.6.1.4.1.1040.4).
constexpr const char* kVelmEnterprise = "1.3.6.1.4.1.1040.4";

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// The length has 10 bits, the top two of them in the low bits of the type byte: 300 bytes of type
// 0x10 start with 11 2C. Data must therefore be shorter than 1024 bytes.
std::string pml_value(int type, const std::string& data) {
  return bytes({type | static_cast<int>(data.size() >> 8), static_cast<int>(data.size() & 0xFF)}) + data;
}

std::string ber_length(size_t n) {
  if (n < 0x80) return bytes({static_cast<int>(n)});
  return bytes({0x82, static_cast<int>(n >> 8), static_cast<int>(n & 0xFF)});
}

std::string tlv(int tag, const std::string& content) { return bytes({tag}) + ber_length(content.size()) + content; }

std::string ber_integer(long v) {
  std::string out;
  // Four bytes, high first; leading 00 or FF bytes then go while the next byte still shows the
  // same sign. So 128 stays 00 80 and -1 becomes FF.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  while (out.size() > 1 && ((out[0] == 0 && !(out[1] & 0x80)) || (out[0] == '\xFF' && (out[1] & 0x80)))) out.erase(0, 1);
  return tlv(0x02, out);
}

// Seven bits a byte, high first, with the top bit set on all bytes but the last: 1040 is 8 * 128 +
// 16 and becomes 88 10.
std::string ber_subid(unsigned long v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

std::string ber_oid(const std::string& dotted) {
  std::vector<unsigned long> ids;
  std::istringstream in(dotted);
  for (std::string part; std::getline(in, part, '.');)
    if (!part.empty()) ids.push_back(std::stoul(part));
  if (ids.size() < 2) return tlv(0x06, "");
  std::string content = ber_subid(ids[0] * 40 + ids[1]);
  for (size_t i = 2; i < ids.size(); ++i) content += ber_subid(ids[i]);
  return tlv(0x06, content);
}

// A TLV at the front of s (from at): its content position and length.
bool ber_split(const std::string& s, size_t at, size_t* content, size_t* length) {
  if (at + 2 > s.size()) return false;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  size_t n = byte(at + 1), head = 2;
  if (n & 0x80) {
    int k = n & 0x7F;
    if (k < 1 || k > 2 || at + 2 + k > s.size()) return false;
    n = 0;
    for (int i = 0; i < k; ++i) n = n << 8 | byte(at + 2 + i);
    head += k;
  }
  // The content must be wholly present. Positions are offsets in s itself, so the next value
  // starts at content + length.
  if (at + head + n > s.size()) return false;
  *content = at + head;
  *length = n;
  return true;
}

// GetResponse with error status 2 for the request's first binding.
std::string no_such_name(const std::string& pdu) {
  size_t content, length, id_at, id_len;
  if (!ber_split(pdu, 0, &content, &length) || !ber_split(pdu, content, &id_at, &id_len)) return "";
  // The id keeps its header, so the reply repeats it byte for byte; the bindings behind error
  // status and index go back the same way.
  std::string id = pdu.substr(content, id_at + id_len - content);
  size_t at = id_at + id_len, c, l;
  for (int i = 0; i < 2 && ber_split(pdu, at, &c, &l); ++i) at = c + l;
  std::string bindings = pdu.substr(at, content + length - at);
  return tlv(0xA2, id + ber_integer(2) + ber_integer(1) + bindings);
}

// The PDU inside an SNMPv1 message (after version and community).
std::string unwrap(const std::string& message) {
  size_t content, length, c, l;
  if (!ber_split(message, 0, &content, &length) || !ber_split(message, content, &c, &l)) return "";
  size_t at = c + l;
  if (!ber_split(message, at, &c, &l)) return "";
  at = c + l;
  return at < message.size() ? message.substr(at) : "";
}

std::string ask_agent(const std::string& pdu, const std::string& agent) {
  size_t colon = agent.rfind(':');
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(colon == std::string::npos ? 161 : std::stoi(agent.substr(colon + 1))));
  if (inet_pton(AF_INET, agent.substr(0, colon).c_str(), &to.sin_addr) != 1) return "";
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string message = tlv(0x30, ber_integer(0) + tlv(0x04, kCommunity) + pdu);
  std::string reply;
  if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
    pollfd p = {fd, POLLIN, 0};
    char buf[4096];
    // The wait is bounded so that a silent agent ends in an empty reply, which snmp_answer
    // replaces with its own.
    ssize_t n = poll(&p, 1, kAgentWaitMs) > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
    if (n > 0) reply = unwrap(std::string(buf, static_cast<size_t>(n)));
  }
  close(fd);
  return reply;
}

}  // namespace

// Keys are raw OID bytes. Their map order is the get-next order, and their first byte is the group
// that drop_group matches.
PmlObjects::PmlObjects() {
  // Host Resources (3) and Printer MIB (2) objects, named as PML names them.
  objects_[bytes({3, 2, 2})] = pml_value(0x08, bytes({0x01, 0x00, 0x00}));
  objects_[bytes({3, 3, 2, 1, 3, 1})] = pml_value(0x10, "Sim 4 by PML");
  objects_[bytes({2, 5, 1, 1, 17, 1})] = pml_value(0x10, "PMLSERIAL4");
  objects_[bytes({2, 10, 2, 1, 4, 1, 1})] = pml_value(0x08, bytes({0x30, 0x39}));
  objects_[bytes({2, 16, 5, 1, 2, 1, 1})] = pml_value(0x10, "READY");
}

std::string PmlObjects::answer(const std::string& request) {
  if (request.size() < 3) return "";
  int code = static_cast<uint8_t>(request[0]);
  size_t length = (static_cast<uint8_t>(request[1]) & 3) << 8 | static_cast<uint8_t>(request[2]);
  if (3 + length > request.size()) return bytes({code | kPmlReply, kPmlNoSuchObject});
  std::string oid = request.substr(3, length);
  std::string value = request.substr(3 + length);
  auto reply = [&](const std::string& name, const std::string& v) {
    return bytes({code | kPmlReply, kPmlOk, static_cast<int>(name.size() >> 8), static_cast<int>(name.size() & 0xFF)}) +
           name + v;
  };
  if (code == kPmlGetNext) {
    // The first key after the given OID, which itself need not exist; an empty OID thus starts the
    // walk at the first object.
    auto it = objects_.upper_bound(oid);
    return it == objects_.end() ? bytes({code | kPmlReply, kPmlEndOfMib}) : reply(it->first, it->second);
  }
  auto it = objects_.find(oid);
  if (it == objects_.end()) return bytes({code | kPmlReply, kPmlNoSuchObject});
  if (code == kPmlGet) return reply(oid, it->second);
  if (code != kPmlSet || value.empty()) return bytes({code | kPmlReply, kPmlNoSuchObject});
  // Masking drops the two length bits, so a set may change the length but not the type.
  if ((value[0] & 0xFC) != (it->second[0] & 0xFC)) return bytes({code | kPmlReply, kPmlBadType});
  it->second = value;
  return reply(oid, value);
}

void PmlObjects::set_alert(int row, int group, int code) {
  // Two bytes, high first: 808 is stored as 08 02 03 28.
  auto number = [](int v) { return pml_value(0x08, bytes({(v >> 8) & 0xFF, v & 0xFF})); };
  objects_[bytes({2, 18, 1, 1, 4, 1, row})] = number(group);
  objects_[bytes({2, 18, 1, 1, 7, 1, row})] = number(code);
}

void PmlObjects::drop_group(int mark) {
  for (auto it = objects_.begin(); it != objects_.end();) {
    it = !it->first.empty() && it->first[0] == static_cast<char>(mark) ? objects_.erase(it) : std::next(it);
  }
}

std::string snmp_answer(const std::string& pdu, const std::string& agent) {
  std::string reply = agent.empty() ? "" : ask_agent(pdu, agent);
  return reply.empty() ? no_such_name(pdu) : reply;
}

bool ber_take(std::string* buffer, std::string* message) {
  size_t content, length;
  // False leaves the buffer untouched, so a caller can add bytes and try again, and can repeat
  // after a success until it turns false.
  if (!ber_split(*buffer, 0, &content, &length)) return false;
  *message = buffer->substr(0, content + length);
  buffer->erase(0, content + length);
  return true;
}

std::string velm_trap_pdu(bool alert, int row, long state, const std::string& text) {
  std::string table = std::string(kVelmEnterprise) + (alert ? ".1.1.1." : ".2.1.1.");
  // A cell's OID is table, column, row: the text of alert row 2 ends in .1.1.1.4.2.
  auto cell = [&](int column, const std::string& value) {
    return tlv(0x30, ber_oid(table + std::to_string(column) + "." + std::to_string(row)) + value);
  };
  std::string bindings = cell(1, ber_integer(row)) + cell(2, ber_integer(state)) + cell(4, tlv(0x04, text));
  // Generic trap 6 is enterpriseSpecific; the specific number after it tells the table. The fields
  // go by position, so the two NULLs hold the places of agent address and time stamp.
  return tlv(0xA4, ber_oid(kVelmEnterprise) + bytes({0x05, 0x00}) + ber_integer(6) + ber_integer(alert ? 3 : 4) +
                       bytes({0x05, 0x00}) + tlv(0x30, bindings));
}

std::string panel_request_pdu(bool next, int id, const std::string& oid) {
  std::string binding = tlv(0x30, ber_oid(oid) + bytes({0x05, 0x00}));
  return tlv(next ? 0xA1 : 0xA0, ber_integer(id) + ber_integer(0) + ber_integer(0) + tlv(0x30, binding));
}

}  // namespace printersim
