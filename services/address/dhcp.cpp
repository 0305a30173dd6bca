// The DHCP/BOOTP client's state machine, its two ways to send and receive,
// and what a lease does to the device's settings.
#include "services/address/dhcp.h"
#include "services/discovery/linklocal.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/host_param.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/random.h"
#include "net/address.h"
#include "net/arp.h"
#include "net/if.h"
#include "net/ipv4.h"
#include "net/socket.h"
#include "net/utils.h"

namespace {

constexpr uint16_t kDhcpPtypeKey = 5207;
constexpr uint32_t kPtypeDhcp = 0x100000;
constexpr uint32_t kPtypeBootp = 0x4000;
constexpr uint32_t kPtypeAddressCheck = 0x40000;  // shown on the task page only
constexpr uint16_t kBroadcastFlag = 0x8000;
constexpr uint8_t kRequestList[] = {1, 3, 6, 15, 7, 51, 54, 58, 59, 12, 69, 42, 2};
constexpr uint8_t kDiscoverList[] = {1, 3, 12};
constexpr int kSecondsPerHour = 3600;
constexpr int kMacSize = 6;

int client_task = -1;
bool raw_open;           // frames to port 68 go to the client's ring
uint32_t server_id;      // option 54 or siaddr of the last reply read
uint32_t offered;        // yiaddr of the last reply that had one

uint32_t param_address(const Ipv4Addr& a) {
  uint32_t v;
  memcpy(&v, a.b, sizeof v);
  return v;
}
uint32_t own_address() { return param_address(param_values.ip_addr); }
uint32_t bootp_address() { return param_address(param_values.ip_bootp_addr); }
bool dhcp_or_bootp_on() { return param_values.ip_dhcp || param_values.ip_bootp; }

// A wait of so many seconds in ticks, within what a timer can hold.
Ticks seconds_to_ticks(uint64_t seconds) {
  uint64_t t = seconds * kTicksPerSecond;
  return t > INT32_MAX ? INT32_MAX : static_cast<Ticks>(t);
}

int bootp_frame_input(FrameBuffer*, const UdpDatagram& d) {
  if (client_task < 0 || !raw_open || d.source_port != kDhcpServerPort) return 1;
  IoBuffer b;
  if (!b.alloc(d.length)) return 1;
  memcpy(b.base, d.payload, d.length);
  b.length = d.length;
  if (!task_post_packet(client_task, &b)) b.release();
  return 1;
}

// One send-only packet socket while the client has no address: closing a
// packet socket makes the kernel wait out its readers (tens of milliseconds,
// with the main loop stopped), too much for every retransmission.
int packet_fd = -1;

void raw_close() {
  raw_open = false;
  IoBuffer b;
  while (task_get_packet(&b)) b.release();
  if (packet_fd >= 0) close(packet_fd);
  packet_fd = -1;
}

// Whole seconds since the current attempt or renewal began.
uint16_t seconds_since_start(const DhcpClient* c) {
  return static_cast<uint16_t>((ticks_now() - c->start) / kTicksPerSecond);
}

// A message of the exchange of xid: a reply has to answer it; secs as
// given.
void new_message(DhcpClient* c, uint16_t secs, uint32_t xid) {
  c->xid = xid;
  dhcp_message_init(c->message, c->xid, product_params.ethaddr0);
  uint16_t be = htons(secs);
  memcpy(c->message + kBootpSecs, &be, 2);
}

void set_flags(DhcpClient* c, int mode) {
  uint16_t flags = htons(mode == kDhcpBroadcast ? kBroadcastFlag : 0);
  memcpy(c->message + kBootpFlags, &flags, 2);
}

void add_client_id(DhcpOptionWriter& w) {
  uint8_t id[1 + kMacSize] = {1};
  memcpy(id + 1, product_params.ethaddr0, kMacSize);
  w.add(61, id, sizeof id);
}

// Host name (with its terminating zero), the requested address when there
// is one, and the client identifier.
void add_identity(DhcpOptionWriter& w, uint32_t requested) {
  const char* name = param_values.sys_name ? param_values.sys_name : "";
  w.add(12, name, static_cast<int>(strlen(name)) + 1);
  if (requested) w.add_address(50, requested);
  add_client_id(w);
}

// Routed: a renewal goes to the server by unicast, which is behind the
// router when a relay passed the lease on.
Socket* udp_socket_open() {
  Socket* s = task_socket_open(AF_INET, SOCK_DGRAM);
  if (s && (!s->set_reuseaddr() || !s->set_broadcast() || !s->bind(kDhcpClientPort, 1, nullptr))) {
    socket_free(s);
    return nullptr;
  }
  return s;
}

uint32_t interface_ipv4() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_storage own = {};
  uint32_t address = 0;
  if (if_get_addr(fd, net_active_if(), reinterpret_cast<sockaddr*>(&own)) == 0) {
    address = reinterpret_cast<sockaddr_in*>(&own)->sin_addr.s_addr;
  }
  close(fd);
  return address;
}

