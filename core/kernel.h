// The cooperative task kernel: 48 task slots, each task on a private stack,
// a first-in first-out ready ring, event bits, an 8-byte mailbox and a packet
// ring per task. Everything runs in the main thread; a task gives up the
// processor only inside the wait, receive, yield and exit calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "core/events.h"
#include "core/timer.h"

struct FrameDesc;
struct ServiceEntry;

constexpr int kMaxTasks = 48;
constexpr int kMailboxSize = 16;
constexpr int kPacketRingSize = 16;
constexpr int kReadyRingCells = 51;

enum TaskState : uint32_t {
  TASK_FREE = 0,
  TASK_SLEEPING = 1,
  TASK_READY = 2,
  TASK_RUNNING = 3,
};

struct MailboxMsg {
  uint32_t key;
  uint32_t value;
};

// A task's stack block. The words are 32-bit as on the original target; the
// saved stack pointer is kept beside them because host pointers are wider.
struct TaskStack {
  uint32_t* words;   // word 0: n; 2: bottom guard; 3..n+1 fill; n+3: top guard
  uint32_t n;        // number of stack words
  void* saved_sp;    // the task's stack pointer while it is not running
  void* map;         // the mapping, guard page included
  size_t map_size;
};

constexpr uint32_t kStackGuard = 0xDEADBABE;
constexpr uint32_t kStackFill = 0xDEADBEEF;

struct TaskSlot {
  uint32_t state;
  const char* name;
  uint32_t pending;
  uint32_t awaited;
  uint32_t ptype;
  uint16_t psocket;
  IoBuffer packets[kPacketRingSize];
  int packet_read, packet_write, packet_count;
  int packet_bytes;
  MailboxMsg mailbox[kMailboxSize + 1];
  int mail_write, mail_read, mail_count;
  FrameDesc* frame;       // the frame layer's, through its task hooks
  int id;
  ServiceEntry* service;  // the service layer's, through its task hooks
  TaskStack* stack;
  TimerNode timer;
  int64_t tmax;
};

using TaskEntry = void (*)(intptr_t first, intptr_t second);

// What other layers keep per task (its frame descriptor, its service's
// connection count): their owners register these, so the kernel names none
// of them. create returns 0 when the task cannot be made.
struct TaskHooks {
  int (*create)(TaskSlot* task) = nullptr;
  void (*exit)(TaskSlot* task) = nullptr;
};
constexpr int kTaskHooksMax = 6;
// Run these hooks for every task made or ended from now on; the same
// struct twice counts once. 0 when the list is full.
int task_hooks_register(const TaskHooks* hooks);

void task_init();
int task_create(TaskEntry entry, int stack_units, intptr_t first, intptr_t second,
                const char* name);
void task_dispatch();
// True while a task is ready to run (the main loop need not sleep).
bool task_any_ready();
// True while a task slot is free for task_create.
bool task_slot_free();

uint32_t task_wait(uint32_t mask, Ticks timeout);
int64_t task_receive(uint32_t key, Ticks timeout);
void task_send(int id, uint32_t key, uint32_t value);
void task_post(int id, uint32_t events);
void task_broadcast(uint32_t events);
int task_post_packet(int id, const IoBuffer* buffer);
int task_get_packet(IoBuffer* out);
void task_post_value(int id, uint32_t value);
uint32_t task_poll(uint32_t mask);
void task_yield();
[[noreturn]] void task_exit();
void task_suspend();
void task_wake(int id);

void task_set_ptype(uint32_t mask, uint16_t key);
int task_by_ptype(uint32_t bits, uint16_t key);
int task_awaits(int id, uint32_t mask);
int task_find(const char* name);
const char* task_name(int id);
TaskSlot* task_slot(int id);
int task_self();
// The slot high-water mark: one past the highest slot index ever used.
int task_high_water();

// The task statistics (mode 2: HTML table, else the text heading only).
int task_stat_page(char* buffer, size_t size, int mode);

// Words of the task's stack that were ever used (from the fill pattern).
uint32_t task_stack_used(const TaskStack* stack);
