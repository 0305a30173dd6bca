// Start of the discovery tasks and their shared checks.
#include "services/discovery/discovery.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "net/address.h"
#include "net/if.h"
#include "net/socket.h"
#include "net/utils.h"
#include "print/port_config.h"
#include "services/discovery/linklocal.h"
#include "services/discovery/mdns_task.h"
#include "services/discovery/slp.h"
#include "services/discovery/zebra.h"

namespace {

// Starts the discovery tasks and gives them shared checks, a socket and a way to reply. Link-local
// set-up takes precedence over Bonjour when the device has no address and awaits no lease; zebra
// and SlpD are created in either case. Replies beyond the subnet draw on one credit counter, which
// is refilled before the tasks start and then grows with time.
int far_credit = kFarReplyBurst;
Ticks far_earned_at = 0;  // when the credit last grew or was full

}  // namespace

void discovery_start() {
  uint32_t own = net_ipv4_addr();
  discovery_reset_budget();
  if (param_values.ip_zconf && !ip_configured(own) && !ip_lease_awaited()) {
    linklocal_start();
  } else if (param_values.bonjour) {
    bonjour_start();
  }
  task_create(zebra_task, kZebraStack, 0, 0, "zebra");
  task_create(slp_task, kSlpStack, 0, 0, "SlpD");
}

bool discovery_address_usable(uint32_t address) {
  uint32_t a = ntohl(address);
  if (a == 0 || a == 0xFFFFFFFF) return false;
  if ((a >> 28) == 0xE || (a >> 24) == 127) return false;  // multicast, loopback
  uint32_t mask = ntohl(ip_class_mask(address));
  return mask == 0 || (a & ~mask) != ~mask;  // not its class's broadcast
}

bool discovery_mask_usable(uint32_t mask) {
  uint32_t m = ntohl(mask);
  return m != 0 && (~m & (~m + 1)) == 0;
}

bool discovery_in_subnet(uint32_t sender) {
  uint32_t mask;
  memcpy(&mask, param_values.ip_mask.b, sizeof mask);
  return (sender & mask) == (net_ipv4_addr() & mask);
}

bool discovery_reply_allowed(uint32_t sender) {
  if (discovery_in_subnet(sender)) return true;
  Ticks now = ticks_now();
  if (far_credit >= kFarReplyBurst) {
    // While the credit is full no time is saved up towards further replies.
    far_earned_at = now;
  } else if (Ticks earned = (now - far_earned_at) / kFarReplyEvery; earned > 0) {
    far_credit = earned >= kFarReplyBurst - far_credit ? kFarReplyBurst : far_credit + static_cast<int>(earned);
    // Advances by whole intervals, not to now: after 1.2 seconds two replies are earned and 0.2
    // seconds still count towards the next.
    far_earned_at += earned * kFarReplyEvery;
  }
  if (far_credit == 0) return false;
  --far_credit;
  return true;
}

void discovery_reset_budget() {
  far_credit = kFarReplyBurst;
  far_earned_at = 0;
}

Socket* discovery_socket(const uint32_t* group, const uint32_t* group2, int port, const char* name) {
  Socket* s = multicast_socket_create(group, group2, port, name);
  int off = 0;
  if (s) setsockopt(s->fd, SOL_SOCKET, SO_DONTROUTE, &off, sizeof off);
  return s;
}

bool discovery_reply(Socket* s, const uint8_t* reply, int length) {
  // MSG_DONTWAIT keeps a full send queue from blocking the task; the reply is then dropped and
  // false returned.
  return sendto(s->fd, reply, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&s->remote), s->remote_len) ==
         length;
}

void discovery_version(int* major, int* minor, int* build) {
  uint32_t r = software_params.software_release;
  *major = static_cast<int>(r >> 24);
  *minor = static_cast<int>((r >> 16) & 0xFF);
  *build = static_cast<int>(r & 0xFFFF);
}
