// Task "ipsecd" and the setkey runs: the policy and IKE files written (or
// linked to the user's files), the policies loaded and loaded again as
// their settings change, flushed at shutdown,
// and the SAD/SPD listings of the status page. A failed fork or pipe is
// reported and the daemon goes on.
#include "net/security/ipsec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "core/start_options.h"
#include "net/if.h"
#include "net/security/ipsec_rules.h"
#include "platform/paths.h"
#include "platform/spawn.h"

namespace {

constexpr Ticks kDhcpWaitTicks = 500;
constexpr size_t kReadChunk = 128;

pthread_t racoon_pthread;
bool racoon_running;

// Runs setkey with up to two arguments, its output on out_fd when >= 0;
// the child's pid, or -1 (reported with the caller's name).
pid_t spawn_setkey(const char* caller, const char* arg1, const char* arg2, int out_fd) {
  PlatformPath program(kSetkeyProgram);
  char a1[PATH_MAX], a2[PATH_MAX];
  snprintf(a1, sizeof a1, "%s", arg1);
  snprintf(a2, sizeof a2, "%s", arg2 ? arg2 : "");
  char* argv[] = {const_cast<char*>(program.c_str()), a1, arg2 ? a2 : nullptr, nullptr};
  pid_t pid;
  int r = spawn_program(&pid, program, argv, out_fd);
  if (r == 0) return pid;
  errno = r;
  printf("%s() vfork(): %m\n", caller);
  return -1;
}

void wait_child(const char* caller, pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    printf("%s() waitpid(%d): %m\n", caller, pid);
    return;
  }
}

void own_address(char* out, size_t size) {
  uint32_t a = net_ipv4_addr();
  if (!inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(size))) snprintf(out, size, "0.0.0.0");
}

// path as a link to the user's file: 1, or 0 (reported).
int link_user_file(const char* caller, const char* target, const char* path) {
  PlatformPath t(target), p(path);
  unlink(p);
  if (symlink(t, p) == 0) return 1;
  printf("%s() symlink(\"%s\",\"%s\"): %m\n", caller, target, path);
  return 0;
}

FILE* create_file(const char* caller, const char* path, int mode) {
  PlatformPath p(path);
  unlink(p);
  int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, mode);
  FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    printf("%s() fopen(\"%s\"): %m\n", caller, path);
  }
  return f;
}

bool some_rule_requires_ipsec() {
  IpsecRuleView rules[kIpsecRules];
  int n = ipsec_enabled_rules(rules);
  for (int i = 0; i < n; ++i) {
    if (rules[i].rule->action == kIpsecRequire) return true;
  }
  return false;
}

// Every file the set-up writes, as the settings give it now (one text,
// from malloc; null when it cannot be built). Files the user loaded follow
// no setting.
char* setup_text() {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (!f) return nullptr;
  if (param_values.ipsec_config == 1) {
    fputs(kUserSetkeyConf, f);
  } else {
    char address[INET_ADDRSTRLEN];
    own_address(address, sizeof address);
    ipsec_write_policies(f, kSetkeyConf, address);
    if (some_rule_requires_ipsec()) ipsec_write_ike(f, f, kRacoonConf, address);
  }
  fclose(f);
  return text;
}

void load_policies() {
  start_setkey();
  bool racoon = param_values.ipsec_config == 0 ? some_rule_requires_ipsec()
                                                : access(PlatformPath(kUserRacoonConf), F_OK) == 0;
  if (racoon) start_racoon();
}

// The policies follow the settings they are built from (a raw port moved,
// a rule changed, a new address): loaded again whenever the files would
// read otherwise. With `ipsec` switched off they are flushed and the task
// ends.
void ipsecd_task(intptr_t, intptr_t) {
  if (param_values.ip_dhcp || param_values.ip_bootp) task_wait(0, kDhcpWaitTicks);
  char* loaded = nullptr;
  for (uint32_t seen = params_changes() - 1;;) {
    if (params_changes() == seen) task_wait(EV_SETTINGS_CHANGED, 0);
    seen = params_changes();
    if (!param_values.ipsec) break;
    char* wanted = setup_text();
    if (wanted && loaded && strcmp(wanted, loaded) == 0) {
      free(wanted);
      continue;
    }
    free(loaded);
    loaded = wanted;
    load_policies();
  }
  free(loaded);
  stop_racoon();
  task_exit();
}

}  // namespace

