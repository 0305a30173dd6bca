// File tests, CA link repair, relay pump and small tests.
#include "web/support.h"

#include <fnmatch.h>
#include <glob.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace {

constexpr int kRelayPiece = 4096;
constexpr const char* kRootCertPath = "/etc/certs/cert_root.pem";

// A failed fstat counts as "not a socket", so the relay then falls back to plain read and write.
int is_socket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Hash names of CA files that are links to cert_root.pem get the file itself.
void relink_one(const char* hash_path, const char* root_path) {
  if (!is_same_file_link(hash_path, root_path)) return;
  if (unlink(hash_path) != 0) return;
  // Moves the real file to the hash name, which frees the root name for the link made next. If the
  // move fails, the file stays under its root name.
  if (rename(root_path, hash_path) != 0) return;
  const char* slash = strrchr(hash_path, '/');
  // The link holds only the name after the last slash, such as "1a2b3c4d.0", which resolves
  // because both names lie in the same directory.
  if (symlink(slash ? slash + 1 : hash_path, root_path) != 0) {
    fprintf(stderr, "symlink(%s,%s): %m\n", hash_path, root_path);
  }
}

// Per-process views that give away another process' files, memory or
// secrets.
constexpr const char* kRefusedProcEntries[] = {"root", "cwd", "fd", "fdinfo", "map_files", "environ", "mem",
                                               "pagemap"};

// The files the diagnostic file reader serves (one '*' stands for one path
// component), named as asked and as the directory browser finds them once
// links are resolved: the system's and the network's state. The rest of
// /proc and /sys (kernel symbols and addresses, memory maps, keys, mounts)
// stays unread whatever its mode, as the daemon reads it as root.
constexpr const char* kDiagnosticFiles[] = {
    "/proc/meminfo", "/proc/version", "/proc/uptime", "/proc/loadavg", "/proc/stat", "/proc/cpuinfo",
    "/proc/interrupts", "/proc/devices", "/proc/vmstat", "/proc/buddyinfo", "/proc/partitions",
    "/proc/filesystems", "/proc/bus/usb/devices",
    "/proc/net/*", "/proc/self/net/*", "/proc/[0-9]*/net/*",
    "/proc/self/status", "/proc/self/statm", "/proc/[0-9]*/status", "/proc/[0-9]*/statm",
    "/sys/class/net/*/*", "/sys/class/net/*/statistics/*",
    "/sys/devices/virtual/net/*/*", "/sys/devices/virtual/net/*/statistics/*",
    "/sys/devices/*/*/net/*/*", "/sys/devices/*/*/net/*/statistics/*",
};

// The character after the prefix must be a slash or the end: "/proc/stat" is under "/proc",
// "/process" is not.
bool under(const char* path, const char* dir) {
  size_t n = strlen(dir);
  return strncmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

}  // namespace

// Compares text only, so the path must already be resolved, as send_info_file does with realpath.
int path_in_diagnostics(const char* path) { return under(path, "/proc") || under(path, "/sys") ? 1 : 0; }

int diagnostic_file_allowed(const char* path) {
  // A '*' in the patterns would match ".." as a component, so the text is refused wherever it
  // occurs.
  if (strstr(path, "..")) return 0;
  for (const char* pattern : kDiagnosticFiles)
    if (fnmatch(pattern, path, FNM_PATHNAME) == 0) return 1;
  return 0;
}

// Expects the resolved path and compares whole components: "/proc/12/fd/3" is refused at "fd",
// while "/proc/meminfo" passes although "mem" is listed.
int refused_proc_entry(const char* path) {
  if (!under(path, "/proc")) return 0;
  // strtok_r writes into the text it splits, hence the copy.
  char copy[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", path);
  char* rest = nullptr;
  for (char* part = strtok_r(copy, "/", &rest); part; part = strtok_r(nullptr, "/", &rest))
    for (const char* refused : kRefusedProcEntries)
      if (strcmp(part, refused) == 0) return 1;
  return 0;
}

// Returns 1 to refuse. The path is used only when no stat result is given; stat follows links, so
// the target is judged, and a failure refuses.
int file_refused(const char* path, const struct stat* st) {
  struct stat own;
  if (!st) {
    if (stat(path, &own) != 0) return 1;
    st = &own;
  }
  if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode) || S_ISFIFO(st->st_mode) ||
      S_ISSOCK(st->st_mode)) {
    return 1;
  }
  // Only the read bit for others counts: mode 0644 passes, 0640 does not.
  return (st->st_mode & S_IROTH) ? 0 : 1;
}

