// Interface bring-up, the raw packet socket and the main loop's network step.
//
// The bring-up here is the short form the network core needs to run: raw
// socket, interface flags, hardware address, then waiting until the kernel
// reports an IPv4 address on the interface. The address set-up (static
// settings, DHCP, link-local) replaces the waiting with its own choice and
// calls net_set_up itself.
#include "net/if.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "net/frame.h"
#include "net/socket.h"
#include "net/utils.h"
#include "platform/board.h"

namespace {

constexpr int kActivityPulse = 1;
constexpr int kMsPerTick = 1000 / kTicksPerSecond;

struct NetState {
  const char* active_if = kWiredIfDefault;
  int raw_fd = -1;
  int if_index = 0;
  uint8_t hwaddr[kEthAddrSize] = {};
  bool up = false;
  uint32_t ipv4 = 0;
} net;

// The kernel's IPv4 address of the interface, 0 when it has none (quietly:
// having none yet is the normal case while waiting).
uint32_t kernel_ipv4(int fd, const char* name) {
  struct ifreq req = {};
  snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
  req.ifr_addr.sa_family = AF_INET;
  if (ioctl(fd, SIOCGIFADDR, &req) < 0) return 0;
  return reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
}

int open_raw_socket() {
  int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) {
    perror("socket");
    return -1;
  }
  short flags = 0;
  if (if_get_flags(fd, net.active_if, &flags) < 0) {
    close(fd);
    return -1;
  }
  if (if_set_flags(fd, net.active_if, flags | kIfUpFlags) < 0) {
    perror("SetFlags");
    close(fd);
    return -1;
  }
  return fd;
}

bool bind_raw_socket(int fd) {
  int index = if_get_index(net.active_if);
  sockaddr_ll ll = {};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ETH_P_ALL);
  ll.sll_ifindex = index;
  if (bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0) {
    perror("bind");
    return false;
  }
  struct ifreq req = {};
  snprintf(req.ifr_name, sizeof req.ifr_name, "%s", net.active_if);
  if (ioctl(fd, SIOCGIFHWADDR, &req) < 0) {
    perror("ioctl");
    return false;
  }
  net_attach_raw(fd, index, reinterpret_cast<const uint8_t*>(req.ifr_hwaddr.sa_data));
  return true;
}

void net_init_task(intptr_t, intptr_t) {
  net_init();
  task_exit();
}

// Nothing to run and every frame buffer back: sleep until the raw socket or
// a registered descriptor is ready, the next timer is due, or at most
// kIdleWaitMs. Frames need not keep the loop awake for a while after them,
// since the wait itself watches every descriptor.
bool loop_is_idle() { return !task_any_ready() && frame_pool_idle(); }

int idle_timeout_ms() {
  Node* head = timer_list();
  if (head->empty()) return kIdleWaitMs;
  Ticks due = static_cast<TimerNode*>(head->next->data)->expiry - ticks_now();
  if (due <= 0) return 1;  // runs at the next turn; never spin meanwhile
  return due * kMsPerTick < kIdleWaitMs ? static_cast<int>(due * kMsPerTick) : kIdleWaitMs;
}

}  // namespace

void net_init() {
  if (task_self() < 0) {
    task_create(net_init_task, kNetInitStack, 0, 0, "net_init_task");
    return;
  }
  frame_pool_init();
  frame_tx_reset();
  frame_set_handler(frame_input);
  int fd = open_raw_socket();
  if (fd < 0) return;
  printf("Active Interface %s\n", net.active_if);
  if (!bind_raw_socket(fd)) {
    close(fd);
    return;
  }
  uint32_t addr;
  while ((addr = kernel_ipv4(fd, net.active_if)) == 0) task_wait(0, kAddrPollTicks);
  net_set_up(addr);
}

void net_poll() {
  if (loop_is_idle()) {
    socket_manager.wait_idle(net.raw_fd, idle_timeout_ms());
  }
  if (net.raw_fd >= 0) frame_receive(net.raw_fd, net.if_index);
  socket_manager.poll();
  if (!net.up) return;
  frame_dispatch();
  frame_tx_run();
}

bool net_is_up() { return net.up; }

const char* net_active_if() { return net.active_if; }

int net_raw_socket() { return net.raw_fd; }

int net_if_index() { return net.if_index; }

const uint8_t* net_hwaddr() { return net.hwaddr; }

uint32_t net_ipv4_addr() { return net.ipv4; }

void net_attach_raw(int raw_fd, int if_index, const uint8_t* hwaddr) {
  net.raw_fd = raw_fd;
  net.if_index = if_index;
  memcpy(net.hwaddr, hwaddr, kEthAddrSize);
}

void net_set_up(uint32_t ipv4_addr) {
  net.ipv4 = ipv4_addr;
  net.up = true;
}

// One pulse a tick is all an LED can show; more would only cost requests.
void net_activity_led() {
  static Ticks last_pulse = -1;
  if (!board_is_open() || ticks_now() == last_pulse) return;
  last_pulse = ticks_now();
  int pulse = kActivityPulse;
  board_request(kBoardActivity, &pulse);
}
