// Interface bring-up, the raw packet socket and the main loop's network step.
#include "net/if.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/if.h>  // the system header; this file's own is "net/if.h"
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/boards.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/start_options.h"
#include "core/wake.h"
#include "net/address.h"
#include "net/frame.h"
#include "net/ipv4.h"
#include "net/link.h"
#include "net/socket.h"
#include "net/utils.h"
#include "net/wlan.h"
#include "platform/board.h"

namespace {

constexpr int kWlanModeUnknown = 2;

struct NetState {
  const char* active_if = nullptr;  // null until bring-up chose one
  int wlan_mode = kWlanModeUnknown;
  int raw_fd = -1;
  int if_index = 0;
  uint8_t hwaddr[kEthAddrSize] = {};
  bool up = false;
  bool brought_up = false;
} net;

void net_init_task(intptr_t, intptr_t) {
  net_init();
  task_exit();
}

// Poll the flags of the interface every 100 ticks until one of `wanted` is
// set, or (limit > 0) more than limit ticks have passed: false when the
// flags cannot be read.
bool wait_for_flags(int fd, const char* name, short wanted, Ticks limit) {
  Ticks start = ticks_now();
  for (;;) {
    short flags = 0;
    if (if_get_flags(fd, name, &flags) < 0) return false;
    if (flags & wanted) return true;
    if (limit > 0 && ticks_now() - start > limit) return true;
    task_wait(0, kFlagPollTicks);
  }
}

// Decide between the wired and a WLAN interface; the WLAN one takes the
// wired flags when it becomes active.
void choose_interface(int fd, short wired_flags) {
  bool present = net_if_hooks.wlan_present && net_if_hooks.wlan_present(net_wlan_if());
  uint16_t status = 0;
  if (present) {
    status = link_state.mii_read(kMiiStatus);
    printf("WLAN Interface detected, link %x\n", (status & kMiiLinkStatus) ? 1 : 0);
    wlan_read_usb_ids();
  }
  net.wlan_mode = net_wlan_choose(present, status);
  if (net.wlan_mode != 1) return;
  net.active_if = net_wlan_if();
  if_set_flags(fd, net.active_if, static_cast<short>(wired_flags | IFF_BROADCAST | IFF_MULTICAST));
}

bool bind_raw_socket(int fd) {
  int index = if_get_index(net_active_if());
  sockaddr_ll ll = {};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ETH_P_ALL);
  ll.sll_ifindex = index;
  if (bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0) {
    perror("bind");
    return false;
  }
  net.if_index = index;
  return true;
}

// The supplicant: for a WLAN interface, or for wired 802.1X.
void start_supplicant() {
  constexpr int kEapFirstMethod = 3;
  if (net.wlan_mode != 0) wlan_start(net_wlan_if(), net.wlan_mode);
  else if (param_values.eap_auth_type >= kEapFirstMethod) wlan_start(net_wired_if(), 0);
}

bool read_hwaddr(int fd) {
  ifreq req = {};
  snprintf(req.ifr_name, sizeof req.ifr_name, "%s", net_active_if());
  if (ioctl(fd, SIOCGIFHWADDR, &req) < 0) {
    perror("ioctl");
    return false;
  }
  net_attach_raw(fd, net.if_index, reinterpret_cast<const uint8_t*>(req.ifr_hwaddr.sa_data));
  return true;
}

// Every step up to the address set-up; false when one failed (reported).
bool bring_interface_up(int fd) {
  const char* wired = net_wired_if();
  short flags = 0;
  if (if_get_flags(fd, wired, &flags) < 0) return false;
  flags = static_cast<short>(flags | kIfUpFlags);
  if (if_set_flags(fd, wired, flags) < 0) {
    perror("SetFlags");
    return false;
  }
  if (!wait_for_flags(fd, wired, IFF_UP, 0)) return false;
  task_wait(0, kLinkSettleTicks);
  link_state.reset(wired);
  choose_interface(fd, flags);
  printf("Active Interface %s\n", net_active_if());
  params_show_wlan();
  if (!bind_raw_socket(fd)) return false;
  start_supplicant();
  if (!read_hwaddr(fd)) return false;
  frame_hooks.ipv4_input = ip_input;
  net_link_leds(link_state.is_up(true), net_addressed());
  // No carrier in time: the address set-up starts all the same.
  return wait_for_flags(fd, net_active_if(), IFF_RUNNING, kCarrierWaitTicks);
}