int is_same_file_link(const char* path, const char* target) {
  struct stat link_st, path_st, target_st;
  if (lstat(path, &link_st) != 0 || !S_ISLNK(link_st.st_mode)) return 0;
  if (stat(path, &path_st) != 0 || stat(target, &target_st) != 0) return 0;
  // Inode numbers are unique only within one device, so both must agree.
  return path_st.st_ino == target_st.st_ino && path_st.st_dev == target_st.st_dev;
}

int glob_err(const char* path, int error) {
  // %m prints the text for errno, so the error glob reports is stored there first. Returning 0
  // lets glob carry on.
  errno = error;
  fprintf(stderr, "% 4d %s(%s,%d) %m\n", __LINE__, "glob_err", path, error);
  return 0;
}

int relink_root_certificate() {
  PlatformPath root(kRootCertPath);
  struct stat st;
  int result = lstat(root, &st);
  // lstat does not follow links, so once the root name has become a link, a later run stops here
  // with 0. A missing file gives lstat's -1.
  if (result != 0 || !S_ISREG(st.st_mode)) return result;
  constexpr const char* kHashPattern = "/etc/certs/????????.0";
  PlatformPath pattern(kHashPattern);
  glob_t found = {};
  int rc = glob(pattern, 0, glob_err, &found);
  if (rc != 0 && rc != GLOB_NOMATCH) {
    fprintf(stderr, "% 4d %s() glob(%s) %m\n", __LINE__, "relink_root_certificate", pattern.c_str());
  }
  // With two hash links, the second round moves the link made by the first: the root name then
  // leads to the second name, and that to the first, which holds the file.
  for (size_t i = 0; rc == 0 && i < found.gl_pathc; ++i) relink_one(found.gl_pathv[i], root);
  globfree(&found);
  return 0;
}

void relay_handler(int fd, int readable, void* data) {
  if (!readable) return;
  auto* end = static_cast<RelayEnd*>(data);
  int pending = 0;
  // An unknown, zero or oversized count asks for a full piece: this keeps within the buffer and
  // lets the receive itself report the end of the stream.
  if (ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0 || pending > kRelayPiece) {
    pending = kRelayPiece;
  }
  char piece[kRelayPiece];
  const bool from_socket = is_socket(fd);
  // Peeking leaves the bytes queued until the peer's share is known: if 1000 are peeked and 600
  // sent, 600 are then removed and 400 wait for the next call.
  ssize_t got = from_socket ? recv(fd, piece, static_cast<size_t>(pending), MSG_PEEK | MSG_DONTWAIT)
                            : read(fd, piece, static_cast<size_t>(pending));
  if (got <= 0) {
    *end->ended = 1;
    return;
  }
  // A full peer does not block the relay, and a closed one gives an error instead of SIGPIPE.
  ssize_t put = is_socket(end->peer_fd)
                    ? send(end->peer_fd, piece, static_cast<size_t>(got), MSG_DONTWAIT | MSG_NOSIGNAL)
                    : write(end->peer_fd, piece, static_cast<size_t>(got));
  // What the peer did not take stays queued in the source socket.
  if (from_socket && put > 0) (void)recv(fd, piece, static_cast<size_t>(put), MSG_DONTWAIT);
}

int wvlan_level_percent(int level_dbm) {
  static constexpr struct {
    int floor;
    int percent;
  } kBars[] = {{-44, 100}, {-64, 80}, {-74, 60}, {-84, 40}, {-89, 20}};
  // The floors fall from row to row, so the first one met decides: -70 misses -44 and -64, meets
  // -74 and gives 60. Below -89 the result is 0.
  for (const auto& bar : kBars) {
    if (level_dbm >= bar.floor) return bar.percent;
  }
  return 0;
}

int list_contains(const char* list, int value) {
  const char* p = list;
  while (p && *p) {
    char* next = nullptr;
    long number = strtol(p, &next, 10);
    if (next != p && number == value) return 1;
    // Goes on from where the number ended, or from the entry itself if it has none, so unreadable
    // entries are skipped. Numbers compare whole: 1 is not found in "10,12".
    p = strchr(next != p ? next : p, ',');
    if (p) ++p;
  }
  return 0;
}

// Reads up to index 14, so the array needs at least 15 entries. Flags outside the list, such as 3
// or 13, do not affect the answer.
int edition_is_plain(const uint8_t* flags) {
  static constexpr int kSpecial[] = {0, 1, 2, 5, 6, 8, 9, 10, 11, 12, 14};
  for (int flag : kSpecial) {
    if (flags[flag]) return 0;
  }
  return 1;
}

int is_logo_product(const ProductParams* record) {
  static constexpr uint32_t kLogoProjects[] = {283, 284, 297, 298, 302, 304, 306, 314, 1001};
  for (uint32_t project : kLogoProjects) {
    if (record->hw_project == project) return 1;
  }
  return 0;
}
