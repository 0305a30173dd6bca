// The start options and the counter files.
#include "core/start_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"

// Holds the one set of start options and keeps small numbers as decimal text in files. Each call
// opens and closes its own file and reports failure as 0.
StartOptions start_options;

int read_counter(const char* path, int* out) {
  *out = 0;
  int fd = open(PlatformPath(path), O_RDONLY);
  if (fd < 0) return 0;
  char text[32];
  // One byte stays free for the terminator that atoi needs, since read adds none.
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  *out = atoi(text);
  return 1;
}

int write_counter(const char* path, int n) {
  PlatformPath p(path);
  int fd = open(p, O_WRONLY | O_CREAT, 0644);
  if (fd < 0) {
    perror(p);
    return 0;
  }
  char text[16];
  int len = snprintf(text, sizeof text, "%d", n);
  bool ok = write(fd, text, static_cast<size_t>(len)) == len;
  close(fd);
  if (!ok) perror(p);
  return ok ? 1 : 0;
}

int cert_file_present(const char* path) {
  PlatformPath p(path);
  struct stat st;
  if (stat(p, &st) != 0) return 0;
  // 0640 has the group read bit and becomes 0600; 0600 is left alone.
  if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) chmod(p, 0600);
  return 1;
}
