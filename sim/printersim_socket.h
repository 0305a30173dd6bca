// The listening sockets the simulator's devices and its control channel
// wait on.
#pragma once
#include <string>

namespace printersim {

// A fresh non-blocking socket of type (SOCK_STREAM, SOCK_SEQPACKET)
// listening at path, whatever was there before removed; -1 with errno.
int listen_unix(const std::string& path, int type, int backlog);

}  // namespace printersim
