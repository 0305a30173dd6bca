// A printer port's descriptor in the main loop's wait, so the loop sleeps
// while a printer works and wakes when it has something for us. The port's
// own poll (each loop turn) does the work; this only wakes the loop.
#pragma once

#include "net/socket.h"

class PortWatch {
public:
  PortWatch();
  // Run handler(fd, readable, data) from the poller instead of only
  // waking the loop (ports whose descriptors carry requests of their own).
  PortWatch(SocketCallback handler, void* data);
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  // Watch fd (borrowed, never closed here) for the readiness asked.
  void watch(int fd, bool readable, bool writable);
  // Change what is watched on the current descriptor.
  void want(bool readable, bool writable);
  void stop();
  // Whether the loop's wait found the descriptor ready since the last call;
  // true when nothing is watched, so a port without a descriptor polls.
  bool take_woken();

private:
  Socket socket_;
  bool readable_ = false;
  bool writable_ = false;
  bool woken_ = false;
};
