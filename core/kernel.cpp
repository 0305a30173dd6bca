// The cooperative task kernel: task slots, the ready ring, waits, events,
// mailboxes, packet rings and the dispatcher.
#include "core/kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/task_stack.h"

namespace {

// Runs tasks one at a time, each on its own stack, until they give up the processor themselves.
// task_create fills a free slot and queues it on the ready ring; task_dispatch takes the oldest
// entry and switches to its stack, and control returns when the task waits, yields, suspends or
// exits. Posts, broadcasts and mail set pending bits and requeue a sleeping task that awaits them.
// Slots and ring have no locks, so other threads must not call in here directly.
constexpr int kReadyRingMax = kReadyRingCells - 1;

struct ReadyRing {
  int write, read, count;
  TaskSlot* cells[kReadyRingCells];
};

TaskSlot task_table[kMaxTasks];
ReadyRing ready;
// Null while the kernel itself runs; calls that act on the running task then return at once,
// except task_exit, which aborts.
TaskSlot* current;
void* kernel_sp;
// Holds at least every bit a sleeping task awaits, so a broadcast nobody waits for can return
// without scanning the slots.
uint32_t awaited_union;
// One more than the highest slot used since task_init; it bounds the scans and does not fall when
// tasks exit.
int high_water = 1;
// An exiting task still runs on its stack, so task_exit leaves it here for task_dispatch to free.
TaskStack* stack_to_free;
const TaskHooks* hooks[kTaskHooksMax];
int hook_count;

void ready_append(TaskSlot* t) {
  if (ready.count >= kReadyRingMax) return;  // cannot happen: one entry per slot at most
  ready.cells[ready.write] = t;
  ready.write = (ready.write + 1) % kReadyRingCells;
  ++ready.count;
}

TaskSlot* ready_take() {
  if (ready.count == 0) return nullptr;
  TaskSlot* t = ready.cells[ready.read];
  ready.read = (ready.read + 1) % kReadyRingCells;
  --ready.count;
  return t;
}

// The timer's user field carries the slot id and arg the event, so an expired timeout becomes an
// ordinary post.
void timeout_expired(uint32_t user, uint32_t arg, Ticks) {
  task_post(static_cast<int>(user), arg);
}

// Copies the slot's id into the timer, so the id must be set first.
void reset_timer(TaskSlot* t) {
  t->timer.link.unlink();
  t->timer.timeout = 0;
  t->timer.expiry = 0;
  t->timer.arg = EV_TIMEOUT;
  t->timer.user = static_cast<uint32_t>(t->id);
  t->timer.callback = timeout_expired;
}

void reset_rings(TaskSlot* t) {
  t->packet_read = t->packet_write = t->packet_count = 0;
  t->packet_bytes = 0;
  t->mail_read = t->mail_write = t->mail_count = 0;
}

TaskSlot* free_slot() {
  for (TaskSlot& s : task_table) {
    if (s.state == TASK_FREE) return &s;
  }
  return nullptr;
}

// Checks the range only; a free slot passes, and callers that care test its state.
TaskSlot* valid_slot(int id) {
  if (id < 0 || id >= kMaxTasks) return nullptr;
  return &task_table[id];
}

// Switch from the running task back to the kernel context.
void switch_to_kernel(TaskSlot* t, bool exiting) {
  stack_switch(&t->stack->saved_sp, kernel_sp, t->stack, exiting);
}

void unlink_all_timers() {
  for (TaskSlot& t : task_table) t.timer.link.unlink();
}

// Runs in reverse order over the first count hooks. If hook 2 fails to create, the exits of hooks
// 1 and 0 run, not its own.
void run_exit_hooks(TaskSlot* t, int count) {
  for (int i = count - 1; i >= 0; --i)
    if (hooks[i]->exit) hooks[i]->exit(t);
}

// Every create hook in order; when one fails, the exit hooks of those that
// ran undo them.
bool run_create_hooks(TaskSlot* t) {
  for (int i = 0; i < hook_count; ++i) {
    if (hooks[i]->create && !hooks[i]->create(t)) {
      run_exit_hooks(t, i);
      return false;
    }
  }
  return true;
}

struct KernelInit {
  KernelInit() {
    for (int i = 0; i < kMaxTasks; ++i) {
      task_table[i].id = i;
      reset_rings(&task_table[i]);
    }
    ready = {};
    atexit(unlink_all_timers);
  }
} kernel_init;

}  // namespace