// A new UDP socket when the interface's address changed: 0, or -1 when it
// could not be made.
int reopen_udp(DhcpClient* c) {
  uint32_t now = interface_ipv4();
  if (now == c->interface_address && now != 0 && c->udp) return 0;
  c->interface_address = now;
  socket_free(c->udp);
  c->udp = udp_socket_open();
  return c->udp ? 0 : -1;
}

void send_raw(DhcpClient* c, int mode) {
  set_flags(c, mode);
  uint8_t datagram[kDhcpDatagramSize];
  dhcp_build_datagram(datagram, c->message);
  if (packet_fd < 0) packet_fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);  // sends only
  if (packet_fd < 0) {
    perror("dhcp socket(AF_PACKET)");
    return;
  }
  sockaddr_ll to = {};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_IP);
  to.sll_ifindex = if_get_index(net_active_if());
  to.sll_halen = kMacSize;
  memset(to.sll_addr, 0xff, kMacSize);
  if (sendto(packet_fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    perror("dhcp sendto");
  }
}

void send_udp(DhcpClient* c, int mode) {
  set_flags(c, mode);
  if (reopen_udp(c) < 0) return;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDhcpServerPort);
  to.sin_addr.s_addr = server_id ? server_id : INADDR_BROADCAST;
  c->udp->set_peer_addr(reinterpret_cast<sockaddr*>(&to), sizeof to);
  c->udp->sendto(c->message, kBootpMessageSize, 1);
}

void send_discover(DhcpClient* c) {
  c->discover_secs = seconds_since_start(c);
  new_message(c, c->discover_secs, random_u32());
  DhcpOptionWriter w(c->message);
  w.add_byte(53, kDhcpDiscover);
  if (bootp_address()) {
    uint8_t list[1 + sizeof kDiscoverList] = {50};
    memcpy(list + 1, kDiscoverList, sizeof kDiscoverList);
    w.add(55, list, sizeof list);
  } else {
    w.add(55, kDiscoverList, sizeof kDiscoverList);
  }
  add_identity(w, bootp_address());
  w.finish();
  send_raw(c, kDhcpBroadcast);
}