void ipsec_start() {
  if (!param_values.ipsec) return;
  bool warm = access(PlatformPath(kWarmStartFile), F_OK) == 0;
  if (!warm && param_values.ipsec_testmode) {
    params_set("ipsec", "off", 0);
    return;
  }
  task_create(ipsecd_task, kIpsecdStack, 0, 0, "ipsecd");
}

int start_setkey() {
  if (param_values.ipsec_config == 1) {
    if (!link_user_file("start_setkey", kUserSetkeyConf, kSetkeyConf)) return 0;
  } else {
    FILE* f = create_file("start_setkey", kSetkeyConf, 0644);
    if (!f) return 0;
    char address[INET_ADDRSTRLEN];
    own_address(address, sizeof address);
    ipsec_write_policies(f, kSetkeyConf, address);
    fclose(f);
  }
  pid_t pid = spawn_setkey("start_setkey", "-f", PlatformPath(kSetkeyConf), -1);
  if (pid > 0) wait_child("start_setkey", pid);
  return pid > 0 ? 1 : 0;
}

int start_racoon() {
  if (param_values.ipsec_config == 1) {
    if (!link_user_file("start_racoon", kUserRacoonConf, kRacoonConf)) return 0;
  } else {
    FILE* conf = create_file("start_racoon", kRacoonConf, 0644);
    FILE* psk = conf ? create_file("start_racoon", kPskFile, 0600) : nullptr;
    if (!psk) {
      if (conf) fclose(conf);
      return 0;
    }
    char address[INET_ADDRSTRLEN];
    own_address(address, sizeof address);
    ipsec_write_ike(conf, psk, kRacoonConf, address);
    fclose(conf);
    fclose(psk);
    chmod(PlatformPath(kPskFile), 0600);
  }
  unlink(PlatformPath(kRacoonLog));
  printf("racoon command line: <racoon -F -f %s -l %s>\n", kRacoonConf, kRacoonLog);
  return 1;
}

void stop_racoon() {
  if (racoon_running) {
    if ((errno = pthread_kill(racoon_pthread, SIGTERM)) != 0) {
      printf("%s() pthread_kill(racoon_pthread): %m\n", "stop_racoon");
    }
    if ((errno = pthread_join(racoon_pthread, nullptr)) != 0) {
      printf("%s() pthread_join(racoon_pthread): %m\n", "stop_racoon");
    }
    racoon_running = false;
  }
  stop_setkey();
}

void stop_setkey() {
  if (access(PlatformPath(kSetkeyProgram), X_OK) != 0) return;  // nothing was ever loaded
  pid_t pid = spawn_setkey("stop_setkey", "-F", "-FP", -1);
  if (pid > 0) wait_child("stop_setkey", pid);
}

size_t call_setkey(char* buffer, size_t size, const char* argument) {
  size_t start = strnlen(buffer, size);
  if (start >= size) return 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) {
    printf("%s() pipe(): %m\n", "call_setkey");
    return 0;
  }
  pid_t pid = spawn_setkey("call_setkey", argument, nullptr, fds[1]);
  close(fds[1]);
  size_t used = start;
  char chunk[kReadChunk];
  ssize_t n;
  while (pid > 0 && (n = read(fds[0], chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    size_t take = static_cast<size_t>(n) < size - 1 - used ? static_cast<size_t>(n) : size - 1 - used;
    memcpy(buffer + used, chunk, take);
    used += take;  // what does not fit is read and dropped, so the child ends
  }
  buffer[used] = '\0';
  close(fds[0]);
  if (pid > 0) wait_child("call_setkey", pid);
  return used - start;
}
