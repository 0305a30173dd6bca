// The descriptors of the simulator's devices: the listening sockets they
// and the control channel wait on, and the files they capture into.
#pragma once
#include <cstddef>
#include <string>

namespace printersim {

// A fresh non-blocking socket of type (SOCK_STREAM, SOCK_SEQPACKET)
// listening at path, whatever was there before removed; -1 with errno.
int listen_unix(const std::string& path, int type, int backlog);

// Write all n bytes to fd (nothing when fd is -1); a failed write drops
// the rest, as a capture file that cannot grow has nothing to keep.
void write_all(int fd, const char* data, size_t n);

}  // namespace printersim
