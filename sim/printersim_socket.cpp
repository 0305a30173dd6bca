// Listening UNIX sockets for the simulator.
#include "sim/printersim_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unix_socket.h"

namespace printersim {

int listen_unix(const std::string& path, int type, int backlog) {
  sockaddr_un addr;
  if (unix_socket_address(path.c_str(), &addr) < 0) return -1;
  // bind fails with EADDRINUSE while the path exists, and closing a listening socket does not
  // remove its file, so one left by an earlier run has to go first.
  unlink(path.c_str());
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, backlog) < 0) {
    // close may change errno, and the caller needs the reason bind or listen failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void write_all(int fd, const char* data, size_t n) {
  while (fd >= 0 && n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace printersim
