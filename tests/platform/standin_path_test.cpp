// The device stand-ins reach a node at the longest path a UNIX socket
// address holds, and refuse a longer one with ENAMETOOLONG rather than
// connecting to a cut-off name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dot4_standin.h"
#include "platform/parport_standin.h"
#include "platform/slotcard_standin.h"
#include "platform/unix_socket.h"
#include "platform/usbfs_standin.h"

namespace {

int dot4_open(const char* path) { return dot4_standin_open(path, O_RDWR); }

struct StandIn {
  const char* name;
  int type;  // of the simulator's listening socket
  int (*open)(const char*);
  void (*close)(int);
};

const StandIn kStandIns[] = {
    {"parport", SOCK_SEQPACKET, parport_standin_open, parport_standin_close},
    {"slotcard", SOCK_STREAM, slot_standin_open, slot_standin_close},
    {"dot4", SOCK_STREAM, dot4_open, dot4_standin_close},
    {"usbfs", SOCK_SEQPACKET, standin_open, standin_close},
};

constexpr size_t kLongestPath = sizeof(sockaddr_un::sun_path) - 1;

// dir/nnn...n, length bytes in all: cut to one byte less, the next longer
// path is the shorter one.
std::string path_of_length(const std::string& dir, size_t length) {
  return dir + "/" + std::string(length - dir.size() - 1, 'n');
}

TEST(StandInPath, TheLongestPathThatFitsConnectsAndOneMoreIsRefused) {
  char dir[] = "/tmp/ps-path-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string longest = path_of_length(dir, kLongestPath);
  std::string too_long = path_of_length(dir, kLongestPath + 1);
  for (const StandIn& s : kStandIns) {
    sockaddr_un addr;
    ASSERT_EQ(unix_socket_address(longest.c_str(), &addr), 0);
    int listener = socket(AF_UNIX, s.type, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    ASSERT_EQ(listen(listener, 4), 0);

    int fd = s.open(longest.c_str());
    EXPECT_GE(fd, 0) << s.name << ": " << strerror(errno);
    if (fd >= 0) s.close(fd);

    errno = 0;
    EXPECT_LT(s.open(too_long.c_str()), 0) << s.name;
    EXPECT_EQ(errno, ENAMETOOLONG) << s.name;

    close(listener);
    unlink(longest.c_str());
  }
  rmdir(dir);
}

}  // namespace
