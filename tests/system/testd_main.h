// How a test daemon starts: the kernel and the parameters of $PLATFORM_ROOT
// (they give the address), with the device's own raw ports closed so the
// test's services have the ports; `before_net` runs just before the network
// comes up; then the main loop.
#pragma once
#include <cstdio>

#include "core/kernel.h"
#include "core/params.h"
#include "core/timer.h"
#include "daemon/mainloop.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/service.h"
#include "services/service_table.h"

[[noreturn]] inline void run_test_daemon(void (*before_net)() = nullptr) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  ticks_start();
  task_init();
  params_init();
  net_stats_init();
  for (LogicalPrinter& lp : param_values.lp) lp.tcp_port = 0;
  service_hooks.list = services_list;  // the one hook a test daemon's services need
  if (before_net) before_net();
  net_init();
  main_loop_run();
}
