// ENPC answers: every request's payload is read only within the bytes that
// arrived, and set requests (letters 'S' and 'I') pass the lock, which an
// unlock opens only for the host that sent it.
#include "services/discovery/enpc.h"

#include <cstdio>
#include <cstring>

#include <netinet/in.h>

#include "core/byte_order.h"
#include "core/params.h"
#include "core/product.h"
#include "core/secret.h"
#include "core/shutdown.h"
#include "net/if.h"
#include "net/ipfilter.h"
#include "net/login_throttle.h"
#include "print/port.h"
#include "services/discovery/discovery.h"

namespace {

constexpr uint8_t kStatusNone[2] = {0xFF, 0xFF};
constexpr uint8_t kStatusDone[2] = {0x00, 0x00};
constexpr uint8_t kStatusReportOnly[2] = {0x10, 0x00};
constexpr uint8_t kStatusRefused[2] = {0x20, 0x00};
constexpr uint8_t kStatusIdentity[2] = {0xE0, 0x00};
constexpr uint8_t kStatusNoPrinter[2] = {0x00, 0xF0};

constexpr int kCategoryInterface = 0, kCategoryManagement = 1, kCategoryPrinter = 2;
constexpr int kCmdAddress = 0x10, kCmdPassword = 0x100;
constexpr int kMacSize = 6;

// A request being answered.
struct Request {
  EnpcState* state;
  uint8_t* message;
  const uint8_t* payload;
  int payload_length;
  const EnpcSender& sender;
  int port;
  bool set;  // letter 's' or 'i'
  EnpcAnswer* answer;
};


const uint8_t* mac() { return product_params.ethaddr0; }

void set_status(Request& r, const uint8_t status[2]) { memcpy(r.message + kEnpcStatus, status, 2); }

void add_piece(Request& r, const void* data, int length) {
  if (length <= 0 || r.answer->count >= kEnpcPieces) return;
  r.answer->pieces[r.answer->count++] = {static_cast<const uint8_t*>(data), length};
}

// The reply buffer cleared for a payload of n bytes, which becomes the answer.
uint8_t* reply_of(Request& r, int n) {
  memset(r.state->reply, 0, static_cast<size_t>(n));
  add_piece(r, r.state->reply, n);
  return r.state->reply;
}

sockaddr_storage sender_address(const EnpcSender& sender) {
  sockaddr_storage source = {};
  auto& in = reinterpret_cast<sockaddr_in&>(source);
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = sender.ip;
  return source;
}

// Set requests come in as raw frames, past the kernel's filter rules: a
// host outside the allowed-hosts list changes nothing, password or not.
bool sender_allowed(const EnpcSender& sender) {
  sockaddr_storage source = sender_address(sender);
  return ipfilter_peer_allowed(reinterpret_cast<const sockaddr*>(&source));
}

bool locked_for(const EnpcState* s, const EnpcSender& sender) {
  if (!param_values.passwd[0]) return false;
  bool open = s->unlocked_until >= ticks_now() && s->unlocked_ip == sender.ip &&
              memcmp(s->unlocked_mac, sender.mac, kMacSize) == 0;
  return !open;
}

// Queries are answered within the subnet. Other requests also when they
// came as a link broadcast, which no router forwards: tools find a device
// set up for another subnet that way. Any other request from beyond the
// subnet may carry a forged sender, and the reply is several times its
// size: those share the small budget of such replies.
bool answers_sender(uint8_t letter, const EnpcSender& sender) {
  if (discovery_in_subnet(sender.ip)) return true;
  if (letter == 'q') return false;
  return sender.broadcast || discovery_reply_allowed(sender.ip);
}

// Fixed replies: bytes at offsets, the MAC at the front when asked.
struct FixedReply {
  int category;
  int command;
  int length;
  bool mac_first;
  bool reports_only;  // a set request changes nothing
  struct Byte {
    uint8_t at, value;
  } bytes[12];
};

const FixedReply kFixedReplies[] = {
    {kCategoryInterface, 0x01, 8, false, false, {{2, 1}, {4, 2}, {6, 0xFF}, {7, 0xFF}}},
    {kCategoryInterface, 0x02, 14, false, false, {{3, 1}, {5, 2}, {12, 1}}},
    {kCategoryInterface, 0x03, 256, false, false, {}},
    {kCategoryInterface, 0x06, 32, true, true,
     {{6, 3}, {9, 1}, {10, 1}, {12, 4}, {18, 1}, {23, 1}, {26, 1}, {27, 1}, {30, 1}}},
    {kCategoryInterface, 0x07, 28, true, false,
     {{6, 0xFF}, {7, 0xFF}, {8, 0xFF}, {9, 0xFF}, {13, 1}, {17, 0x15}, {23, 7}, {27, 7}}},
    {kCategoryInterface, 0x08, 30, true, false, {{9, 1}, {13, 1}, {17, 1}}},
    {kCategoryInterface, 0x19, 9, true, false, {{7, 1}, {8, 1}}},
    {kCategoryInterface, 0x40, 46, false, false, {}},
    {kCategoryInterface, 0x80, 8, true, false, {}},
    {kCategoryManagement, 0x00, 8, false, false, {{0, 0x0F}, {1, 0x0F}, {2, 1}, {4, 0x0F}}},
    {kCategoryManagement, 0x01, 7, true, true, {{6, 1}}},
    {kCategoryManagement, 0x02, 9, true, true, {}},
    {kCategoryManagement, 0x40, 13, false, false, {{0, 'E'}, {1, 'P'}, {2, 'S'}, {3, 'O'}, {4, 'N'}}},
};

bool fixed_reply(Request& r, int category, int command) {
  for (const FixedReply& f : kFixedReplies) {
    if (f.category != category || f.command != command) continue;
    uint8_t* out = reply_of(r, f.length);
    if (f.mac_first) memcpy(out, mac(), kMacSize);
    for (const FixedReply::Byte& b : f.bytes)
      if (b.value) out[b.at] = b.value;
    set_status(r, f.reports_only && r.set ? kStatusReportOnly : kStatusDone);
    return true;
  }
  return false;
}

void identity(Request& r) {
  uint8_t* out = reply_of(r, 62);
  const uint8_t* m = mac();
  char name[13];
  snprintf(name, sizeof name, "EP%02X%02X%02XENPC", m[3], m[4], m[5]);
  memcpy(out, name, 12);
  out[33] = 4;
  out[35] = 1;
  out[36] = static_cast<uint8_t>(product_params.hw_major);
  out[37] = static_cast<uint8_t>(product_params.hw_minor);
  out[38] = static_cast<uint8_t>(software_params.software_release >> 24);
  out[39] = static_cast<uint8_t>(software_params.software_release >> 16);
  memcpy(out + 40, m, kMacSize);
  out[49] = 1;
  out[53] = 1;
  out[54] = 0x38;
  out[61] = 3;
  set_status(r, kStatusIdentity);
}

void port_name(Request& r) {
  uint8_t* out = reply_of(r, 317);
  const uint8_t* m = mac();
  out[1] = static_cast<uint8_t>(r.port + 1);
  snprintf(reinterpret_cast<char*>(out + 2), 315, "%.280s-%02X%02X%02X", port_model(r.port), m[3], m[4], m[5]);
  set_status(r, kStatusDone);
}

void store_address_text(const char* name, const uint8_t* address) {
  char text[16];
  snprintf(text, sizeof text, "%03d.%03d.%03d.%03d", address[0], address[1], address[2], address[3]);
  params_set(name, text, 1);
}

// Request payload: 1-6 target MAC, 7 flags, 8 BOOTP/DHCP bits, 9-20
// address, mask, gateway.
constexpr int kAddressRequest = 21;

bool address_settings(Request& r) {
  int took_address = 0;
  if (r.set) {
    if (r.payload_length < kAddressRequest) return false;
    const uint8_t* p = r.payload;
    if (memcmp(p + 1, mac(), kMacSize) != 0) {
      set_status(r, kStatusRefused);
    } else {
      if ((p[8] & 0x02) || param_values.ip_bootp) params_set("ip_bootp", p[8] & 0x02 ? "on" : "off", 0);
      if ((p[8] & 0x04) || param_values.ip_dhcp) params_set("ip_dhcp", p[8] & 0x04 ? "on" : "off", 0);
      if (p[7] & 0x80) {
        uint32_t current = net_ipv4_addr();
        if (memcmp(p + 9, &current, 4) != 0) {
          params_set("ip_set_by", "10", 0);
          store_address_text("ip_addr", p + 9);
        }
        store_address_text("ip_mask", p + 13);
        store_address_text("ip_gate", p + 17);
        took_address = 1;
      }
    }
  }
  uint8_t* out = reply_of(r, 23);
  out[0] = took_address ? 0 : 1;
  memcpy(out + 1, mac(), kMacSize);
  out[7] = 0x80;
  out[8] = static_cast<uint8_t>((param_values.ip_dhcp ? 0x0C : 0x08) | (param_values.ip_bootp ? 0x02 : 0));
  uint32_t address = net_ipv4_addr();
  memcpy(out + 9, &address, 4);
  memcpy(out + 13, param_values.ip_mask.b, 4);
  memcpy(out + 17, param_values.ip_gate.b, 4);
  out[21] = 0x80;
  out[22] = 0x0E;
  if (memcmp(r.message + kEnpcStatus, kStatusRefused, 2) != 0) set_status(r, kStatusDone);
  return true;
}

bool password_differs(const char* text) { return !secret_equals(text, strlen(text), param_values.passwd); }

// Whether the unlock's password is refused: judged only while a password is
// set and the sender has no open unlock. Wrong passwords slow their sender
// as on the other protocols; a sender that must wait gets the answer of a
// wrong password before its password is looked at.
bool password_refused(const Request& r) {
  if (!param_values.passwd[0] || !locked_for(r.state, r.sender)) return false;
  sockaddr_storage source = sender_address(r.sender);
  if (login_throttle_remaining(kLoginEnpc, source) > 0) return true;
  if (password_differs(r.state->password)) {
    login_throttle_failed(kLoginEnpc, source);
    return true;
  }
  login_throttle_passed(kLoginEnpc, source);
  return false;
}

// Request payload: 0-5 target MAC, 6 operation, 7-8 seconds, 9-10 the
// password's length, then the password.
constexpr int kPasswordRequest = 11;

bool password_and_lock(Request& r) {
  EnpcState* s = r.state;
  uint8_t operation = 0;
  if (r.set) {
    if (r.payload_length < kPasswordRequest) return false;
    const uint8_t* p = r.payload;
    int length = get_be16(p + 9);
    if (length > kEnpcPasswordMax) length = kEnpcPasswordMax;
    int copied = length < r.payload_length - kPasswordRequest ? length : r.payload_length - kPasswordRequest;
    memcpy(s->password, p + kPasswordRequest, static_cast<size_t>(copied));
    s->password[copied] = '\0';
    if (memcmp(p, mac(), kMacSize) != 0) {
      set_status(r, kStatusRefused);
    } else if (password_refused(r)) {
      set_status(r, kStatusReportOnly);
    } else {
      set_status(r, kStatusDone);
      switch (p[6]) {
        case 0xF0: {
          Ticks seconds = get_be16(p + 7);
          if (seconds > kEnpcUnlockMaxSeconds) seconds = kEnpcUnlockMaxSeconds;
          s->unlocked_until = ticks_now() + seconds * kTicksPerSecond;
          s->unlocked_ip = r.sender.ip;
          memcpy(s->unlocked_mac, r.sender.mac, kMacSize);
          operation = 0xF0;
          break;
        }
        case 0x00: s->unlocked_until = 0; break;
        case 0x01:
          if (length < kEnpcPasswordMax) params_set("passwd", s->password, 0);
          r.answer->deferred = kEnpcRestart;
          break;
        case 0xFF: r.answer->deferred = kEnpcRestart; break;
        case 0xFE: r.answer->deferred = kEnpcFactoryReset; break;
        default: break;
      }
    }
  } else {
    set_status(r, kStatusDone);
  }
  uint8_t* out = reply_of(r, 11);
  memcpy(out, mac(), kMacSize);
  out[6] = operation;
  return true;
}

bool interface_request(Request& r, int command) {
  if (command == 0x00) identity(r);
  else if (command == 0x11) port_name(r);
  else if (command == kCmdAddress) return address_settings(r);
  else if (command == kCmdPassword) return password_and_lock(r);
  else fixed_reply(r, kCategoryInterface, command);
  return true;
}

// ---- category 2: the EPSON printer ----------------------------------------------

struct Printer {
  const char* id;
  int id_length;
  const char* model;
  int model_length;
  int mode;  // the printer-slot card's mode, 0 elsewhere
};

Printer printer_of(int port) {
  Printer p;
  p.id = port_device_id(port);
  p.id_length = static_cast<int>(strlen(p.id));
  p.model = port_model(port);
  p.model_length = static_cast<int>(strlen(p.model));
  int32_t mode = 0;
  if (port_control(port, kCtlSlotMode, reinterpret_cast<intptr_t>(&mode)) < 0) mode = 0;
  p.mode = mode;
  return p;
}

void printer_identity(Request& r, const Printer& p) {
  uint8_t* head = reply_of(r, 5);
  head[0] = 1;
  head[2] = p.mode > 1 ? 1 : 0;
  put_be16(head + 3, p.id_length ? static_cast<uint16_t>(p.id_length + 2) : 0);
  add_piece(r, p.id, p.id_length);
  add_piece(r, p.model, p.model_length + 1);
  set_status(r, kStatusDone);
}

void printer_identity_long(Request& r, const Printer& p) {
  int k = p.id_length < 492 - p.model_length ? p.id_length : 492 - p.model_length;
  if (k < 0) k = 0;
  uint8_t* out = reply_of(r, 11 + k + p.model_length + 1);
  memcpy(out, mac(), kMacSize);
  out[6] = 4;
  out[8] = p.mode <= 2 ? 1 : 2;
  out[10] = static_cast<uint8_t>((k + 2) % 256);
  memcpy(out + 11, p.id, static_cast<size_t>(k));
  memcpy(out + 11 + k, p.model, static_cast<size_t>(p.model_length) + 1);
  set_status(r, kStatusDone);
}

// Device ID or status text through the printer's own request format.
void printer_pass_through(Request& r, const Printer& p, int command) {
  set_status(r, kStatusNoPrinter);
  if (p.mode <= 1 || r.payload_length < 3) return;
  uint8_t* out = r.state->reply;
  const uint8_t* q = r.payload;
  int n = -1;
  if (q[0] == 0 && q[1] == 0 && q[2] == 0) {
    n = p.id_length < kEnpcReplyMax - 3 ? p.id_length : kEnpcReplyMax - 3;
    out[0] = '@';
    memcpy(out + 3, p.id, static_cast<size_t>(n));
  } else if (q[0] == 1 && q[1] == 0 && q[2] == 0) {
    char text[kEpsonStatusTextSize];
    n = port_vendor_status(r.port, text);
    if (n < 0) return;
    if (n > kEnpcReplyMax - 3) n = kEnpcReplyMax - 3;
    memcpy(out + 3, text, static_cast<size_t>(n));
    out[0] = 'A';
  }
  if (n < 0) return;
  put_be16(out + 1, static_cast<uint16_t>(n));
  if (command == 0x13) add_piece(r, &r.state->lead, n + 4);
  else add_piece(r, out, n + 3);
  set_status(r, kStatusDone);
}

void printer_request(Request& r, int command) {
  Printer p = printer_of(r.port);
  switch (command) {
    case 0x00: printer_identity(r, p); break;
    case 0x01: printer_identity_long(r, p); break;
    case 0x10:
      reply_of(r, 1);
      set_status(r, kStatusDone);
      break;
    case 0x11:
    case 0x12:
    case 0x13: printer_pass_through(r, p, command); break;
    default: break;
  }
}

}  // namespace