// Entered once on a new task's stack (from the switch trampoline).
extern "C" void task_boot(TaskEntry entry, intptr_t first, intptr_t second) {
  stack_entered();
  entry(first, second);
  task_exit();
}

// Keeps the pointer, so the hooks must stay alive. Registering the same set again succeeds without
// a second entry; 0 means the table is full.
int task_hooks_register(const TaskHooks* h) {
  for (int i = 0; i < hook_count; ++i)
    if (hooks[i] == h) return 1;
  if (hook_count >= kTaskHooksMax) return 0;
  hooks[hook_count++] = h;
  return 1;
}

void task_init() {
  for (int i = 0; i < kMaxTasks; ++i) {
    TaskSlot& t = task_table[i];
    t.timer.link.unlink();
    t.state = TASK_FREE;
    t.id = i;
  }
  ready = {};
  current = nullptr;
  awaited_union = 0;
  high_water = 1;
}

// Returns the slot id, or -1 without a slot or stack or when a hook refuses. The name is kept as a
// pointer and must outlive the task. The new task first runs at a later dispatch.
int task_create(TaskEntry entry, int stack_units, intptr_t first, intptr_t second,
                const char* name) {
  TaskSlot* t = free_slot();
  if (!t) return -1;

  TaskStack* stack = stack_alloc(stack_units);
  if (!stack) return -1;
  stack_prepare(stack, entry, first, second);

  reset_rings(t);
  t->pending = t->awaited = t->ptype = 0;
  t->psocket = 0;
  t->frame = nullptr;
  t->stack = stack;
  t->name = name;
  t->tmax = 0;
  t->service = nullptr;
  t->id = static_cast<int>(t - task_table);
  // The slot still counts as free until its state is set below, so a refusal has only the stack to
  // give back.
  if (!run_create_hooks(t)) {
    stack_free(stack);
    return -1;
  }
  if (t->id + 1 > high_water) high_water = t->id + 1;
  reset_timer(t);
  t->state = TASK_READY;
  ready_append(t);
  return t->id;
}

bool task_any_ready() { return ready.count > 0; }

bool task_slot_free() { return free_slot() != nullptr; }

void task_dispatch() {
  TaskSlot* t = ready_take();
  if (!t) return;
  Ticks t0 = ticks_now();
  current = t;
  t->state = TASK_RUNNING;
  // Returns here once the task switches back, whether it sleeps, yields or has exited.
  stack_switch(&kernel_sp, t->stack->saved_sp, nullptr, false);

  TaskStack* s = t->stack;
  // The stack is null after task_exit, which skips this check.
  if (s && !stack_holds(s, s->saved_sp)) {
    printf("ERROR: stack overflow in task %s (need %lu, have %lu words)\n", t->name,
           static_cast<unsigned long>(stack_words_needed(s, s->saved_sp)),
           static_cast<unsigned long>(s->n));
  }
  if (stack_to_free) {
    stack_free(stack_to_free);
    stack_to_free = nullptr;
  }
  current = nullptr;
  // Measures this one turn; tmax keeps the longest turn since the task was created.
  Ticks run = ticks_now() - t0;
  if (run > t->tmax) t->tmax = run;
}

