// Serial devices through termios.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/serial_termios.h"

namespace {

// Port parameters are translated through small tables into a termios, which serial_open applies to
// a non-blocking descriptor. Reads and writes then share one rule for results, in which 0 means
// try again later and -1 means the line failed.
struct BaudRow {
  int32_t rate;
  speed_t speed;
};
constexpr BaudRow kBaudRates[] = {
    {150, B150},     {300, B300},     {600, B600},     {1200, B1200},
    {1800, B1800},   {2400, B2400},   {4800, B4800},   {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200},
};
// 9600 has no row because it is the fallback: 9600 and an unlisted rate such as 14400 both give
// B9600.
constexpr speed_t kDefaultSpeed = B9600;
constexpr cc_t kXon = 0x11;
constexpr cc_t kXoff = 0x13;

struct SizeRow {
  int bits;
  tcflag_t flag;
};
constexpr SizeRow kCharSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}};
constexpr tcflag_t kDefaultSize = CS8;

speed_t speed_of(int32_t rate) {
  for (const BaudRow& row : kBaudRates)
    if (row.rate == rate) return row.speed;
  return kDefaultSpeed;
}

tcflag_t size_of(int bits) {
  for (const SizeRow& row : kCharSizes)
    if (row.bits == bits) return row.flag;
  return kDefaultSize;
}

// A would-block or interrupted call is "nothing now", not a failure.
int transferred(ssize_t n) {
  if (n >= 0) return static_cast<int>(n);
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

}  // namespace

termios serial_line_settings(const SerialSettings& s) {
  termios t = {};
  // Starting from zero leaves echo, line editing and output processing off, so bytes pass
  // unaltered unless set below. CLOCAL ignores the modem control lines.
  t.c_cflag = CREAD | CLOCAL | size_of(s.databits);
  if (s.stopbits == 2) t.c_cflag |= CSTOPB;
  char parity = s.parity ? s.parity[0] : '\0';
  if (parity == 'e' || parity == 'o') {
    // Even parity is PARENB alone; odd adds PARODD. ISTRIP then clears the top bit of each byte
    // read, so 0xC1 arrives as 0x41.
    t.c_cflag |= PARENB | (parity == 'o' ? PARODD : 0);
    t.c_iflag |= INPCK | ISTRIP;
  }
  const char* flow = s.flowcontrol ? s.flowcontrol : "";
  if (strcmp(flow, "both") == 0 || strcmp(flow, "xon") == 0) {
    t.c_iflag |= IXON | IXOFF | IXANY;
    // Settings built from nothing would make NUL both XON and XOFF.
    t.c_cc[VSTART] = kXon;
    t.c_cc[VSTOP] = kXoff;
  }
  // With a minimum of 0, an idle line would return 0 bytes, which serial_read takes for a hang-up;
  // with 1 it gives EAGAIN.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed_of(s.baudrate));
  cfsetospeed(&t, speed_of(s.baudrate));
  return t;
}

int serial_open(const char* path, const SerialSettings& settings) {
  // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK keeps
  // the open itself from waiting for a carrier.
  int fd = open(PlatformPath(path), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios found;
  termios wanted = serial_line_settings(settings);
  // Reading the old settings serves only as a test that the node is a terminal; they are not kept
  // or restored.
  if (tcgetattr(fd, &found) < 0 || tcsetattr(fd, TCSANOW, &wanted) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void serial_close(int fd) {
  if (fd >= 0) close(fd);
}

// A line with nothing to read answers EAGAIN; end of file is a hang-up.
int serial_read(int fd, void* buffer, size_t size) {
  ssize_t n = read(fd, buffer, size);
  // A zero-size read also returns 0, so it is left out of the hang-up test.
  if (n == 0 && size > 0) {
    errno = EIO;
    return -1;
  }
  return transferred(n);
}

int serial_write(int fd, const void* data, size_t size) { return transferred(write(fd, data, size)); }
