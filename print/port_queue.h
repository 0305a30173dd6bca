// The write queue of a port class whose device takes print data as it can
// (parallel, serial): buffers wait in a ring, the class's write turn moves
// what the device takes now, and a finished buffer wakes the tasks that
// wait for room.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "core/timer.h"

class PortQueue : public BufferRing {
public:
  // One write turn of the port class over its device.
  using WriteTurn = void (*)(void* device);

  // Release the fully written front buffer and wake the task holding the
  // port's job session and the lock holder.
  void finish_front(int port, int lock_owner);
  // Release every queued buffer unwritten; true when there was one.
  bool drop();
  // Write turns until the queue is empty, limit ticks passed (0: no limit)
  // or the job was canceled, which drops the rest. Outside a task there is
  // one turn only: nothing may wait there.
  void flush(Ticks limit, WriteTurn turn, void* device);
};
