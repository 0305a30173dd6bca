// Stopping and restarting: one task, "shutdown", tidies up and ends the
// process with the exit status that tells the platform what to do next:
// 2 stop, 1 restart (also after a factory reset).
#pragma once
#include <cstddef>
#include <cstdint>

enum ShutdownCode : int {
  SHUTDOWN_STOP = 0,
  SHUTDOWN_RESTART = 1,
  SHUTDOWN_RESTART_2 = 2,
  SHUTDOWN_FACTORY_RESET = 3,
  SHUTDOWN_NONE = 4,
};

constexpr int kExitStop = 2;
constexpr int kExitRestart = 1;

// Start task "shutdown" the first time; a task that asks then ends.
void request_shutdown(int code);
// 1 after an orderly restart ("/var/warmstart" exists); prints which.
int is_warm_start();
// Settings stored by the vendor configuration protocol before a restart.
int store_net_settings(int32_t flags, uint32_t value);

// Board LEDs and GPIO lines.
void gpio_led_set(uint32_t mask, int level);
void port_led_set(int port, int on);
