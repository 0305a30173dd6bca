// Task stack blocks and the context switch.
#include "core/task_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define PS_HAVE_VALGRIND 1
#endif
#endif

// gcc names AddressSanitizer with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define PS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PS_ASAN 1
#endif
#endif
#ifdef PS_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__x86_64__) || defined(__aarch64__)
#define PS_ASM_SWITCH 1
extern "C" void task_switch(void** save, void* load);
extern "C" void task_trampoline();
#else
#include <ucontext.h>
#endif

extern "C" void task_boot(TaskEntry entry, intptr_t first, intptr_t second);

namespace {

struct StackExtra {
  TaskStack stack;
  unsigned valgrind_id;
  void* asan_fake;
#ifndef PS_ASM_SWITCH
  ucontext_t context;
#endif
};

// Freed stacks kept for reuse: connection tasks come and go quickly.
constexpr int kStackCacheSize = 16;
StackExtra* stack_cache[kStackCacheSize];
int stack_cache_count;

#ifdef PS_ASAN
// The kernel context's stack, learnt on the first switch into a task.
const void* kernel_stack_bottom;
size_t kernel_stack_size;
void* kernel_asan_fake;
#endif

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

StackExtra* extra_of(TaskStack* s) { return reinterpret_cast<StackExtra*>(s); }

char* usable_start(const TaskStack* s) { return reinterpret_cast<char*>(s->words); }
size_t usable_size(const TaskStack* s) { return (s->n + 4) * sizeof(uint32_t); }

StackExtra* cache_take(size_t n) {
  for (int i = 0; i < stack_cache_count; ++i) {
    if (stack_cache[i]->stack.n != n) continue;
    StackExtra* e = stack_cache[i];
    stack_cache[i] = stack_cache[--stack_cache_count];
    return e;
  }
  return nullptr;
}

StackExtra* map_stack(size_t map_size, size_t guard) {
  void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  // The lowest page stays inaccessible so running off the stack faults.
  if (mprotect(map, guard, PROT_NONE) != 0) {
    munmap(map, map_size);
    return nullptr;
  }
  StackExtra* e = static_cast<StackExtra*>(calloc(1, sizeof(StackExtra)));
  if (!e) {
    munmap(map, map_size);
    return nullptr;
  }
  e->stack.map = map;
  e->stack.map_size = map_size;
  return e;
}

// Set once the statistics were first asked for: until then no block gets
// the fill pattern, so a connection's task starts without writing its whole
// stack and leaves the pages it never touches unmapped.
bool fill_on;
// What a running task keeps below its frame while it fills beneath it.
constexpr size_t kRunningMargin = 256;

void fill_words(uint32_t* from, size_t n) {
  static_assert(sizeof(wchar_t) == sizeof(uint32_t), "the fill is a wide character");
  wmemset(reinterpret_cast<wchar_t*>(from), static_cast<wchar_t>(kStackFill), n);
}

// The fill pattern over the words a task may use: its stack use is read from
// how much of it is gone.
void fill_stack(TaskStack* s) {
  if (s->n > 1) fill_words(&s->words[3], s->n - 1);
}

// Words below a task's frames may still carry the redzones of returned
// ones, and a block given back those of its task.
void unpoison(const void* from, size_t bytes) {
#ifdef PS_ASAN
  __asan_unpoison_memory_region(from, bytes);
#else
  (void)from;
  (void)bytes;
#endif
}

void unpoison_stack(TaskStack* s) { unpoison(usable_start(s), usable_size(s)); }

size_t words_below(TaskStack* s, const void* sp) {
  return (reinterpret_cast<uintptr_t>(sp) - reinterpret_cast<uintptr_t>(&s->words[3])) / sizeof(uint32_t);
}

// The pattern below sp, where no frame of a live task lies.
void fill_below(TaskStack* s, const void* sp) {
  if (!stack_holds(s, sp)) return;
  size_t n = words_below(s, sp);
  unpoison(&s->words[3], n * sizeof(uint32_t));
  fill_words(&s->words[3], n);
}

// The running task fills beneath its own frame by hand: a call would put
// its frame into the words being filled.
__attribute__((noinline)) void fill_below_running(TaskStack* s) {
  const char* frame = static_cast<char*>(__builtin_frame_address(0)) - kRunningMargin;
  if (!stack_holds(s, frame)) return;
  size_t n = words_below(s, frame);
  unpoison(&s->words[3], n * sizeof(uint32_t));
  volatile uint32_t* w = &s->words[3];
  for (size_t i = 0; i < n; ++i) w[i] = kStackFill;
}

}  // namespace

TaskStack* stack_alloc(int stack_units) {
  size_t bytes = static_cast<size_t>(stack_units > 0 ? stack_units : 0) * kStackUnitBytes;
  if (bytes < kMinStackBytes) bytes = kMinStackBytes;
  size_t n = bytes / sizeof(uint32_t);
  size_t guard = page_size();
  size_t block = (n + 4) * sizeof(uint32_t);
  size_t map_size = guard + (block + guard - 1) / guard * guard;

  StackExtra* e = cache_take(n);
  if (!e) {
    e = map_stack(map_size, guard);
    if (!e) return nullptr;
    e->stack.words = reinterpret_cast<uint32_t*>(static_cast<char*>(e->stack.map) + guard);
    e->stack.n = static_cast<uint32_t>(n);
  }
  TaskStack* s = &e->stack;
  if (fill_on) fill_stack(s);
  s->saved_sp = nullptr;
  e->asan_fake = nullptr;
#ifdef PS_HAVE_VALGRIND
  e->valgrind_id = VALGRIND_STACK_REGISTER(usable_start(s), usable_start(s) + usable_size(s));
#endif
  return s;
}

