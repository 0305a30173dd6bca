// Path mapping onto PLATFORM_ROOT.
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The root prefix is loaded from the environment on first use and kept in a static buffer, which
// platform_path puts before each path it maps. PlatformPath and write_text_file build on that
// mapping.
char root_buf[PATH_MAX];
bool root_known;

void load_root() {
  const char* env = getenv("PLATFORM_ROOT");
  root_buf[0] = '\0';
  // Unset, empty and "/" all mean no prefix. Trailing slashes go, so "/tmp/r/" with "/etc/x" gives
  // "/tmp/r/etc/x".
  if (env && *env && strcmp(env, "/") != 0) {
    snprintf(root_buf, sizeof root_buf, "%s", env);
    size_t n = strlen(root_buf);
    while (n > 0 && root_buf[n - 1] == '/') root_buf[--n] = '\0';
  }
  root_known = true;
}

}  // namespace

const char* platform_root() {
  if (!root_known) load_root();
  return root_buf;
}

void platform_root_reload() { load_root(); }

const char* platform_path(const char* path, char* buf, size_t size) {
  int n = snprintf(buf, size, "%s%s", platform_root(), path);
  // snprintf returns the length it wanted without the terminator, so a result equal to size is
  // already cut.
  if (n < 0 || static_cast<size_t>(n) >= size) return nullptr;
  return buf;
}

PlatformPath::PlatformPath(const char* path) {
  // An empty path makes open and stat fail, where a cut one could name another file.
  if (!platform_path(path, buf_, sizeof buf_)) buf_[0] = '\0';
}

bool write_all(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int write_text_file(const char* path, const char* text, unsigned mode) {
  PlatformPath mapped(path);
  int fd = open(mapped, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    perror(path);
    return 0;
  }
  // open's mode is reduced by the umask and ignored for an existing file, so it is set explicitly.
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, text, strlen(text));
  if (close(fd) != 0) ok = false;
  if (!ok) perror(path);
  return ok;
}
