// Shutdown requests that must not end the process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/params.h"
#include "platform/paths.h"
#include "core/shutdown.h"
#include "core/mainloop.h"
#include "kernel_fixture.h"

using ShutdownTest = KernelTest;

// Runs shutdown requests on the fake clock and looks at the recorded requester, the task list and
// the exit status. A request that ends the process runs in a child of the test, which steps the
// main loop itself.
TEST_F(ShutdownTest, CodeFourDoesNothing) {
  request_shutdown(SHUTDOWN_NONE);
  EXPECT_EQ(software_params.shutdown_requester, -1);
  EXPECT_EQ(task_find("shutdown"), -1);
  EXPECT_FALSE(task_any_ready());
}

TEST_F(ShutdownTest, OnlyTheFirstRequestCounts) {
  char tmpl[] = "/tmp/shutdown-XXXXXX";
  std::string root = mkdtemp(tmpl);
  for (const char* d : {"/etc", "/var", "/tmp"}) mkdir((root + d).c_str(), 0755);
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  // Comes before EXPECT_EXIT so that the child works under the temporary root too.
  platform_root_reload();
  // A restart asked first wins over a later stop: status 1, not 2.
  EXPECT_EXIT(
      {
        request_shutdown(SHUTDOWN_RESTART);
        request_shutdown(SHUTDOWN_STOP);
        if (software_params.shutdown_requester != 1000) exit(10);
        for (int i = 0; i < 1000; ++i) {
          ticks_advance_fake(1);
          main_loop_step();
        }
        exit(11);
      },
      testing::ExitedWithCode(kExitRestart), "");
  // The child's memory is gone by now, but the file it wrote remains.
  EXPECT_EQ(access((root + "/var/warmstart").c_str(), F_OK), 0);
  // Later tests must not resolve paths below the directory removed next.
  unsetenv("PLATFORM_ROOT");
  platform_root_reload();
  (void)system(("rm -rf " + root).c_str());
}
