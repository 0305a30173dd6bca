// Task stacks and the switch between them: guard-paged stack blocks with the
// fill pattern and guard words, the initial frame of a new task, and the
// context switch with the sanitizer's and valgrind's stack annotations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/kernel.h"

// A stack unit is 16 bytes on the original 32-bit target; on a 64-bit host
// it is 32 bytes, and no stack is smaller than this.
constexpr size_t kStackUnitBytes = sizeof(void*) == 8 ? 32 : 16;
constexpr size_t kMinStackBytes = 32 * 1024;

TaskStack* stack_alloc(int stack_units);
void stack_free(TaskStack* stack);
// Lay out guards, fill pattern and the initial frame that enters
// entry(first, second) on the first switch.
void stack_prepare(TaskStack* stack, TaskEntry entry, intptr_t first, intptr_t second);
// Switch from the current context to `load`; `from_task` is the stack being
// left when it is a task's (null from the kernel), `exiting` when it is left
// for good.
void stack_switch(void** save, void* load, TaskStack* from_task, bool exiting);
// From now on blocks get the fill pattern the statistics read (called when
// they are first asked for).
void stack_fill_start();
// Called first thing on a new task's stack.
void stack_entered();
// True when sp lies strictly inside the block (above its start, below word n).
bool stack_holds(const TaskStack* stack, const void* sp);
// Words from sp up to the top guard word.
size_t stack_words_needed(const TaskStack* stack, const void* sp);
