// The board device and buttons: real ioctls on character devices, or the
// host stand-in when the node under the platform root is a plain file/FIFO.
#include "platform/board.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr int kMaxButtons = 4;

struct Board {
  int fd = -1;
  bool real = false;
  uint32_t gpio = 0;  // stand-in: the GPIO line word
  int log_fd = -1;  // stand-in: the request log, kept open while the board is
} board;

struct Button {
  int fd = -1;
  bool real = false;
  uint32_t config[kBoardWords] = {};
} buttons[kMaxButtons];

bool is_char_device(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// One line per request: the request code, then its argument words. The log
// stays open and each line is one write: the activity LED alone may ask a
// hundred times a second.
void log_line(unsigned long request, const int32_t* w, int n) {
  if (board.log_fd < 0) return;
  char line[16 + kBoardWords * 12];
  int at = snprintf(line, sizeof line, "%08lx", request);
  for (int i = 0; i < n && at > 0 && static_cast<size_t>(at) < sizeof line; ++i)
    at += snprintf(line + at, sizeof line - static_cast<size_t>(at), " %d", w[i]);
  if (at <= 0 || static_cast<size_t>(at) >= sizeof line - 1) return;
  line[at++] = '\n';
  ssize_t written = write(board.log_fd, line, static_cast<size_t>(at));
  (void)written;  // a lost log line changes nothing for the daemon
}

constexpr int64_t kNsPerTick = 10000000;

// The board's counter starts at power-on, so the device's up-times count
// from its start and go back at each restart. The stand-in's device starts
// with the process: its counter starts at the first open.
int64_t standin_start_ns = -1;

uint64_t standin_ticks() { return static_cast<uint64_t>((clock_monotonic_ns() - standin_start_ns) / kNsPerTick); }

// {line mask, level, ...}: set or clear the lines of the mask.
void standin_write_gpio(const int32_t* w) {
  uint32_t mask = static_cast<uint32_t>(w[0]);
  if (w[1]) {
    board.gpio |= mask;
  } else {
    board.gpio &= ~mask;
  }
}

int standin_request(unsigned long request, void* arg) {
  switch (request) {
    case kBoardReadTicks:
      *static_cast<uint64_t*>(arg) = standin_ticks();
      return 0;
    case kBoardReadGpio: {
      int32_t* w = static_cast<int32_t*>(arg);
      w[0] = static_cast<int32_t>(board.gpio);
      return 0;
    }
    case kBoardWriteGpio: {
      const int32_t* w = static_cast<const int32_t*>(arg);
      standin_write_gpio(w);
      log_line(request, w, kBoardWords);
      return 0;
    }
    case kBoardSetMode:
    case kBoardLedPattern:
    case kBoardActivity:
    case kBoardSerialSetup:
      log_line(request, static_cast<const int32_t*>(arg), 1);
      return 0;
    case kBoardSerialProbe:
      *static_cast<int32_t*>(arg) = 0;
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
}

Button* button_at(int handle) {
  if (handle < 0 || handle >= kMaxButtons || buttons[handle].fd < 0) return nullptr;
  return &buttons[handle];
}

}  // namespace

int board_open() {
  if (board.fd >= 0) return 1;
  PlatformPath path("/dev/gpio");
  board.real = is_char_device(path);
  board.fd = open(path, board.real ? O_WRONLY : O_RDONLY);
  if (board.fd < 0) return 0;
  if (board.real) return 1;
  if (standin_start_ns < 0) standin_start_ns = clock_monotonic_ns();
  char log_path[PATH_MAX];
  int n = snprintf(log_path, sizeof log_path, "%s.log", path.c_str());
  if (n > 0 && static_cast<size_t>(n) < sizeof log_path) {
    board.log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  return 1;
}

void board_close() {
  if (board.fd >= 0) close(board.fd);
  board.fd = -1;
  if (board.log_fd >= 0) close(board.log_fd);
  board.log_fd = -1;
  board.gpio = 0;
}

int board_is_open() { return board.fd >= 0; }

int board_request(unsigned long request, void* arg) {
  if (board.fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (board.real) return ioctl(board.fd, request, arg) < 0 ? -1 : 0;
  return standin_request(request, arg);
}

int button_open(int index) {
  if (index < 0 || index >= kMaxButtons) return -1;
  char node[32];
  snprintf(node, sizeof node, "/dev/button%d", index);
  PlatformPath path(node);
  Button& b = buttons[index];
  b.real = is_char_device(path);
  // The stand-in FIFO is opened for writing too, so an absent writer reads
  // as "no press" instead of end of file.
  b.fd = open(path, (b.real ? O_RDONLY : O_RDWR) | O_NONBLOCK);
  return b.fd < 0 ? -1 : index;
}

void button_close(int handle) {
  Button* b = button_at(handle);
  if (!b) return;
  close(b->fd);
  b->fd = -1;
}

int button_request(int handle, unsigned long request, void* arg) {
  Button* b = button_at(handle);
  if (!b) {
    errno = EBADF;
    return -1;
  }
  if (b->real) return ioctl(b->fd, request, arg) < 0 ? -1 : 0;
  if (request == kButtonGetConfig) {
    memcpy(arg, b->config, sizeof b->config);
    return 0;
  }
  if (request == kButtonSetConfig) {
    memcpy(b->config, arg, sizeof b->config);
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

int button_fd(int handle) {
  Button* b = button_at(handle);
  return b ? b->fd : -1;
}

int button_read(int handle, char* press) {
  Button* b = button_at(handle);
  if (!b) return -1;
  char record[16];
  ssize_t n = read(b->fd, record, b->real ? sizeof record : 1);
  if (n > 0) {
    *press = record[0];
    return 1;
  }
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  return 0;
}