// A REQUEST: choice 1 asks for the offered address (answering an OFFER),
// otherwise for the leased one, or at a restart for the address stored
// from the last lease. While renewing or rebinding the address goes in
// ciaddr and neither option 50 nor 54 is sent (RFC 2131). The answer to
// an OFFER carries the xid and secs of the DISCOVER: it belongs to that
// exchange, so that servers match it and relays pass both to the same
// server. A renewal keeps its xid until it is answered or the lease ends,
// so a late answer to an earlier REQUEST of it still counts.
void send_request(DhcpClient* c, int mode, int choice) {
  bool same_exchange = choice == 1 || c->state == DHCP_RENEWING || c->state == DHCP_REBINDING;
  new_message(c, choice == 1 ? c->discover_secs : seconds_since_start(c), same_exchange ? c->xid : random_u32());
  bool extending = c->state == DHCP_BOUND || c->state == DHCP_RENEWING || c->state == DHCP_REBINDING;
  bool rebooting = choice != 1 && c->state == DHCP_INIT_REBOOT && bootp_address();
  uint32_t wanted = rebooting ? bootp_address() : offered;
  DhcpOptionWriter w(c->message);
  w.add_byte(53, kDhcpRequest);
  w.add(55, kRequestList, sizeof kRequestList);
  if (choice == 1 && server_id) w.add_address(54, server_id);
  if (extending) memcpy(c->message + kBootpCiaddr, &wanted, 4);
  add_identity(w, extending ? 0 : wanted);
  w.finish();
  if (mode == kDhcpBroadcast) {
    send_raw(c, mode);
  } else {
    send_udp(c, mode);
  }
}

// ciaddr, secs and flags 0 (no reply comes), the declined address in
// option 50, the server and the client identifier, and nothing else (RFC
// 2131). It goes to the broadcast address all the same.
void send_decline(DhcpClient* c) {
  new_message(c, 0, random_u32());
  DhcpOptionWriter w(c->message);
  w.add_byte(53, kDhcpDecline);
  if (server_id) w.add_address(54, server_id);
  w.add_address(50, offered);
  add_client_id(w);
  w.finish();
  send_raw(c, kDhcpUnicast);
}

void send_bootp_request(DhcpClient* c) {
  new_message(c, seconds_since_start(c), random_u32());
  DhcpOptionWriter w(c->message);
  w.finish();
  send_raw(c, kDhcpBroadcast);
}

// The pause after the n-th DISCOVER of an attempt: doubled each time up to
// its cap, with a random second added or taken away.
Ticks discover_backoff(int n) {
  Ticks base = kDhcpFirstRetransmit;
  for (int i = 1; i < n && base < kDhcpLastRetransmit; ++i) base *= 2;
  if (base > kDhcpLastRetransmit) base = kDhcpLastRetransmit;
  return base - kDhcpRetransmitJitter + static_cast<Ticks>(random_u32() % (2 * kDhcpRetransmitJitter + 1));
}

// A link change sends a bound client back to discovery with its address
// still in use; the lease it holds ends all the same when no server
// answers any more. The waits of discovery end with it.
Ticks within_lease(const DhcpClient* c, Ticks wait) {
  if (c->lease_end == 0) return wait;
  return std::max<Ticks>(1, std::min(wait, c->lease_end - ticks_now()));
}

bool lease_ran_out(const DhcpClient* c) { return c->lease_end != 0 && ticks_now() >= c->lease_end; }

// A DISCOVER goes no sooner than the back-off after the one before it,
// however that one's exchange ended (no OFFER, a NAK, a REQUEST left
// unanswered), so a server that never completes one is not asked in a loop.
// The first of an attempt goes at once.
int step_init(DhcpClient* c) {
  Ticks left = c->next_discover - ticks_now();
  if (c->discovers > 0 && left > 0) {
    bool link = task_wait(EV_LINK_CHANGE, within_lease(c, left)) & EV_LINK_CHANGE;
    if (!link && ticks_now() < c->next_discover) return DHCP_INIT;  // the lease ended first
  }
  if (!param_values.ip_dhcp) return DHCP_GIVE_UP;
  if (c->discovers == 0) c->start = ticks_now();
  send_discover(c);
  c->next_discover = ticks_now() + discover_backoff(++c->discovers);
  return DHCP_SELECTING;
}

// A lease ends the attempt: the next one starts with a quick DISCOVER.
int bound(DhcpClient* c) {
  c->discovers = 0;
  return DHCP_BOUND;
}

