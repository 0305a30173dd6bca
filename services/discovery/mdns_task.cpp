// Task "Bonjour" and the responder's sending socket.
#include "services/discovery/mdns_task.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/html.h"
#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/textbuf.h"
#include "core/ui_text_ids.h"
#include "net/if.h"
#include "net/socket.h"
#include "net/utils.h"
#include "print/port.h"
#include "services/discovery/linklocal.h"
#include "services/discovery/mdns.h"

namespace {

constexpr int kUnicastTtl = 64;
constexpr int kMulticastTtl = 255;
constexpr int kNameColumn = 12;
constexpr int kStatusWidths[] = {160, 0};
constexpr uint32_t kNamesChanged = EV_MAILBOX;  // wakes the task to probe new names

MdnsResponder* responder;
Socket* mdns_socket;
int started_task = -1;

// Unicast answers leave with TTL 64, multicast ones with 255, on the
// active interface, not looped back.
void set_send_options(int fd) {
  int unicast = kUnicastTtl, multicast = kMulticastTtl, off = 0;
  ip_mreqn via = {};
  via.imr_ifindex = if_get_index(net_active_if());
  setsockopt(fd, IPPROTO_IP, IP_TTL, &unicast, sizeof unicast);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &multicast, sizeof multicast);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
}

// A short-lived socket on port 5353, for a goodbye while no task runs.
int open_send_socket() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(kMdnsPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  set_send_options(fd);
  return fd;
}

// Through the receiving socket while it is open: a second socket bound to
// port 5353 would take queries meant for it while it exists. An answer to
// an mDNS querier leaves with TTL 255 by unicast too, as its receiver
// checks; a plain resolver's with 64.
void transmit(const uint8_t* message, int length, const MdnsPeer* to) {
  int fd = mdns_socket ? mdns_socket->fd : open_send_socket();
  if (fd < 0) return;
  if (to) {
    int ttl = to->port == kMdnsPort ? kMulticastTtl : kUnicastTtl;
    setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  }
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(to ? to->address : kMdnsGroup);
  peer.sin_port = htons(to ? to->port : kMdnsPort);
  sendto(fd, message, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  if (!mdns_socket) close(fd);
}

[[noreturn]] void end_task() {
  socket_free(mdns_socket);
  mdns_socket = nullptr;
  if (started_task == task_self()) started_task = -1;
  task_exit();
}

void handle(const IoBuffer& datagram) {
  const auto* from = reinterpret_cast<const sockaddr_in*>(&mdns_socket->remote);
  if (from->sin_family != AF_INET) return;
  MdnsInput in = responder->input(datagram.base, datagram.length, ntohl(from->sin_addr.s_addr), ntohs(from->sin_port));
  if (!in.conflict && in.legacy && !in.hold) responder->send(kMdnsSendLegacy, &in.peer);
  if (!in.conflict && in.direct) responder->send(kMdnsSendDirect, &in.peer);
  if (!in.hold) responder->answer_step();
}

bool open_responder() {
  if (!responder) responder = new (std::nothrow) MdnsResponder;
  if (!responder) return false;
  responder->reset();
  responder->transmit = transmit;
  responder->conflicts = responder->stored_conflict_count();
  for (int i = 0; i < kMdnsNamesWaits && !responder->make_names(kPortCount); ++i) task_wait(0, kMdnsNamesWait);
  socket_free(mdns_socket);
  uint32_t group = htonl(kMdnsGroup);
  mdns_socket = multicast_socket_create(&group, nullptr, kMdnsPort, kBonjourTaskName);
  if (mdns_socket) {
    set_send_options(mdns_socket->fd);
    return true;
  }
  delete responder;
  responder = nullptr;
  return false;
}

}  // namespace

Ticks mdns_receive_timeout(const MdnsResponder& r) {
  Ticks wake = r.due;
  if (r.announce_again != 0 && (wake == 0 || r.announce_again < wake)) wake = r.announce_again;
  if (wake != 0) return std::max<Ticks>(wake - ticks_now(), 1);
  return r.probe_state < kMdnsRunning && r.probe_passes <= kMdnsProbePassesMax ? kMdnsPollTicks : 0;
}

int bonjour_start() {
  if (started_task >= 0 && task_find(kBonjourTaskName) >= 0) return started_task;
  started_task = task_create(bonjour_task, kBonjourStack, 0, 0, kBonjourTaskName);
  return started_task;
}

namespace {

// Settings that feed the records (host name, description, stored names,
// raw ports, the address) change without a restart. The names held are
// checked against them after each change; names still being probed are
// checked once they are held.
void follow_settings(uint32_t* seen) {
  if (responder->probe_state != kMdnsRunning || params_changes() == *seen) return;
  *seen = params_changes();
  responder->names_changed(kPortCount);
}

}  // namespace

void bonjour_task(intptr_t, intptr_t) {
  if (task_self() != started_task || !open_responder()) end_task();
  IoBuffer datagram;
  uint32_t seen = params_changes() - 1;  // held names are checked once at first
  for (;;) {
    responder->probe_step();
    follow_settings(&seen);
    uint32_t extra = EV_LINK_CHANGE | kNamesChanged | EV_SETTINGS_CHANGED;
    int n = mdns_socket->recvfrom(&datagram, mdns_receive_timeout(*responder), &extra);
    if (n == kSockTimedOut) {
      if (responder->due != 0) responder->answer_step();
      continue;
    }
    if (n == 0 && (extra & (kNamesChanged | EV_SETTINGS_CHANGED)) && !(extra & EV_LINK_CHANGE)) continue;
    if (n == 0) {
      linklocal_start();  // a new link may need a new address; it starts a new responder
      end_task();
    }
    if (n < 0) end_task();
    handle(datagram);
    datagram.release();
  }
}

void bonjour_names_changed(int port) {
  if (!responder) return;
  responder->names_changed(port);
  if (started_task >= 0) task_post(started_task, kNamesChanged);
}

void bonjour_goodbye() {
  if (param_values.bonjour && responder) responder->goodbye();
}

MdnsResponder* mdns_responder() { return responder; }

int bonjour_status(char* out, size_t size, int mode) {
  if (mode == 1) return 0;
  TextBuf t(out, size);
  bool active = param_values.bonjour && responder;
  int ports = responder ? responder->port_count : 0;
  if (mode == 2) {
    t.puts("<BR>\n");
    if (!responder) {
      t.printf("<HR> %s", ui_text(kTextNotActive));
    } else {
      t.puts("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
      html_table_head(t, kStatusWidths);
      for (int k = 0; k < ports; ++k) {
        t.printf("<TR><TD>%s %s<TD> \"", ui_text(kTextBonjourName), ports > 1 ? port_name(k) : "");
        page_put_html(t, responder->names[k]);
        t.puts("\"\n");
      }
      t.puts("</tbody></TABLE>\n");
    }
    t.puts("<HR>");
    return static_cast<int>(t.length());
  }
  t.puts("Bonjour\n");
  if (!active) t.puts("  not active\n");
  for (int k = 0; active && k < ports; ++k) {
    const char* port = ports > 1 ? port_name(k) : "";
    int pad = kNameColumn - static_cast<int>(strlen(port));
    t.printf("  Bonjour name %s%*c:%*c%s\n", port, pad > 1 ? pad : 1, ' ', 5, ' ', responder->names[k]);
  }
  t.puts("\n\n");
  return static_cast<int>(t.length());
}
