// The shared write queue of the parallel and serial port classes.
#include "print/port_queue.h"

#include "core/events.h"
#include "core/kernel.h"
#include "print/lp.h"
#include "print/peripheral.h"

void PortQueue::finish_front(int port, int lock_owner) {
  front()->release();
  pop();
  int owner = lp_session_owner(port);
  if (owner >= 0) task_post(owner, EV_PORT_DONE | EV_PORT_OWN_DONE);
  if (lock_owner >= 0 && lock_owner != owner) task_post(lock_owner, EV_PORT_DONE | EV_PORT_OWN_DONE);
}

void PortQueue::drop() {
  while (IoBuffer* b = front()) {
    b->release();
    pop();
  }
}

void PortQueue::flush(Ticks limit, WriteTurn turn, void* device) {
  Ticks deadline = ticks_now() + (limit > 0 ? limit : kPortStallLimit);
  while (count() > 0) {
    turn(device);
    Ticks left = deadline - ticks_now();
    if (count() == 0 || task_self() < 0 || left <= 0) return;
    if (task_wait(EV_PORT_DONE | EV_ABORT, left) & EV_ABORT) {
      drop();
      return;
    }
  }
}
