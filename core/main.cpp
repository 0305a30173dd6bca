// printserverd: the print server's main daemon.
#include "core/mainloop.h"
#include "core/startup.h"

int main(int argc, char** argv) {
  startup_run(argc, argv);
  main_loop_run();
}
