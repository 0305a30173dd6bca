// The shutdown task: every subsystem let go of in order, then the end.
#include "daemon/shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/boards.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "core/start_options.h"
#include "daemon/mainloop.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/socket.h"
#include "net/security/ipsec.h"
#include "net/wlan.h"
#include "platform/board.h"
#include "platform/paths.h"
#include "print/job.h"
#include "print/port.h"
#include "services/discovery/mdns_task.h"

namespace {

constexpr Ticks kPartitionRetryTicks = 150;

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

// After an orderly restart "/var/warmstart" exists; says which.
bool is_warm_start() {
  bool warm = access(PlatformPath(kWarmStartFile), F_OK) == 0;
  printf("is%sStart\n", warm ? "warm" : "cold");
  return warm;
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

}  // namespace

void shutdown_task(intptr_t code, intptr_t) {
  // No new connection or job during a shutdown that may take minutes.
  socket_manager.clear_listener_fds();
  // The jobs in flight end, or are aborted and their senders told, before
  // the ports go: a job cut short is never left to look completed.
  job_wind_down();
  // While the ports still know their printers, which say what was advertised.
  bonjour_goodbye();
  ports_detach_all();
  job_list_close();
  if (board_is_open() && board_facts().leds_off_at_shutdown) {
    led_pattern(-1);
    task_wait(0, 1);
  }
  take_param_partition(static_cast<int>(code));
  wlan_stop();
  stop_racoon();
  socket_manager.close_all();  // also empties the allowed-hosts rules
  net_stop();
  if (board_facts().logo_product) led_pattern(2);
  if (code == SHUTDOWN_STOP) end_process(kExitStop);
  if (code == SHUTDOWN_FACTORY_RESET) factory_reset();
  net_set_stopping();
  params_partition_release();
  board_close();
  mark_warm_start();
  unlink(PlatformPath(kAliveFile));
  end_process(kExitRestart);
}
