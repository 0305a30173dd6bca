// printserverd: the print server's main daemon.
#include "daemon/mainloop.h"
#include "daemon/startup.h"

int main(int argc, char** argv) {
  startup_run(argc, argv);
  main_loop_run();
}
