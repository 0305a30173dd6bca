// The supplicant thread: runs the supplicant program for one interface,
// with control sockets under "/var/wifi" and no configuration file, and
// waits for it to end. The daemon reaches it only through those sockets.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "net/utils.h"
#include "net/wlan.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "platform/supplicant.h"

namespace {

// Runs a child process from a thread of its own and ends it again. wlan_start records the
// interface and mode, then creates the thread and after it the monitor task; the thread spawns the
// program, publishes its pid, blocks until it exits and then sets supplicant_ended. wlan_stop asks
// for the end, polls that flag, falls back on signals and finally joins the thread.
constexpr char kCtrlDir[] = "/var/wifi";
constexpr char kGlobalCtrl[] = "/var/wpactrl";
constexpr Ticks kStopStep = 10;
constexpr int kStopSteps = 200;  // at most two seconds for the program to end

struct SupplicantStart {
  uint8_t mode;
  char if_name[kWlanIfNameMax + 1];
};

// Static because the new thread may read it after wlan_start has returned.
SupplicantStart start_record;
pthread_t supplicant_thread;
bool thread_started;
std::atomic<pid_t> supplicant_pid{0};
std::atomic<bool> supplicant_ended{false};

void* supplicant_thread_main(void* arg) {
  const auto* record = static_cast<const SupplicantStart*>(arg);
  char program[PATH_MAX], ctrl_dir[PATH_MAX], global[PATH_MAX];
  supplicant_program(program, sizeof program);
  platform_path(kCtrlDir, ctrl_dir, sizeof ctrl_dir);
  platform_path(kGlobalCtrl, global, sizeof global);
  mkdir(ctrl_dir, 0700);
  char if_name[kWlanIfNameMax + 1];
  snprintf(if_name, sizeof if_name, "%s", record->if_name);
  char driver[] = "nl80211", wired[] = "wired";
  char opt_i[] = "-i", opt_d[] = "-D", opt_c[] = "-C", opt_g[] = "-g";
  char* argv[] = {program, opt_i, if_name, opt_d, record->mode ? driver : wired, opt_c, ctrl_dir, opt_g, global,
                  nullptr};
  printf("************ start wpa supplicant *******************\n");
  fflush(stdout);
  pid_t pid;
  if (spawn_program(&pid, program, argv, -1) != 0) {
    printf("wpa supplicant %s not started\n", program);
    // Set on this path too, or wlan_stop would wait its full two seconds for a program that never
    // ran.
    supplicant_ended = true;
    return reinterpret_cast<void*>(-1);
  }
  supplicant_pid = pid;
  int status = 0;
  // A signal handler can interrupt the wait while the program still runs, so it is taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) printf("wpa supplicant ended by signal %d\n", WTERMSIG(status));
  else printf("wpa supplicant ended with status %d\n", WEXITSTATUS(status));
  fflush(stdout);
  supplicant_ended = true;
  return nullptr;
}

}  // namespace

void wlan_start(const char* if_name, int mode) {
  start_record.mode = mode == 0 ? kWlanModeWired : kWlanModeRadio;
  if (mode == 1) wlan_led_state(param_values.wifi_mode == 1 ? 0 : 6);
  snprintf(start_record.if_name, sizeof start_record.if_name, "%s", if_name);
  // Filled before the task starts: the task is given the address of this copy, which outlasts the
  // caller's string.
  snprintf(wlan_state.if_name, sizeof wlan_state.if_name, "%s", if_name);
  wlan_state.mode = start_record.mode;
  if (pthread_create(&supplicant_thread, nullptr, supplicant_thread_main, &start_record) != 0) exit(-1);
  thread_started = true;
  task_create(wlan_monitor_task, kWlanMonitorStack, mode, reinterpret_cast<intptr_t>(wlan_state.if_name),
              "WPS-monitor");
}

// The socket only serves to ask for the flags; failing to open one also reads as not present.
bool wlan_interface_present(const char* if_name) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  short flags = 0;
  bool present = if_get_flags(fd, if_name, &flags) >= 0;
  close(fd);
  return present;
}

void wlan_stop() {
  if (!thread_started) return;
  wlan_terminate();
  for (int i = 0; i < kStopSteps && !supplicant_ended; ++i) {
    // After 100 steps of 10 ticks, one second, SIGTERM is sent; SIGKILL follows when the second
    // one has passed. The pid must be above 0, since kill with 0 would signal the daemon's own
    // process group.
    if (i == kStopSteps / 2 && supplicant_pid > 0) kill(supplicant_pid, SIGTERM);
    task_wait(0, kStopStep);
  }
  if (!supplicant_ended && supplicant_pid > 0) kill(supplicant_pid, SIGKILL);
  pthread_join(supplicant_thread, nullptr);
  thread_started = false;
}
