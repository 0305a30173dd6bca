// printserverd: the print server's main daemon.
#include <cstdio>

#include "core/kernel.h"
#include "core/mainloop.h"
#include "platform/board.h"

int main() {
  printf("\n#################### S T A R T ###################\n");
  fflush(stdout);
  board_open();
  ticks_start();
  task_init();
  main_loop_run();
}