void bring_up() {
  frame_pool_init();
  frame_tx_reset();
  frame_hooks.input = frame_input;
  int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) {
    perror("socket");
    return;
  }
  if (!frame_attach_input_filter(fd)) perror("SO_ATTACH_FILTER");
  if (!bring_interface_up(fd)) {
    socket_manager.fd_forget(fd);
    close(fd);
    net.raw_fd = -1;
    return;
  }
  if (param_values.ipv6) ipv6_init();
  net_start();
  net.up = true;
  task_create(NetPlugger, kNetPluggerStack, 0, 0, "NetPlugger");
}

}  // namespace

NetIfHooks net_if_hooks;

void net_bringup_start() { task_create(net_init_task, kNetInitStack, 0, 0, "net_init_task"); }

void net_init() {
  if (task_self() < 0) {
    net_bringup_start();
    return;
  }
  if (net.brought_up) return;
  net.brought_up = true;
  bring_up();
}

void net_poll(int idle_wait_ms) {
  const int extra[] = {net.raw_fd, loop_wake_fd()};
  int ready = socket_manager.poll(idle_wait_ms, extra, 2);
  if (ready & 2) loop_wake_drain();
  // The pool may have been full: what is left on the socket is read now.
  if (net.raw_fd >= 0 && ((ready & 1) || !frame_pool_idle())) frame_receive(net.raw_fd, net.if_index);
  if (!net.up) return;
  net_follow_settings();
  frame_dispatch();
  frame_tx_run();
}

void net_stop() {
  ipv6_set_addr(false);
  ipv6_set_route(false);
  if (net.raw_fd < 0) return;
  short flags = 0;
  if (if_get_flags(net.raw_fd, net_active_if(), &flags) < 0) {
    perror("NetStopGetFlags");
  } else if (if_set_flags(net.raw_fd, net_active_if(), static_cast<short>(flags & ~IFF_UP)) < 0) {
    perror("NetStopSetFlags");
  } else {
    net.up = false;
  }
  socket_manager.fd_forget(net.raw_fd);
  close(net.raw_fd);
  net.raw_fd = -1;
}

bool net_is_up() { return net.up; }

const char* net_active_if() { return net.active_if ? net.active_if : net_wired_if(); }

const char* net_wired_if() { return start_options.wired_interface; }

const char* net_wlan_if() { return start_options.wlan_interface; }

int net_wlan_mode() { return net.wlan_mode; }


int net_raw_socket() { return net.raw_fd; }

int net_if_index() { return net.if_index; }

const uint8_t* net_hwaddr() { return net.hwaddr; }

uint32_t net_ipv4_addr() {
  uint32_t a;
  memcpy(&a, param_values.ip_addr.b, sizeof a);
  return a;
}

void net_attach_raw(int raw_fd, int if_index, const uint8_t* hwaddr) {
  socket_manager.fd_forget(raw_fd);
  net.raw_fd = raw_fd;
  net.if_index = if_index;
  memcpy(net.hwaddr, hwaddr, kEthAddrSize);
}

void net_set_up(uint32_t ipv4_addr) {
  memcpy(param_values.ip_addr.b, &ipv4_addr, sizeof ipv4_addr);
  params_changed();
  net.up = true;
}

// One pulse a tick is all an LED can show; more would only cost requests.
void net_activity_led() {
  static Ticks last_pulse = -1;
  if (!board_is_open() || ticks_now() == last_pulse) return;
  last_pulse = ticks_now();
  int pulse = board_facts().activity_pulse;
  board_request(kBoardActivity, &pulse);
}