// Returns the awaited events that arrived and clears just those; others stay pending. A timeout of
// 0 waits without limit.
uint32_t task_wait(uint32_t mask, Ticks timeout) {
  TaskSlot* t = current;
  if (!t) return 0;
  if (timeout != 0) mask |= EV_TIMEOUT;
  uint32_t hit = t->pending & mask;
  // An event posted earlier ends the wait at once, without letting other tasks run.
  if (hit) {
    t->pending &= ~hit;
    return hit;
  }
  t->awaited = mask;
  awaited_union |= mask;
  if (timeout != 0) {
    t->timer.link.unlink();
    timer_add(&t->timer, static_cast<int32_t>(timeout));
  }
  t->state = TASK_SLEEPING;
  switch_to_kernel(t, false);

  // The timer goes before the bits are collected, so a wait ended by another event leaves no
  // timeout behind to end a later one.
  if (timeout != 0) timer_remove(&t->timer);
  // Can be 0 when task_wake ended the sleep, so callers that need an event must loop.
  hit = t->pending & mask;
  t->pending &= ~hit;
  t->awaited = 0;
  return hit;
}

void task_post(int id, uint32_t events) {
  TaskSlot* t = valid_slot(id);
  if (!t || t->state == TASK_FREE) return;
  // The bits are kept even if nobody awaits them yet. A second post before the task runs finds it
  // ready and only adds bits, which keeps each slot to one ring entry.
  t->pending |= events;
  if ((events & t->awaited) && t->state == TASK_SLEEPING) {
    t->state = TASK_READY;
    ready_append(t);
  }
}

void task_broadcast(uint32_t events) {
  if (!(events & awaited_union)) return;
  for (int i = 0; i < high_water; ++i) {
    TaskSlot& t = task_table[i];
    // Unlike task_post, a task not awaiting the event now does not get it later.
    if (t.state == TASK_FREE || !(t.awaited & events)) continue;
    t.pending |= events;
    if (t.state == TASK_SLEEPING) {
      t.state = TASK_READY;
      ready_append(&t);
    }
  }
  // Every sleeper awaiting these bits has just been woken, so they can leave the union.
  awaited_union &= ~events;
}

void task_send(int id, uint32_t key, uint32_t value) {
  TaskSlot* t = valid_slot(id);
  if (!t || t->state == TASK_FREE) return;
  t->pending |= EV_MAILBOX;
  // With a full mailbox the message is dropped, though the event is still set.
  if (t->mail_count < kMailboxSize) {
    t->mailbox[t->mail_write] = {key, value};
    t->mail_write = (t->mail_write + 1) % (kMailboxSize + 1);
    ++t->mail_count;
  }
  if (t->state == TASK_SLEEPING && (t->awaited & EV_MAILBOX)) {
    t->state = TASK_READY;
    ready_append(t);
  }
}

void task_post_value(int id, uint32_t) { task_post(id, EV_MAILBOX); }

// Key 0 takes any message. The wide result keeps -1 apart from every 32-bit value. With keys 5, 7,
// 5 queued, asking for 7 leaves 5, 5 in order.
int64_t task_receive(uint32_t key, Ticks timeout) {
  TaskSlot* t = current;
  if (!t) return -1;
  for (;;) {
    // One full pass over the messages queued now: the first match is taken,
    // every other message goes back to the tail, so their order is kept.
    bool found = false;
    uint32_t value = 0;
    for (int n = t->mail_count; n > 0; --n) {
      MailboxMsg m = t->mailbox[t->mail_read];
      t->mail_read = (t->mail_read + 1) % (kMailboxSize + 1);
      --t->mail_count;
      if (!found && (key == 0 || m.key == key)) {
        found = true;
        value = m.value;
        continue;
      }
      t->mailbox[t->mail_write] = m;
      t->mail_write = (t->mail_write + 1) % (kMailboxSize + 1);
      ++t->mail_count;
    }
    if (found) return value;
    // The mailbox bit may be left from a message already taken; the loop then finds nothing and
    // waits again. Each wait starts the full timeout anew.
    if (!(task_wait(EV_MAILBOX | EV_ABORT, timeout) & EV_MAILBOX)) return -1;
  }
}

