// A fresh device root with the printer simulator running in it, for tests
// and benchmarks that talk to simulated printers through the usbfs stand-in.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"

#ifndef PRINTERSIM_PATH
#error "PRINTERSIM_PATH names the printersim binary"
#endif

extern char** environ;

class PrinterSimRoot {
public:
  // Make the root and start the simulator with the device options given
  // (e.g. {"--printer", "1:0"}); false when it did not come up.
  bool start(const std::vector<std::string>& devices) {
    char tmpl[] = "/tmp/psim-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root = tmpl;
    control = root + "/ctl";
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    platform_root_reload();
    std::vector<std::string> args = {PRINTERSIM_PATH, "run", "--root", root, "--control", control};
    args.insert(args.end(), devices.begin(), devices.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The simulator runs in the root, so capture files land there (NAME.prn).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    int r = posix_spawn(&pid, PRINTERSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return false;
    for (int i = 0; i < 500; ++i) {  // up to 5 s for the control socket
      for (const char* device : {"", " tty", " parport0", " epsb"})
        if (ctl(std::string("info") + device).rfind("ok", 0) == 0) return true;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }

  void stop() {
    if (pid > 0) {
      ctl("quit");
      int status;
      for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(10000);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (!root.empty()) {
      std::string cmd = "rm -rf '" + root + "'";
      (void)system(cmd.c_str());
      root.clear();
    }
    unsetenv("PLATFORM_ROOT");
    platform_root_reload();
  }

  ~PrinterSimRoot() { stop(); }

  // One control command; its answer line, or "" when the simulator is away.
  std::string ctl(const std::string& line) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string out = line + "\n";
      if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
      }
    }
    close(fd);
    return answer;
  }

  // What a simulated printer received ("usb0", "tty").
  std::string capture(const std::string& name) const {
    std::ifstream f(root + "/" + name + ".prn", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  std::string root;
  std::string control;
  pid_t pid = -1;
};
