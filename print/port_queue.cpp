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

bool PortQueue::drop() {
  bool any = count() > 0;
  while (IoBuffer* b = front()) {
    b->release();
    pop();
  }
  return any;
}

// A detach drops the queue before it wakes the waiter, so a printer that
// went away ends the wait as surely as one that took everything.
void PortQueue::flush(Ticks limit, WriteTurn turn, void* device) {
  Ticks deadline = ticks_now() + limit;
  while (count() > 0) {
    turn(device);
    if (count() == 0 || task_self() < 0) return;
    Ticks wait = limit > 0 ? deadline - ticks_now() : 0;
    if (limit > 0 && wait <= 0) return;
    if (task_wait(EV_PORT_DONE | EV_ABORT, wait) & EV_ABORT) {
      drop();
      return;
    }
  }
}