// The descriptor is copied into the ring, and task_exit releases whatever is still queued. On 0,
// for a full ring, an empty buffer or no such task, the buffer stays with the caller.
int task_post_packet(int id, const IoBuffer* buffer) {
  TaskSlot* t = valid_slot(id);
  if (!t || t->state == TASK_FREE) return 0;
  if (t->packet_count >= kPacketRingSize || buffer->length == 0) return 0;
  t->packets[t->packet_write] = *buffer;
  t->packet_write = (t->packet_write + 1) % kPacketRingSize;
  t->packet_bytes += buffer->length;
  ++t->packet_count;
  task_post(id, EV_PACKET);
  return 1;
}

int task_get_packet(IoBuffer* out) {
  TaskSlot* t = current;
  if (!t || t->packet_count == 0) return 0;
  *out = t->packets[t->packet_read];
  t->packet_read = (t->packet_read + 1) % kPacketRingSize;
  t->packet_bytes -= out->length;
  --t->packet_count;
  return 1;
}

uint32_t task_poll(uint32_t mask) {
  TaskSlot* t = current;
  if (!t) return 0;
  uint32_t hit = t->pending & mask;
  t->pending &= ~hit;
  return hit;
}

void task_yield() {
  TaskSlot* t = current;
  if (!t) return;
  // Joins the ring's tail, so tasks already ready run first.
  t->state = TASK_READY;
  ready_append(t);
  switch_to_kernel(t, false);
}

void task_exit() {
  TaskSlot* t = current;
  if (!t) abort();  // only a task can exit
  // Hooks run while the slot still has its stack, packets and mail.
  run_exit_hooks(t, hook_count);
  t->timer.link.unlink();
  t->state = TASK_FREE;
  // Queued packets go back the way their own flags say, not all to the
  // frame pool: a malloc'd or pooled buffer must not land in the frame ring.
  while (t->packet_count > 0) {
    t->packets[t->packet_read].release();
    t->packet_read = (t->packet_read + 1) % kPacketRingSize;
    --t->packet_count;
  }
  t->packet_bytes = 0;
  t->mail_count = t->mail_read = t->mail_write = 0;
  stack_to_free = t->stack;
  TaskStack* s = t->stack;
  t->stack = nullptr;
  stack_switch(&s->saved_sp, kernel_sp, s, true);
  abort();  // never resumed
}

void task_suspend() {
  TaskSlot* t = current;
  if (!t) return;
  // With nothing awaited, posts only collect as pending bits; task_wake is what resumes the task.
  t->awaited = 0;
  t->state = TASK_SLEEPING;
  switch_to_kernel(t, false);
}

void task_wake(int id) {
  TaskSlot* t = valid_slot(id);
  if (!t || t->state != TASK_SLEEPING) return;
  t->state = TASK_READY;
  ready_append(t);
}

void task_set_ptype(uint32_t mask, uint16_t key) {
  if (!current) return;
  current->ptype = mask;
  current->psocket = key;
}

// Any shared bit is enough, but the key must be equal; the lowest matching slot wins.
int task_by_ptype(uint32_t bits, uint16_t key) {
  for (int i = 0; i < high_water; ++i) {
    const TaskSlot& t = task_table[i];
    if (t.state != TASK_FREE && (t.ptype & bits) && t.psocket == key) return i;
  }
  return -1;
}

int task_awaits(int id, uint32_t mask) {
  TaskSlot* t = valid_slot(id);
  // Also true for a task already woken but not yet run, since awaited is cleared when it resumes.
  return t && t->state != TASK_FREE && (t->awaited & mask) ? 1 : 0;
}

int task_find(const char* name) {
  for (int i = 0; i < high_water; ++i) {
    const TaskSlot& t = task_table[i];
    if (t.state != TASK_FREE && t.name && strcmp(t.name, name) == 0) return i;
  }
  return -1;
}

// Does not look at the state, so a freed slot still gives its last task's name.
const char* task_name(int id) {
  if (id == -1) return "_Kernel_";
  TaskSlot* t = valid_slot(id);
  return t && t->name ? t->name : "";
}

TaskSlot* task_slot(int id) { return valid_slot(id); }

int task_self() { return current ? current->id : -1; }

int task_high_water() { return high_water; }
