// Task "zebra": label-printer configuration tools find the device by a
// discover request and may set its address or restart it.
#include "services/discovery/zebra.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "net/address.h"
#include "net/if.h"
#include "net/ipfilter.h"
#include "net/link.h"
#include "net/socket.h"
#include "print/port.h"
#include "services/discovery/discovery.h"

namespace {

// In host order; zebra_task converts it for the socket.
constexpr uint32_t kZebraGroup = 0xE0000137;  // 224.0.1.55
constexpr uint8_t kRequestMagic[3] = {0x2E, 0x2C, 0x3A};
constexpr uint8_t kReplyMagic[4] = {0x3A, 0x2C, 0x2E, 0x03};
// Magic, command byte and the two-byte count of a discover; commands 2 and 3 have the MAC suffix
// from offset 4 instead.
constexpr int kRequestMin = 6;
// Four bytes of magic and command, three of MAC suffix, four of address.
constexpr int kSetAddressMin = 11;
constexpr int kRestartMin = 7;
constexpr int kMacSuffix = 3;
constexpr int kModelField = 16;
constexpr int kLinkTextMax = 64;
constexpr int kTextMax = 256;

// Reply layout: offset of each field.
constexpr int kAtProject = 4, kAtProduct = 12, kAtDate = 32, kAtVersion = 39, kAtMaker = 49, kAtMac = 54,
              kAtSerial = 60, kAtDhcp = 70, kAtAddress = 72, kAtMask = 76, kAtGate = 80, kAtName = 84,
              kAtCommunity1 = 212, kAtCommunity2 = 244, kAtNone = 276, kAtPorts = 356;

// The client that listed the device, by address and port: a discover that
// names the device from one host must not silence the tools of others.
struct Suppressed {
  // There is one slot: another client that lists the device takes the place of the former one,
  // which is then answered again.
  ZebraClient client = {};
  Ticks until = 0;
  bool active = false;
} suppressed;

const uint8_t* mac_suffix() { return product_params.ethaddr0 + 6 - kMacSuffix; }

// Text into a zero-padded field, cut to fit.
void put_text(uint8_t* out, int at, int size, const char* text) {
  // A text that fills its field gets no NUL, and a shorter one leaves the rest as it was, so the
  // padding relies on the reply being zeroed beforehand.
  size_t n = strnlen(text, size);
  memcpy(out + at, text, n);
}

void put_community(uint8_t* out, int at, const char* text, uint8_t key) {
  put_text(out, at, kZebraCommunitySize, text);
  // Runs over the whole field, zero padding included, so it must come after the text.
  zebra_scramble(out + at, key);
}

bool lists_device(const uint8_t* request, int length) {
  // The count is little-endian. The loop also stops at the last whole entry received: a 12-byte
  // request that claims five entries has only two compared.
  int count = request[4] | request[5] << 8;
  if (count > kZebraKnownMax) count = kZebraKnownMax;
  for (int i = 0; i < count && kRequestMin + kMacSuffix * (i + 1) <= length; ++i) {
    if (memcmp(request + kRequestMin + kMacSuffix * i, mac_suffix(), kMacSuffix) == 0) return true;
  }
  return false;
}

int discover(const uint8_t* request, int length, const ZebraClient& from) {
  Ticks now = ticks_now();
  // Expiry comes first, so a client whose time is up is judged by its present list again.
  if (suppressed.active && now >= suppressed.until) suppressed.active = false;
  // A suppressed client is turned away before its list is read, so repeated requests do not
  // lengthen the period.
  if (suppressed.active && suppressed.client.port == from.port && suppressed.client.address == from.address) {
    return kZebraNone;
  }
  if (!lists_device(request, length)) return kZebraReply;
  suppressed = {from, now + kZebraSuppressTicks, true};
  return kZebraNone;
}

// Commands 2 and 3 name the device by its MAC suffix and need no password
// set, as they carry none.
bool command_allowed(const uint8_t* request, int length, int minimum) {
  // The length is tested first, which keeps the comparison inside the datagram.
  return length >= minimum && memcmp(request + 4, mac_suffix(), kMacSuffix) == 0 && !param_values.passwd[0];
}

void act(int action, uint32_t address, Socket* from) {
  // Static, which keeps 430 bytes (358 + 18 * 4) off the task's stack.
  static uint8_t reply[kZebraReplyMax];
  if (action == kZebraReply) {
    const auto* sender = reinterpret_cast<const sockaddr_in*>(&from->remote);
    if (discovery_reply_allowed(sender->sin_addr.s_addr)) discovery_reply(from, reply, zebra_build_reply(reply));
    return;
  }
  // The kernel's filter rules leave UDP alone: a host outside the
  // allowed-hosts list changes nothing.
  if (!ipfilter_peer_allowed(reinterpret_cast<const sockaddr*>(&from->remote))) return;
  if (action == kZebraSetAddress) {
    ip_setaddr(address, 1, kSetByZebra);
    task_wait(0, 1);  // the store task runs before the shutdown takes the parameters
    request_shutdown(SHUTDOWN_RESTART_2);
  }
  if (action == kZebraRestart) request_shutdown(SHUTDOWN_RESTART_2);
}

}  // namespace

// Each byte is mixed with the key and the already scrambled byte before it, so the order must be
// front to back. With key 0x0A, "pu" becomes 0x7A, 0xDA: 0x70 ^ 0x0A, then 0x75 ^ 0x0A ^ (0x7A +
// 0x2B). Undoing it in place has to run from the last byte to the first.
void zebra_scramble(uint8_t* field, uint8_t key) {
  field[0] ^= key;
  for (int i = 1; i < kZebraCommunitySize; ++i) {
    field[i] ^= key ^ static_cast<uint8_t>(field[i - 1] + kZebraScrambleStep);
  }
}