// Read a reply into the client: the lease's times and addresses, and the
// settings it feeds.
void read_reply(DhcpClient* c, const IoBuffer& reply) {
  dhcp_read_lease(reply.cursor, reply.length, &c->lease);
  server_id = c->lease.server;
  if (c->lease.offered) offered = c->lease.offered;
  dhcp_store_options(c->lease);
}

// After a DECLINE the client starts over without an address of its own
// (INIT): the remembered lease is forgotten, live and stored, so that
// neither the DISCOVERs that follow nor the next start ask for it again.
void forget_last_lease() {
  params_set("ip_bootp_addr", "0.0.0.0", 0);
  memset(param_values.ip_bootp_addr.b, 0, sizeof param_values.ip_bootp_addr.b);
}

// Somebody answers for the offered address: it is in use.
bool address_taken() {
  task_set_ptype(kPtypeAddressCheck, 1);
  uint32_t target = offered;
  return arp_resolve(&target, kDhcpAddressCheck, 1) != nullptr;
}

// An ACK's lease is taken when no other host answers for its address,
// whether it was offered or is the one of the last lease asked for again;
// an address in use is declined (RFC 2131 3.1, 3.2).
int take_ack(DhcpClient* c, const IoBuffer& reply) {
  read_reply(c, reply);
  if (address_taken()) {
    printf("DHCP: %s is in use, declined\n", ipv4_text(&offered, 0));
    send_decline(c);
    forget_last_lease();
    // A server that offers the same address again is not asked at once
    // (RFC 2131 3.1), so the two do not loop every two seconds.
    task_wait(EV_LINK_CHANGE, kDhcpDeclineWait);
    return DHCP_INIT;
  }
  if (dhcp_or_bootp_on()) dhcp_apply_lease(c, kSetByDhcp);
  return bound(c);
}

// The reply's message type, -1 when none came (kDhcpLinkChanged as
// dhcp_receive gives it).
int await_reply(DhcpClient* c, IoBuffer* reply, Ticks timeout, bool stop_on_link = false) {
  int n = dhcp_receive(c, reply, timeout, stop_on_link);
  if (n == kDhcpLinkChanged) return n;
  if (n <= 0) return -1;
  return dhcp_message_type(reply->cursor, reply->length);
}

// A link that went down or came back may lead to another network: an
// answer of the old one is not waited for. The last lease is asked for
// anew at once, there.
int step_rebooting(DhcpClient* c, IoBuffer* reply) {
  int type = await_reply(c, reply, kDhcpReplyTimeout, true);
  if (type == kDhcpLinkChanged) return DHCP_INIT_REBOOT;
  if (type == kDhcpAck) return take_ack(c, *reply);
  if (type == -1 || type == kDhcpNak) {
    dhcp_lease_lost(c, kSetByDhcp);
    return DHCP_INIT;
  }
  return c->state;
}

// After a link change the offers and answers of the old link are not
// waited for: a new attempt starts at once with the shortest pause.
int discover_anew(DhcpClient* c) {
  c->discovers = 0;
  return DHCP_INIT;
}

int step_selecting(DhcpClient* c, IoBuffer* reply) {
  Ticks left = c->next_discover - ticks_now();
  int type = await_reply(c, reply, within_lease(c, left > 0 ? left : 1), true);
  if (type == kDhcpLinkChanged) return discover_anew(c);
  if (type == -1) return DHCP_GIVE_UP;
  if (type != kDhcpOffer) return c->state;
  read_reply(c, *reply);
  send_request(c, kDhcpBroadcast, 1);
  c->next_request = ticks_now() + kDhcpReplyTimeout;
  return DHCP_REQUESTING;
}

// The REQUEST named the server whose offer was taken (option 54); any other
// was told so and has no say on it. One that answers all the same (a NAK
// of an address it does not know, an ACK of its own) is not heeded.
bool from_chosen_server(const IoBuffer& reply) {
  DhcpLease l;
  dhcp_read_lease(reply.cursor, reply.length, &l);
  return server_id == 0 || l.server == 0 || l.server == server_id;
}

