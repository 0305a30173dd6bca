// The shared set-up of the fuzz targets.
#include "harness.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "net/socket.h"
#include "platform/paths.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_config.h"
#include "services/service_table.h"
#include "task_helpers.h"

namespace {

constexpr Ticks kFakeStart = 1000;
constexpr int kStepGuard = 100000;
// An hour of device time: every wait on a peer has a shorter limit.
constexpr Ticks kHangTicks = 3600 * kTicksPerSecond;
constexpr const char* kRootDirs[] = {"etc", "var", "tmp", "flash", "proc"};

std::string root;
TestPort* port;

void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void make_root() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzroot.XXXXXX";
  if (!mkdtemp(templ.data())) {
    perror("mkdtemp");
    abort();
  }
  root = templ;
  for (const char* dir : kRootDirs) std::filesystem::create_directories(root + "/" + dir);
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  platform_root_reload();
  atexit(remove_root);
}

// One USB port at factory settings, as the print tests have it.
void make_device() {
  memset(&product_params, 0, sizeof product_params);
  product_params.printer_ports = 1;
  product_params.device_types[0] = 'U';
  snprintf(product_params.default_name, sizeof product_params.default_name, "PS-FUZZ");
  params_init();
  memset(edition_flags, 0, sizeof edition_flags);
  param_values.job_rcvtmout = 0;
  port_tables_reset();
  lp_sessions_reset();
  port = new TestPort(0);
  port->attach(nullptr);
  port->complete_at_once = true;
  port_dev[0] = port_top[0] = port;
  job_list_load();
}

}  // namespace

void fuzz_start() {
  if (port) return;
  make_root();
  task_init();
  ticks_set_fake(true, kFakeStart);
  ticks_start();
  make_device();
}

std::string fuzz_path(const char* device_path) { return root + device_path; }

TestPort* fuzz_port() { return port; }

void fuzz_run() {
  for (int guard = 0; guard < kStepGuard; ++guard) {
    timer_poll();
    socket_manager.poll();
    if (!task_any_ready()) return;
    task_dispatch();
  }
  fprintf(stderr, "fuzz: the kernel never went idle\n");
  abort();
}

void fuzz_run_until_gone(int task) {
  for (Ticks waited = 0; waited < kHangTicks; ++waited) {
    fuzz_run();
    if (task < 0 || task_slot(task)->state == TASK_FREE) return;
    ticks_advance_fake(1);
  }
  fprintf(stderr, "fuzz: task %d still alive after an hour of device time\n", task);
  abort();
}

int fuzz_spawn(std::function<void()> body, const char* name) { return spawn_owned_task(std::move(body), name, 2048); }

Socket* fuzz_socket_pair(int* peer) {
  Socket* s = paired_socket(peer);
  if (!s) {
    perror("socketpair");
    abort();
  }
  return s;
}

void fuzz_drain(int fd) {
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

std::vector<std::string> fuzz_split(const uint8_t* data, size_t size, char separator, size_t max) {
  std::vector<std::string> pieces;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  while (pieces.size() + 1 < max) {
    const char* at = static_cast<const char*>(memchr(p, separator, static_cast<size_t>(end - p)));
    if (!at) break;
    pieces.emplace_back(p, at);
    p = at + 1;
  }
  pieces.emplace_back(p, end);
  return pieces;
}

void fuzz_serve(const ServiceRow& row, int stack_units, const std::string& head, const uint8_t* data,
                size_t size) {
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  const ServiceBinding binding = {&row, 0};  // outlives the task: it ends below
  int task = task_create(service_connection_task, stack_units, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(&binding), row.task_name);
  if (task < 0) abort();
  s->owner = task;
  // The socketpair holds far more than the largest input.
  if (write(peer, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
      write(peer, data, size) != static_cast<ssize_t>(size))
    abort();
  shutdown(peer, SHUT_WR);
  fuzz_run_until_gone(task);
  fuzz_drain(peer);
  close(peer);
  fuzz_run();
  fuzz_port()->printed.clear();
}
