// A scripted printer port for tests: a queue with a settable limit that the
// test completes by hand (or at once), back-channel and status injection,
// and an optional responder that answers each written request on the back
// channel, as a printer's management channel does.
#pragma once
#include <deque>
#include <functional>
#include <string>

#include "core/kernel.h"
#include "print/peripheral.h"
#include "print/port.h"

class TestPort : public PeripheralIO {
public:
  // Plays a PJL printer for the readers that only ask whether a parser listens.
  using PeripheralIO::set_parser;
  explicit TestPort(int port_index = 0, int device_kind = kKindUsb)
      : PeripheralIO(0, port_index, "test") {
    kind = device_kind;
  }

  // Script.
  int queue_limit = 8;          // enqueue refuses beyond this many pending
  bool complete_at_once = false;  // take and complete every buffer on enqueue
  // drain waits until every queued buffer is completed, as for a printer
  // that holds what it took (else it reports that it cannot tell).
  bool drain_waits = false;
  // flush waits its whole limit (0: until a cancel), as for a printer that
  // takes nothing more.
  bool flush_holds = false;
  bool attach_ok = true;
  int refuse_opens = 0;  // the next this many opens fail, as a port held elsewhere
  int online_answer = 1;
  int ready_answer = 1;  // 0: the printer takes nothing now (it holds)
  uint32_t status_word = 0;
  bool status_fails = false;
  // Called with each written buffer's bytes; what it returns is put on the
  // back channel as the printer's answer (empty: silence).
  std::function<std::string(const std::string&)> responder;

  // Observed.
  std::string printed;  // every byte the port took, in order
  int enqueued = 0;
  int opens = 0;
  int closes = 0;
  int last_service = -1;

  void attach(PeripheralIO* lower) override {
    PeripheralIO::attach(lower);
    attached = attach_ok ? 1 : 0;
  }
  int online() override { return online_answer; }
  int ready(int) override { return ready_answer; }
  int open(int mode, int service) override {
    ++opens;
    last_service = service;
    if (refuse_opens > 0) {
      --refuse_opens;
      return -1;
    }
    return PeripheralIO::open(mode, service);
  }
  void close(int handle) override {
    ++closes;
    PeripheralIO::close(handle);
  }
  int control(int handle, int item, intptr_t argument) override {
    if (item == kCtlStatus) {
      if (status_fails) return -1;
      *reinterpret_cast<uint32_t*>(argument) = status_word;
      return 0;
    }
    return PeripheralIO::control(handle, item, argument);
  }
  // Back-channel reads wait up to the timeout for data, as a real port does.
  int read(int handle, uint8_t* buffer, int length, Ticks timeout) override {
    if (back.count() == 0 && timeout > 0 && task_self() >= 0) task_wait(0, timeout);
    return PeripheralIO::read(handle, buffer, length, timeout);
  }
  void flush(Ticks limit) override {
    if (flush_holds && task_self() >= 0) task_wait(EV_ABORT, limit);
  }
  int drain(int handle) override {
    if (!drain_waits) return PeripheralIO::drain(handle);
    while (!queue.empty())
      if (!(task_wait(EV_PORT_DONE | EV_ABORT, 0) & EV_PORT_DONE)) return 0;
    return 1;
  }
  int enqueue(IoBuffer* buffer) override {
    if (static_cast<int>(queue.size()) >= queue_limit) return 0;
    ++enqueued;
    std::string bytes(reinterpret_cast<const char*>(buffer->cursor), static_cast<size_t>(buffer->length));
    printed += bytes;
    queue.push_back(*buffer);
    if (complete_at_once) complete(1);
    if (responder) inject(responder(bytes), false);
    return 1;
  }

  // Finish the n oldest queued buffers and wake the port's holder.
  void complete(int n) {
    for (; n > 0 && !queue.empty(); --n) {
      IoBuffer b = queue.front();
      queue.pop_front();
      b.release();
    }
    if (lock_owner >= 0) task_post(lock_owner, EV_PORT_DONE);
  }
  int pending() const { return static_cast<int>(queue.size()); }

  // Bytes from the printer; with dispatch they go to the listeners and the
  // port's holder at once, as a port class's poll does.
  void inject(const std::string& bytes, bool dispatch = true) {
    back.put(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    if (dispatch) {
      dispatch_input(lock_owner);
    } else {
      InputChunk c;
      while (back.take_new(&c)) back.record_chunk(c.data, c.length);
    }
  }

  ~TestPort() override {
    for (IoBuffer& b : queue) b.release();
  }

private:
  std::deque<IoBuffer> queue;
};