// The REQUEST shares the DISCOVER's xid: further OFFERs to it do not
// stretch the wait for its answer.
int step_requesting(DhcpClient* c, IoBuffer* reply) {
  Ticks left = c->next_request - ticks_now();
  int type = left > 0 ? await_reply(c, reply, left, true) : -1;
  if (type == kDhcpLinkChanged) return discover_anew(c);
  if ((type == kDhcpNak || type == kDhcpAck) && !from_chosen_server(*reply)) return c->state;
  if (type == -1 || type == kDhcpNak) return DHCP_INIT;
  if (type != kDhcpAck) return c->state;
  return take_ack(c, *reply);
}

// The tick at which renewing (at T2) or rebinding (at the lease's end)
// runs out, counted from T1.
Ticks lease_tick(const DhcpClient* c, uint32_t seconds) {
  return c->start + seconds_to_ticks(seconds - c->lease.t1);
}

// A REQUEST for the leased address; the next goes after half the time left
// until end, at least a minute later, and not after end.
void send_renewal(DhcpClient* c, int mode, Ticks end) {
  send_request(c, mode, 2);
  Ticks left = end - ticks_now();
  c->next_request = ticks_now() + std::min(left, std::max(left / 2, kDhcpMinRequestRetransmit));
}

// The reply to the pending REQUEST, or -1 at its retransmission time;
// kDhcpLinkChanged when the link changes, which ends the lease's use as
// while bound: the server that gave it may be on another network now.
int await_renewal(DhcpClient* c, IoBuffer* reply) {
  Ticks left = c->next_request - ticks_now();
  return await_reply(c, reply, left > 0 ? left : 1, true);
}

// Only an infinite lease waits for a link change alone: one so short that
// its T1 is 0 seconds renews at once.
int step_bound(DhcpClient* c) {
  bool infinite = c->lease.lease == 0;
  Ticks t1 = infinite ? 0 : std::max<Ticks>(1, seconds_to_ticks(c->lease.t1));
  if (task_wait(EV_LINK_CHANGE, t1) & EV_LINK_CHANGE) return DHCP_INIT;
  if (infinite) return c->state;
  c->start = ticks_now();
  send_renewal(c, kDhcpUnicast, lease_tick(c, c->lease.t2));
  return DHCP_RENEWING;
}

int step_renewing(DhcpClient* c, IoBuffer* reply) {
  int type = await_renewal(c, reply);
  if (type == kDhcpLinkChanged) return DHCP_INIT;
  if (type == -1) {
    Ticks t2 = lease_tick(c, c->lease.t2);
    if (t2 > ticks_now()) {
      send_renewal(c, kDhcpUnicast, t2);
      return c->state;
    }
    send_renewal(c, kDhcpBroadcast, lease_tick(c, c->lease.lease));
    return DHCP_REBINDING;
  }
  if (own_address() != offered) return DHCP_GIVE_UP;
  if (type == kDhcpAck) {
    read_reply(c, *reply);
    dhcp_apply_lease(c, kSetByDhcp);
    return DHCP_BOUND;
  }
  if (type == kDhcpNak) {
    dhcp_lease_lost(c, kSetByDhcp);
    return DHCP_INIT;
  }
  return c->state;
}

int step_rebinding(DhcpClient* c, IoBuffer* reply) {
  int type = await_renewal(c, reply);
  if (type == kDhcpLinkChanged) return DHCP_INIT;
  Ticks end = lease_tick(c, c->lease.lease);
  if (type == -1 && end > ticks_now()) {
    send_renewal(c, kDhcpBroadcast, end);
    return c->state;
  }
  if (type == kDhcpAck) {
    read_reply(c, *reply);
    dhcp_apply_lease(c, kSetByDhcp);
    return DHCP_BOUND;
  }
  // Only a NAK or the lease's end take the address; another answer (a
  // BOOTP server's reply to the broadcast) is no word on this lease.
  if (type != -1 && type != kDhcpNak) return c->state;
  dhcp_lease_lost(c, kSetByDhcp);
  return DHCP_INIT;
}

