// Shutdown requests that must not end the process.
#include <unistd.h>

#include "core/kernel_fixture.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "daemon/mainloop.h"
#include "daemon/startup.h"
#include "temp_root.h"

class ShutdownTest : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    startup_install_hooks();
  }
};

TEST_F(ShutdownTest, CodeFourDoesNothing) {
  request_shutdown(SHUTDOWN_NONE);
  EXPECT_EQ(software_params.shutdown_requester, -1);
  EXPECT_EQ(task_find("shutdown"), -1);
  EXPECT_FALSE(task_any_ready());
}

TEST_F(ShutdownTest, OnlyTheFirstRequestCounts) {
  TempRoot root({"etc", "var", "tmp"});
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
  EXPECT_EQ(access((root / "/var/warmstart").c_str(), F_OK), 0);
}
