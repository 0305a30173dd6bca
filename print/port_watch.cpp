// A port descriptor in the poller.
#include "print/port_watch.h"

namespace {

// The port's poll runs in the same loop turn and looks at the flag.
void port_woken(int, int, void* watch) { *static_cast<bool*>(watch) = true; }

}  // namespace

PortWatch::PortWatch() {
  socket_.callback = port_woken;
  socket_.callback_data = &woken_;
}

PortWatch::PortWatch(SocketCallback handler, void* data) {
  socket_.callback = handler;
  socket_.callback_data = data;
}

PortWatch::~PortWatch() { stop(); }

void PortWatch::watch(int fd, bool readable, bool writable) {
  stop();
  if (fd < 0) return;
  socket_.fd = fd;
  socket_manager.link(&socket_);
  want(readable, writable);
}

void PortWatch::want(bool readable, bool writable) {
  if (socket_.fd < 0) return;
  if (readable != readable_) {
    if (readable) socket_manager.set_readfds(socket_.fd);
    else socket_manager.clr_readfds(socket_.fd);
  }
  if (writable != writable_) {
    if (writable) socket_manager.set_writefds(socket_.fd);
    else socket_manager.clr_writefds(socket_.fd);
  }
  readable_ = readable;
  writable_ = writable;
}

bool PortWatch::take_woken() {
  bool woken = woken_ || socket_.fd < 0;
  woken_ = false;
  return woken;
}

void PortWatch::stop() {
  if (socket_.fd < 0) return;
  want(false, false);
  socket_manager.unlink(&socket_);
  socket_.fd = -1;  // the port closes its own descriptor
}