// One BOOTP exchange: true when a BOOTP reply gave the address.
bool bootp_round(DhcpClient* c) {
  task_set_ptype(kPtypeBootp, kDhcpPtypeKey);
  send_bootp_request(c);
  IoBuffer reply;
  int type = await_reply(c, &reply, kDhcpReplyTimeout);
  if (type == 0) {
    read_reply(c, reply);
    dhcp_apply_lease(c, kSetByBootp);
  } else {
    dhcp_lease_lost(c, kSetByBootp);
  }
  reply.release();
  return type == 0;
}

}  // namespace

void dhcp_step(DhcpClient* c) {
  task_set_ptype(kPtypeDhcp, kDhcpPtypeKey);
  if (lease_ran_out(c)) {
    dhcp_lease_lost(c, kSetByDhcp);
    c->state = DHCP_INIT;
    return;
  }
  IoBuffer reply;
  int next = c->state;
  switch (c->state) {
    case DHCP_INIT_REBOOT:
      c->start = ticks_now();
      send_request(c, kDhcpBroadcast, 2);
      next = DHCP_REBOOTING;
      break;
    case DHCP_REBOOTING: next = step_rebooting(c, &reply); break;
    case DHCP_INIT: next = step_init(c); break;
    case DHCP_SELECTING: next = step_selecting(c, &reply); break;
    case DHCP_REQUESTING: next = step_requesting(c, &reply); break;
    case DHCP_BOUND: next = step_bound(c); break;
    case DHCP_RENEWING: next = step_renewing(c, &reply); break;
    case DHCP_REBINDING: next = step_rebinding(c, &reply); break;
    default: next = DHCP_GIVE_UP; break;
  }
  reply.release();
  c->state = next;
}

int dhcp_receive(DhcpClient* c, IoBuffer* out, Ticks timeout, bool stop_on_link) {
  Ticks deadline = ticks_now() + timeout;
  for (Ticks left = timeout; left > 0; left = deadline - ticks_now()) {
    out->release();
    *out = IoBuffer{};
    if (raw_open) {
      if (!task_get_packet(out)) {
        if ((task_wait(EV_PACKET | EV_LINK_CHANGE, left) & EV_LINK_CHANGE) && stop_on_link) return kDhcpLinkChanged;
        continue;
      }
    } else if (reopen_udp(c) == 0) {
      uint32_t link = stop_on_link ? EV_LINK_CHANGE : 0;
      if (c->udp->recvfrom(out, left, stop_on_link ? &link : nullptr) <= 0) {
        if (link) return kDhcpLinkChanged;
        continue;
      }
    } else {
      task_wait(EV_LINK_CHANGE | EV_PACKET, left);
      return -1;
    }
    if (dhcp_reply_matches(out->cursor, out->length, c->xid, product_params.ethaddr0)) return out->length;
  }
  out->release();
  *out = IoBuffer{};
  return -1;
}

void dhcp_store_options(const DhcpLease& l) {
  char text[kIpv4TextSize + 8];
  if (l.has_time_offset && param_values.sntp_tzone == 0) {
    snprintf(text, sizeof text, "%d", l.time_offset / kSecondsPerHour);
    params_set("sntp_tzone", text, 0);
  }
  if (l.dns_count > 0) params_set("dns_primary", ipv4_text(&l.dns[0], 0), 0);
  if (l.dns_count > 1) params_set("dns_secondary", ipv4_text(&l.dns[1], 0), 0);
  if (l.host_name[0]) params_set("sys_name", l.host_name, 0);
  if (l.domain[0]) params_set("dns_domain", l.domain, 0);
  const char* ntp = param_values.sntp_server.name;
  if (l.ntp && (!ntp || !ntp[0])) params_set("sntp_server", ipv4_text(&l.ntp, 0), 0);
  const char* smtp = param_values.nf_smtp_srv.name;
  if (l.smtp && (!smtp || !smtp[0])) params_set("nf_smtp_srv", ipv4_text(&l.smtp, 0), 0);
}

