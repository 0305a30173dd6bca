// printserverd: the print server's main daemon.
#include <cstdio>

#include "core/kernel.h"
#include "core/mainloop.h"
#include "net/frame.h"
#include "net/if.h"
#include "platform/board.h"

int main() {
  printf("\n#################### S T A R T ###################\n");
  // The banner is flushed at once, since stdout is fully buffered when it goes to a file or pipe.
  fflush(stdout);
  board_open();
  ticks_start();
  task_init();
  net_stats_init();
  net_init();
  main_loop_run();
}
