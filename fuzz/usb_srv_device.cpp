// A USB server client's request stream with a printer attached: the
// printer simulator plays a USB printer in slot 1 (bus 1, device 2), so
// the device is listed, taken, configured, and its control, bulk and
// interrupt transfers are carried out and reaped. The simulator runs in a
// process of its own for the whole fuzzing run and dies with it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/product.h"
#include "platform/paths.h"
#include "print/usb_tree.h"
#include "usb_srv_input.h"

namespace {

constexpr unsigned kProjectMapA = 297;  // slot 1: bus 1, root port 0
constexpr int kStartPolls = 500;        // 5 s for the simulator to come up

std::string root;

void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// The simulator's answer to "info": it is up once it answers.
bool simulator_answers(const std::string& control) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            write(fd, "info\n", 5) == 5;
  char c = 0;
  up = up && read(fd, &c, 1) == 1 && c == 'o';
  if (fd >= 0) close(fd);
  return up;
}

[[noreturn]] void give_up(const char* what) {
  fprintf(stderr, "fuzz: %s\n", what);
  abort();
}

// A fresh device root under $TMPDIR with the simulator's printer in it.
void start_printer() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzusb.XXXXXX";
  if (!mkdtemp(templ.data())) give_up("no device root");
  root = templ;
  atexit(remove_root);
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  platform_root_reload();
  std::string control = root + "/ctl";
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) give_up("fork failed");
  if (pid == 0) {
    // Ends with the fuzzer, however the fuzzer ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent || chdir(root.c_str()) != 0) _exit(1);
    execl(PRINTERSIM_PATH, PRINTERSIM_PATH, "run", "--root", root.c_str(), "--control", control.c_str(),
          "--printer", "1:0", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; !simulator_answers(control); ++i) {
    if (i == kStartPolls) give_up("the printer simulator did not come up");
    usleep(10000);
  }
  product_params.hw_project = kProjectMapA;
  if (usb_init(usb_port_map_for(kProjectMapA, 0)) != 0) give_up("no USB tree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (start_printer(), true);
  (void)started;
  usb_srv_serve_input(data, size);
  return 0;
}
