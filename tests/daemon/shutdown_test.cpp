// Shutdown requests that must not end the process, and what a shutdown
// under way refuses.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/kernel_fixture.h"
#include "core/params.h"
#include "core/shutdown.h"
#include "daemon/mainloop.h"
#include "daemon/startup.h"
#include "net/free_port.h"
#include "net/socket.h"
#include "temp_root.h"

namespace {

// Steps the main loop by hand on the fake clock to see how a shutdown proceeds and what it refuses
// meanwhile. This probe tells whether a local port is listening; the kernel completes the
// connection by itself, so it needs no turn of the main loop. Tests that may end the process run
// in a child, and the exit status tells which step was reached.
bool connects(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Service handler that takes over its socket: it frees it and ends its own task, so no connection
// lingers.
void close_connection(intptr_t socket, intptr_t) {
  socket_free(reinterpret_cast<Socket*>(socket));
  task_exit();
}

}  // namespace

class ShutdownTest : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    startup_link_hooks();
  }
};

TEST_F(ShutdownTest, CodeFourDoesNothing) {
  request_shutdown(SHUTDOWN_NONE);
  // With no request recorded, the requester stays at -1.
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
          // Time stands still unless moved here. A shutdown that has not ended after 1000 ticks
          // leaves the loop and gives status 11.
          ticks_advance_fake(1);
          main_loop_step();
        }
        exit(11);
      },
      testing::ExitedWithCode(kExitRestart), "");
  EXPECT_EQ(access((root / "/var/warmstart").c_str(), F_OK), 0);
}

TEST_F(ShutdownTest, ConnectionsAreRefusedWhileAShutdownRuns) {
  TempRoot root({"etc", "var", "tmp"});
  int port = free_port();
  // Each status names a stage: 10 no service, 11 no listener before the shutdown, 12 no shutdown
  // task left, 13 a port still open, 14 both ports refused as wanted.
  EXPECT_EXIT(
      {
        ServiceEntry* service =
            socket_manager.add_service(port, AF_INET, SOCK_STREAM, 8, close_connection, 0, 1024, "svc", 0);
        if (!service) exit(10);
        if (!connects(port)) exit(11);
        // The parameter partition stays busy, so the shutdown waits there.
        param_hooks.flash_claim = [] { return -1; };
        request_shutdown(SHUTDOWN_RESTART);
        for (int i = 0; i < 10; ++i) {
          // Ten rounds let the shutdown get as far as the claim that keeps failing, so the checks
          // below run while it is under way.
          ticks_advance_fake(1);
          main_loop_step();
        }
        if (task_find("shutdown") < 0) exit(12);
        // Nor does a port setting changed meanwhile open a listener again.
        static int moved;
        moved = free_port();
        service->wanted_port = [](intptr_t) { return moved; };
        params_changed();
        for (int i = 0; i < 10; ++i) {
          // Gives the changed port setting time to take effect, if it were going to.
          ticks_advance_fake(1);
          main_loop_step();
        }
        int status = connects(port) || connects(moved) ? 13 : 14;
        socket_manager.close_all();
        service->link.unlink();
        delete service;
        exit(status);
      },
      testing::ExitedWithCode(14), "");
}
