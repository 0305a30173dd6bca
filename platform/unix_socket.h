// Addresses of UNIX sockets, which the host stand-ins of devices and the
// printer simulator talk over.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

// Fills addr for the socket at path: 0, or -1 with errno ENAMETOOLONG when
// the path does not fit.
inline int unix_socket_address(const char* path, sockaddr_un* addr) {
  size_t len = strlen(path);
  if (len >= sizeof addr->sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  *addr = {};
  addr->sun_family = AF_UNIX;
  memcpy(addr->sun_path, path, len + 1);
  return 0;
}
