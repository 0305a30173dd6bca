// The tick clock and the sorted timer list.
#include "core/timer.h"

#include <cstdlib>

#include "platform/board.h"
#include "platform/clock.h"

namespace {

Node timer_head;
Ticks start_tick;
Ticks last_run;
bool fake_on;
Ticks fake_now;

// Without the board's counter the clock comes from CLOCK_MONOTONIC, which
// never goes back and is read without a system call.
Ticks ticks_from_clock() { return clock_monotonic_ns() / (1000000000 / kTicksPerSecond); }

struct TimerInit {
  TimerInit() {
    timer_head.init_head();
    atexit(timer_list_clear);
  }
} timer_init;

}  // namespace

Ticks ticks_now() {
  if (fake_on) return fake_now;
  uint64_t counter = 0;
  if (board_is_open() && board_request(kBoardReadTicks, &counter) == 0) {
    return static_cast<Ticks>(counter);
  }
  return ticks_from_clock();
}

void ticks_set_fake(bool on, Ticks value) {
  fake_on = on;
  fake_now = value;
}

void ticks_advance_fake(Ticks by) { fake_now += by; }

void ticks_start() {
  start_tick = ticks_now();
  last_run = ticks_now();
}

Ticks ticks_at_start() { return start_tick; }
Ticks ticks_since_start() { return ticks_now() - start_tick; }
Ticks ticks_last_run() { return last_run; }

Node* timer_list() { return &timer_head; }

// Walk from the tail: a new timer usually expires after the ones already
// armed. It goes after every node with an expiry not greater than its own,
// so equal expiries keep their insertion order.
void timer_add(TimerNode* node, Ticks timeout) {
  node->timeout = timeout;
  node->expiry = ticks_now() + timeout;
  Node* pos = &timer_head;
  while (pos->prev != &timer_head && static_cast<TimerNode*>(pos->prev->data)->expiry > node->expiry) {
    pos = pos->prev;
  }
  Node::insert_before(pos, &node->link, node);
}

void timer_remove(TimerNode* node) { node->link.unlink(); }

// Only the nodes due when the walk starts run: they are moved to a list of
// their own first, so a callback that re-arms its node (even with a timeout
// of 0) runs again at the next tick instead of looping here, and one that
// removes another due node keeps it from running.
void timer_run_list(Node* head, Ticks now) {
  Node due;
  due.init_head();
  while (!head->empty()) {
    TimerNode* t = static_cast<TimerNode*>(head->next->data);
    if (now < t->expiry) break;
    t->link.unlink();
    due.append(&t->link, t);
  }
  while (!due.empty()) {
    TimerNode* t = static_cast<TimerNode*>(due.next->data);
    t->link.unlink();
    if (t->callback) t->callback(t->user, t->arg, t->expiry);
  }
}

Ticks timer_run(Ticks now) {
  timer_run_list(&timer_head, now);
  return now;
}

void timer_poll() {
  Ticks now = ticks_now();
  if (now > last_run) last_run = timer_run(now);
}

void timer_list_clear() {
  while (!timer_head.empty()) timer_head.next->unlink();
}