void zebra_reset() { suppressed = Suppressed{}; }

int zebra_request(const uint8_t* request, int length, const ZebraClient& from, uint32_t* address) {
  // The length check must precede every other read: discover counts on the six bytes it
  // guarantees.
  if (length < kRequestMin || memcmp(request, kRequestMagic, sizeof kRequestMagic) != 0) return kZebraNone;
  switch (request[3]) {
    case 1: return discover(request, length, from);
    case 2:
      if (!command_allowed(request, length, kSetAddressMin)) return kZebraNone;
      // Copied by bytes because offset 7 need not be aligned; the order stays that of the network.
      // The caller's address is overwritten even if the next test refuses it, so it counts only
      // with kZebraSetAddress.
      memcpy(address, request + 7, sizeof *address);
      if (*address == net_ipv4_addr() || !discovery_address_usable(*address)) return kZebraNone;
      return kZebraSetAddress;
    case 3: return command_allowed(request, length, kRestartMin) ? kZebraRestart : kZebraNone;
    default: return kZebraNone;
  }
}

int zebra_build_reply(uint8_t* out) {
  // Supplies the padding of all text fields and the bytes that are not set below.
  memset(out, 0, kZebraReplyMax);
  memcpy(out, kReplyMagic, sizeof kReplyMagic);
  char text[kTextMax];
  int major, minor, build;
  discovery_version(&major, &minor, &build);
  snprintf(text, sizeof text, "%u", product_params.hw_project);
  put_text(out, kAtProject, 8, text);
  put_text(out, kAtProduct, 20, product_params.product_name);
  // The last digit of the year, then the month times 30 in three places: March 2024 gives "4 90A",
  // December "4360A".
  snprintf(text, sizeof text, "%u%3u%c", product_params.year % 10, product_params.month * 30, 'A');
  put_text(out, kAtDate, 7, text);
  snprintf(text, sizeof text, "%d.%d.%d%s", major, minor, build, strstr(software_params.version, "-dev") ? "B" : "");
  put_text(out, kAtVersion, 10, text);
  put_text(out, kAtMaker, 5, "ZBR");
  memcpy(out + kAtMac, product_params.ethaddr0, 6);
  // Project 7 with serial number 42 gives "00700042".
  snprintf(text, sizeof text, "%03u%05u", product_params.hw_project, product_params.serial_no);
  put_text(out, kAtSerial, 10, text);
  out[kAtDhcp] = param_values.ip_dhcp ? 1 : 0;
  // The three addresses come from the stored parameters, already as bytes in sending order.
  memcpy(out + kAtAddress, param_values.ip_addr.b, 4);
  memcpy(out + kAtMask, param_values.ip_mask.b, 4);
  memcpy(out + kAtGate, param_values.ip_gate.b, 4);
  char link[kLinkTextMax] = "";
  net_linkStr(link, sizeof link, 0);
  snprintf(text, sizeof text, "%s@%s", product_params.default_name, link);
  put_text(out, kAtName, 128, text);
  // The two community fields take different keys, the first and the last byte of the stored
  // address: 192 and 20 for 192.168.1.20.
  put_community(out, kAtCommunity1, "public", param_values.ip_addr.b[0]);
  put_community(out, kAtCommunity2, param_values.passwd[0] ? kZebraPasswordMarker : "public", param_values.ip_addr.b[3]);
  put_text(out, kAtNone, 80, "None");
  // The cap keeps the entries within kZebraReplyMax, which has room for four.
  int ports = printer_port_count() < kZebraPortsMax ? printer_port_count() : kZebraPortsMax;
  out[kAtPorts] = static_cast<uint8_t>(ports);
  for (int k = 0; k < ports; ++k) {
    // Entries of 18 bytes follow the count byte: the third port starts at 356 + 1 + 36 = 393.
    uint8_t* entry = out + kAtPorts + 1 + (2 + kModelField) * k;
    entry[0] = entry[1] = 1;
    put_text(entry, 2, kModelField, port_model(k));
  }
  // Counts one zero byte behind the last entry. Four ports give 356 + 2 + 72 = 430, exactly
  // kZebraReplyMax.
  return kAtPorts + 2 + (2 + kModelField) * ports;
}

// The port is a setting that changes without a restart: the socket moves
// to it.
void zebra_task(intptr_t, intptr_t) {
  uint32_t group = htonl(kZebraGroup);
  zebra_reset();
  IoBuffer datagram;
  for (;;) {
    int port = param_values.zebra_port;
    Socket* s = discovery_socket(&group, nullptr, port, "Zebra");
    if (!s) task_exit();
    // Checked again after each datagram or event; a changed port leads out to socket_free and a
    // new socket.
    while (param_values.zebra_port == port) {
      uint32_t extra = EV_SETTINGS_CHANGED;
      int n = s->recvfrom(&datagram, 0, &extra);
      if (n < 0) {
        socket_free(s);
        task_exit();
      }
      // Woken without a datagram: back to the loop condition, which sees a new port.
      if (n == 0 && extra) continue;
      const auto* sender = reinterpret_cast<const sockaddr_in*>(&s->remote);
      ZebraClient from = {sender->sin_addr.s_addr, ntohs(sender->sin_port)};
      uint32_t address = 0;
      int action = n > 0 ? zebra_request(datagram.base, n, from, &address) : kZebraNone;
      // The address has been copied out by now, so the buffer can go before act replies or waits.
      datagram.release();
      act(action, address, s);
    }
    socket_free(s);
  }
}
