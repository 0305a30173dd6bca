// Tests that set addresses, routes or packet filter rules run in a network
// namespace of their own, so they never touch the host's interfaces: its
// only interface is a loopback, brought up here.
#pragma once
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/if.h>

#include "net/utils.h"

// False when no namespace could be made (not root): the test skips.
inline bool enter_own_netns() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  bool up = fd >= 0 && if_set_flags(fd, "lo", IFF_UP) == 0;
  if (fd >= 0) ::close(fd);
  return up;
}

#include <cstring>

#include "core/params.h"

// The device's live address (network order), without marking the network
// up: the services stay closed for the tests that follow in this process.
inline void own_address(uint32_t address) { memcpy(param_values.ip_addr.b, &address, sizeof address); }
