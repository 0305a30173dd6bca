// Asking for a stop or restart: one task, "shutdown", tidies up and ends
// the process with the exit status that tells the platform what to do next:
// 2 stop, 1 restart (also after a factory reset). That task names every
// subsystem, so start-up hands it in through the hooks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/kernel.h"

enum ShutdownCode : int {
  SHUTDOWN_STOP = 0,
  SHUTDOWN_RESTART = 1,
  SHUTDOWN_RESTART_2 = 2,
  SHUTDOWN_FACTORY_RESET = 3,
  SHUTDOWN_NONE = 4,
};

constexpr int kExitStop = 2;
constexpr int kExitRestart = 1;

struct ShutdownHooks {
  // Entry of task "shutdown" (first argument: the code); while there is
  // none a request is only recorded.
  TaskEntry task = nullptr;
};
extern ShutdownHooks shutdown_hooks;

// Start task "shutdown" the first time; a task that asks then ends.
void request_shutdown(int code);
// Settings stored by the vendor configuration protocol before a restart.
int store_net_settings(int32_t flags, uint32_t value);
