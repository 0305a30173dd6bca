// A printer device for a file-writing server in the raw port benchmark:
// one FUSE file whose every write is answered only after its data is in the
// capture file, as the printer simulator acknowledges a URB after writing
// its capture and as a USB printer node's write waits for the transfer.
// Opens and flushes cost no round trip (the kernel is told they are not
// handled), so each write is the one acknowledged exchange. It waits for a
// request as the simulator waits for a URB, in poll() before the read, so
// that both sinks take the same steps for their servers.
//
// usage: ack_sink MOUNT_DIR CAPTURE_FILE   (root; the device is MOUNT_DIR/lp,
// SIGTERM unmounts)
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kRoot = FUSE_ROOT_ID;
constexpr uint64_t kDevice = 2;
constexpr char kDeviceName[] = "lp";
constexpr uint32_t kMaxWrite = 128 * 1024;
constexpr size_t kRequestBuffer = kMaxWrite + 4096;
constexpr uint64_t kValidSeconds = 3600;

int fuse_fd = -1;
int capture_fd = -1;
volatile sig_atomic_t stopping = 0;

void on_term(int) { stopping = 1; }

fuse_attr attr_of(uint64_t node) {
  fuse_attr a = {};
  a.ino = node;
  a.mode = node == kRoot ? (S_IFDIR | 0755) : (S_IFREG | 0666);
  a.nlink = node == kRoot ? 2 : 1;
  a.blksize = 4096;
  return a;
}

void reply(uint64_t unique, int error, const void* body, size_t size) {
  fuse_out_header h = {};
  h.unique = unique;
  h.error = -error;
  h.len = static_cast<uint32_t>(sizeof h + (error ? 0 : size));
  iovec iov[2] = {{&h, sizeof h}, {const_cast<void*>(body), error ? 0 : size}};
  if (writev(fuse_fd, iov, 2) < 0 && errno != ENOENT) perror("ack_sink: reply");
}

void answer_init(uint64_t unique, const fuse_init_in* in) {
  fuse_init_out out = {};
  out.major = FUSE_KERNEL_VERSION;
  out.minor = in->minor < FUSE_KERNEL_MINOR_VERSION ? in->minor : FUSE_KERNEL_MINOR_VERSION;
  out.max_readahead = in->max_readahead;
  // Writes of many pages go in one request, as a USB transfer takes them.
  out.flags = in->flags & (FUSE_NO_OPEN_SUPPORT | FUSE_ATOMIC_O_TRUNC | FUSE_BIG_WRITES | FUSE_MAX_PAGES);
  out.max_background = 16;
  out.congestion_threshold = 12;
  out.max_write = kMaxWrite;
  out.time_gran = 1;
  out.max_pages = kMaxWrite / 4096;
  reply(unique, 0, &out, sizeof out);
}

void answer_lookup(uint64_t unique, uint64_t parent, const char* name) {
  if (parent != kRoot || strcmp(name, kDeviceName) != 0) return reply(unique, ENOENT, nullptr, 0);
  fuse_entry_out out = {};
  out.nodeid = kDevice;
  out.generation = 1;
  out.entry_valid = out.attr_valid = kValidSeconds;
  out.attr = attr_of(kDevice);
  reply(unique, 0, &out, sizeof out);
}

void answer_attr(uint64_t unique, uint64_t node) {
  fuse_attr_out out = {};
  out.attr_valid = kValidSeconds;
  out.attr = attr_of(node);
  reply(unique, 0, &out, sizeof out);
}

// The acknowledgement goes out once the data is in the capture file.
void answer_write(uint64_t unique, const fuse_write_in* in, size_t have) {
  const char* data = reinterpret_cast<const char*>(in + 1);
  size_t size = in->size <= have - sizeof *in ? in->size : have - sizeof *in;
  for (size_t done = 0; done < size;) {
    ssize_t n = write(capture_fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return reply(unique, EIO, nullptr, 0);
    done += static_cast<size_t>(n);
  }
  fuse_write_out out = {};
  out.size = static_cast<uint32_t>(size);
  reply(unique, 0, &out, sizeof out);
}

void answer(const fuse_in_header* h, size_t length) {
  const void* body = h + 1;
  size_t have = length - sizeof *h;
  switch (h->opcode) {
    case FUSE_INIT:
      if (have < sizeof(fuse_init_in)) return reply(h->unique, EINVAL, nullptr, 0);
      return answer_init(h->unique, static_cast<const fuse_init_in*>(body));
    case FUSE_LOOKUP:
      return answer_lookup(h->unique, h->nodeid, have ? static_cast<const char*>(body) : "");
    case FUSE_GETATTR:
    case FUSE_SETATTR:
      return answer_attr(h->unique, h->nodeid);
    case FUSE_WRITE:
      if (have < sizeof(fuse_write_in)) return reply(h->unique, EINVAL, nullptr, 0);
      return answer_write(h->unique, static_cast<const fuse_write_in*>(body), have);
    case FUSE_RELEASE:
    case FUSE_FSYNC:
      return reply(h->unique, 0, nullptr, 0);
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      return;  // no answer expected
    default:
      return reply(h->unique, ENOSYS, nullptr, 0);  // OPEN and FLUSH too: never asked again
  }
}

bool mount_at(const char* dir) {
  fuse_fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse_fd < 0) return false;
  char options[128];
  snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", fuse_fd);
  return mount("ack_sink", dir, "fuse", MS_NOSUID | MS_NODEV, options) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: ack_sink MOUNT_DIR CAPTURE_FILE\n");
    return 2;
  }
  capture_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (capture_fd < 0 || !mount_at(argv[1])) {
    perror("ack_sink");
    return 1;
  }
  struct sigaction sa = {};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::vector<char> buffer(kRequestBuffer);
  while (!stopping) {
    pollfd ready = {fuse_fd, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t n = read(fuse_fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) break;  // unmounted
    answer(reinterpret_cast<const fuse_in_header*>(buffer.data()), static_cast<size_t>(n));
  }
  umount2(argv[1], MNT_DETACH);
  return 0;
}