void stack_free(TaskStack* s) {
  if (!s) return;
  StackExtra* e = extra_of(s);
#ifdef PS_HAVE_VALGRIND
  VALGRIND_STACK_DEREGISTER(e->valgrind_id);
#endif
  if (stack_cache_count < kStackCacheSize) {
    unpoison_stack(s);
    stack_cache[stack_cache_count++] = e;
    return;
  }
  munmap(s->map, s->map_size);
  free(e);
}

void stack_prepare(TaskStack* s, TaskEntry entry, intptr_t first, intptr_t second) {
  uint32_t* w = s->words;
  uint32_t n = s->n;
  w[0] = n;
  w[1] = 0;
  w[2] = kStackGuard;
  w[n + 2] = 0;
  w[n + 3] = kStackGuard;

  uintptr_t top = reinterpret_cast<uintptr_t>(&w[n + 2]) & ~uintptr_t{15};
#if defined(__x86_64__)
  // r15 r14 r13 r12 rbx rbp, then the resume address; 16-byte aligned at the
  // trampoline's call.
  uint64_t* frame = reinterpret_cast<uint64_t*>(top - 72);
  memset(frame, 0, 72);
  frame[3] = reinterpret_cast<uint64_t>(entry);   // r12
  frame[2] = static_cast<uint64_t>(first);        // r13
  frame[1] = static_cast<uint64_t>(second);       // r14
  frame[6] = reinterpret_cast<uint64_t>(&task_trampoline);
  s->saved_sp = frame;
#elif defined(__aarch64__)
  // x19..x30 and d8..d15; x19-x21 carry entry and arguments, x30 resumes.
  uint64_t* frame = reinterpret_cast<uint64_t*>(top - 160);
  memset(frame, 0, 160);
  frame[0] = reinterpret_cast<uint64_t>(entry);
  frame[1] = static_cast<uint64_t>(first);
  frame[2] = static_cast<uint64_t>(second);
  frame[11] = reinterpret_cast<uint64_t>(&task_trampoline);
  s->saved_sp = frame;
#else
  StackExtra* e = extra_of(s);
  getcontext(&e->context);
  e->context.uc_stack.ss_sp = &w[3];
  e->context.uc_stack.ss_size = (top - reinterpret_cast<uintptr_t>(&w[3]));
  e->context.uc_link = nullptr;
  makecontext(&e->context, reinterpret_cast<void (*)()>(task_boot), 3, entry, first, second);
  s->saved_sp = &e->context;
#endif
}

void stack_entered() {
#ifdef PS_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &kernel_stack_bottom, &kernel_stack_size);
#endif
}

void stack_switch(void** save, void* load, TaskStack* from_task, bool exiting) {
#ifdef PS_ASAN
  if (from_task) {
    StackExtra* e = extra_of(from_task);
    __sanitizer_start_switch_fiber(exiting ? nullptr : &e->asan_fake, kernel_stack_bottom,
                                   kernel_stack_size);
  } else {
    // Into a task: its stack is the block that `load` lies in.
    TaskSlot* t = task_slot(task_self());
    __sanitizer_start_switch_fiber(&kernel_asan_fake, usable_start(t->stack),
                                   usable_size(t->stack));
  }
#else
  (void)exiting;
#endif

#ifdef PS_ASM_SWITCH
  (void)from_task;
  task_switch(save, load);
#else
  // With ucontext the "stack pointer" words hold context records.
  static ucontext_t kernel_context;
  if (from_task) {
    StackExtra* e = extra_of(from_task);
    *save = &e->context;
    swapcontext(&e->context, static_cast<ucontext_t*>(load));
  } else {
    *save = &kernel_context;
    swapcontext(&kernel_context, static_cast<ucontext_t*>(load));
  }
#endif

#ifdef PS_ASAN
  if (from_task) {
    __sanitizer_finish_switch_fiber(extra_of(from_task)->asan_fake, nullptr, nullptr);
  } else {
    __sanitizer_finish_switch_fiber(kernel_asan_fake, nullptr, nullptr);
  }
#endif
}

bool stack_holds(const TaskStack* s, const void* sp) {
#ifdef PS_ASM_SWITCH
  auto p = reinterpret_cast<uintptr_t>(sp);
  return p > reinterpret_cast<uintptr_t>(s->words) &&
         p < reinterpret_cast<uintptr_t>(&s->words[s->n]);
#else
  (void)s;
  (void)sp;
  return true;
#endif
}

size_t stack_words_needed(const TaskStack* s, const void* sp) {
  auto top = reinterpret_cast<uintptr_t>(&s->words[s->n + 3]);
  return (top - reinterpret_cast<uintptr_t>(sp)) / sizeof(uint32_t);
}

// Live tasks get the pattern below their stack pointers (the running one
// below its frame); with ucontext the saved context is no stack pointer,
// and their blocks count as used up to the bottom until they end.
void stack_fill_start() {
  if (fill_on) return;
  fill_on = true;
  for (int i = 0; i < stack_cache_count; ++i) fill_stack(&stack_cache[i]->stack);
#ifdef PS_ASM_SWITCH
  for (int id = 0; id < kMaxTasks; ++id) {
    TaskSlot* t = task_slot(id);
    if (t->state == TASK_FREE || !t->stack) continue;
    if (id == task_self()) fill_below_running(t->stack);
    else fill_below(t->stack, t->stack->saved_sp);
  }
#endif
}

uint32_t task_stack_used(const TaskStack* s) {
  stack_fill_start();
  uint32_t free_words = 0;
  for (uint32_t i = 3; i <= s->n + 1 && free_words < s->n - 1; ++i) {
    if (s->words[i] != kStackFill) break;
    ++free_words;
  }
  return s->n - free_words;
}