void enpc_reset(EnpcState* state) { memset(state, 0, sizeof *state); }

int enpc_answer(EnpcState* state, uint8_t* message, int length, const EnpcSender& sender, int port,
                EnpcAnswer* answer) {
  if (length < kEnpcHeaderSize || port < 0 || port >= kPortCount) return 0;
  int payload_length = get_be16(message + kEnpcLength);
  if (payload_length > length - kEnpcHeaderSize) return 0;  // shorter than it says
  // Requests carry an upper-case letter or '*'; anything else is another
  // device's reply (a lower-case letter), which answered would bounce
  // between two devices for ever from one datagram with a forged sender.
  uint8_t& letter = message[kEnpcLetter];
  if (letter != '*' && (letter < 'A' || letter > 'Z')) return 0;
  *answer = EnpcAnswer{};
  message[kEnpcZero] = 0;
  if (letter != '*') letter = static_cast<uint8_t>(letter + 0x20);
  Request r{state, message, message + kEnpcHeaderSize, payload_length, sender, port,
            letter == 's' || letter == 'i', answer};
  if (!answers_sender(letter, sender)) return 0;
  int category = message[kEnpcCategory];
  int command = get_be16(message + kEnpcCommand);
  if (category > kCategoryPrinter) return 0;
  set_status(r, kStatusNone);
  bool exempt = category == kCategoryInterface && command == kCmdPassword;
  if (r.set && (!sender_allowed(sender) || (!exempt && locked_for(state, sender)))) {
    set_status(r, kStatusRefused);
  } else if (category == kCategoryInterface) {
    if (!interface_request(r, command)) return 0;
  } else if (category == kCategoryManagement) {
    fixed_reply(r, kCategoryManagement, command);
  } else {
    printer_request(r, command);
  }
  int total = 0;
  for (int i = 0; i < answer->count; ++i) total += answer->pieces[i].length;
  put_be16(message + kEnpcLength, static_cast<uint16_t>(total));
  return 1;
}
