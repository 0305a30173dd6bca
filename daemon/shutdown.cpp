// The shutdown task and the board LED helpers.
#include "core/shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "daemon/mainloop.h"
#include "daemon/startup.h"
#include "net/if.h"
#include "net/socket.h"
#include "platform/board.h"
#include "platform/paths.h"
#include "print/job.h"
#include "print/port.h"

namespace {

constexpr int kShutdownStackUnits = 4096;
constexpr Ticks kPartitionRetryTicks = 150;
constexpr int kRequestedOutsideTask = 1000;

void led_pattern(int pattern) {
  if (board_is_open()) board_request(kBoardLedPattern, &pattern);
}

// Wait until the store lets go of the parameter partition. A restart waits
// 150 ticks between attempts; a stop still waits a tick so the holder runs.
void take_param_partition(int code) {
  while (params_partition_hold() != 0) task_wait(0, code != SHUTDOWN_STOP ? kPartitionRetryTicks : 1);
}

// The factory values apply at the next start.
void factory_reset() {
  if (params_partition_erase() != 0) fprintf(stderr, "factory reset: partition not erased\n");
  unlink(PlatformPath(kLifeFile));
  unlink(PlatformPath(kCrashFile));
}

void mark_warm_start() {
  if (is_warm_start()) return;
  int fd = open(PlatformPath(kWarmStartFile), O_CREAT | O_EXCL | O_WRONLY, 0644);
  if (fd >= 0) close(fd);
}

[[noreturn]] void end_process(int status) {
  main_loop_exit(status);
  task_exit();
}

void shutdown_task(intptr_t code, intptr_t) {
  ports_detach_all();
  job_list_close();
  if (board_is_open() && !hw_project_in({298, 314})) {
    led_pattern(-1);
    task_wait(0, 1);
  }
  take_param_partition(static_cast<int>(code));
  socket_manager.close_all();  // also empties the allowed-hosts rules
  net_stop();
  if (hw_project_in({283, 284, 297, 298, 302, 304, 306, 314, 1001})) led_pattern(2);
  if (code == SHUTDOWN_STOP) end_process(kExitStop);
  if (code == SHUTDOWN_FACTORY_RESET) factory_reset();
  params_partition_release();
  board_close();
  mark_warm_start();
  unlink(PlatformPath(kAliveFile));
  end_process(kExitRestart);
}

}  // namespace

void request_shutdown(int code) {
  if (code == SHUTDOWN_NONE) return;
  if (software_params.shutdown_requester == -1) {
    int self = task_self();
    software_params.shutdown_requester = self >= 0 ? self : kRequestedOutsideTask;
    task_create(shutdown_task, kShutdownStackUnits, code, 0, "shutdown");
  }
  if (task_self() >= 0) task_exit();
}

int is_warm_start() {
  bool warm = access(PlatformPath(kWarmStartFile), F_OK) == 0;
  printf("is%sStart\n", warm ? "warm" : "cold");
  return warm ? 1 : 0;
}

int store_net_settings(int32_t flags, uint32_t value) {
  if (flags == -1) {
    request_shutdown(SHUTDOWN_FACTORY_RESET);
    return 0;
  }
  int result = 0;
  char text[16];
  if (flags & 0x8000) {
    snprintf(text, sizeof text, "%u", value);
    result = params_set("lp1_tcp_port", text, 0);
  }
  if (flags & 0x10000) result = params_set("ip_bootp", param_values.ip_bootp ? "on" : "off", 1);
  if (flags & 0x400) result = params_set("ip_dhcp", param_values.ip_dhcp ? "on" : "off", 1);
  // The default name is not a parameter: the store refuses it (-3).
  if (flags & 0x2000) result = params_set("nw_name", product_params.default_name, 1);
  if (flags & 0x100) request_shutdown(SHUTDOWN_RESTART_2);
  return result;
}

void gpio_led_set(uint32_t mask, int level) {
  if (!board_is_open()) return;
  int32_t words[kBoardWords] = {static_cast<int32_t>(mask), level, 1, 0, 0};
  board_request(kBoardWriteGpio, words);
}

void port_led_set(int port, int on) {
  if (!hw_project_in({303, 304})) return;
  int shift = (port + 1) * 8;
  gpio_led_set(3u << shift, 0);
  if (on) gpio_led_set(static_cast<uint32_t>(on) << shift, 1);
}