void dhcp_apply_lease(DhcpClient* c, int set_by) {
  if (offered != own_address()) {
    printf("DHCP: %s %s, lease %u s\n", set_by == kSetByBootp ? "BOOTP address" : "lease of", ipv4_text(&offered, 0),
           c->lease.lease);
    ip_setaddr(offered, 0, set_by);
    arp_announce_start();
    params_set("ip_bootp_addr", ipv4_text(&offered, 0), 0);
    task_broadcast(EV_ADDRESS_APPLIED);
  }
  // The resolver asks the leased servers at once, not from the next start.
  if (c->lease.dns_count > 0) memcpy(param_values.dns_primary.b, &c->lease.dns[0], 4);
  if (c->lease.dns_count > 1) memcpy(param_values.dns_secondary.b, &c->lease.dns[1], 4);
  if (c->lease.mask) ip_setmask(c->lease.mask, 0);
  if (c->lease.router) ip_setgate(c->lease.router, 0);
  // The origin is stored with the lease (ip_bootp_addr); the address itself
  // stays live only, so a configured one is kept for the next start.
  char code[8];
  snprintf(code, sizeof code, "%d", set_by);
  params_set("ip_set_by", code, 1);
  c->lease_end = c->lease.lease ? ticks_now() + int64_t{c->lease.lease} * kTicksPerSecond : 0;
  raw_close();
}

// The address given up goes to the link-local selection, which probes its
// candidates before taking one; so does a device still without an address.
// Nothing is stored: the configured address and the lease stay as they are.
void dhcp_lease_lost(DhcpClient* c, int set_by) {
  if (set_by == kSetByDhcp) c->lease_end = 0;  // a failed BOOTP round ends no lease
  uint32_t lost = own_address();
  if (is_linklocal(lost)) {
    raw_open = true;
    return;
  }
  if (lost != 0) {
    if (param_values.ip_set_by != set_by) return;  // set by other means: kept
    printf("DHCP: lease of %s lost, falling back to a link-local address\n", ipv4_text(&lost, 0));
    ip_setaddr(0, 0, set_by);
  }
  linklocal_start();  // ends at once while a choice runs
  raw_open = true;
}

void dhcp_client_run(DhcpClient* c) {
  c->state = bootp_address() ? DHCP_INIT_REBOOT : DHCP_INIT;
  raw_open = true;
  if (own_address() != 0) {
    c->interface_address = own_address();
    c->udp = udp_socket_open();
    if (!c->udp) return;
  }
  for (;;) {
    if (param_values.ip_dhcp) {
      while (c->state != DHCP_GIVE_UP && param_values.ip_dhcp) dhcp_step(c);
      c->state = DHCP_INIT;
      if (!param_values.ip_bootp) continue;
    }
    if (!dhcp_or_bootp_on()) return;
    if (param_values.ip_bootp && bootp_round(c)) return;
  }
}

void bootp_task(intptr_t, intptr_t) {
  auto* c = new (std::nothrow) DhcpClient;
  if (c) {
    client_task = task_self();
    c->start = ticks_now();
    dhcp_client_run(c);
    raw_close();
    socket_free(c->udp);
    delete c;
    client_task = -1;
  }
  task_exit();
}

void dhcp_start() {
  udp_set_bootp_handler(bootp_frame_input);
  if (dhcp_or_bootp_on()) task_create(bootp_task, kBootpStackUnits, 0, 0, "bootp");
}
