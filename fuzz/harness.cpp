// The shared set-up of the fuzz targets.
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "net/socket.h"
#include "platform/paths.h"
#include "print/job.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_config.h"
#include "services/service_table.h"
#include "task_helpers.h"
#include "print/ports/port_stack.h"

namespace {

// Sets up one simulated device per process and drives its kernel by hand. fuzz_start builds a
// temporary file root, a fake clock and a single test port; later calls return at once, so state
// carries over from input to input unless a target resets it. Targets create tasks, and fuzz_run
// dispatches them until none is ready, while fuzz_run_until_gone also moves the clock and lets the
// caller play the peer in between. The socket helpers and FuzzScriptPeer supply that peer. A
// broken set-up or a hang aborts, which the fuzzer reports as a crash.
constexpr Ticks kFakeStart = 1000;
// Bounds the passes of one fuzz_run, so a task that stays ready forever becomes an abort and not
// an endless loop.
constexpr int kStepGuard = 100000;
// An hour of device time: every wait on a peer has a shorter limit.
constexpr Ticks kHangTicks = 3600 * kTicksPerSecond;
// As the start-up makes them: /var/tmp holds the reply spool files.
constexpr const char* kRootDirs[] = {"etc", "var", "var/tmp", "tmp", "flash", "proc"};

std::string root;
// Doubles as the mark that the set-up is done: fuzz_start returns early once it is set.
TestPort* port;

// Runs at exit, where an exception would terminate the process, hence the error_code form. abort
// skips atexit handlers, so a crashing input leaves its root behind.
void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void make_root() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so it needs this writable
  // string, and root is copied from it afterwards.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzroot.XXXXXX";
  if (!mkdtemp(templ.data())) {
    perror("mkdtemp");
    abort();
  }
  root = templ;
  for (const char* dir : kRootDirs) std::filesystem::create_directories(root + "/" + dir);
  // Set before the reload, so that the device's paths lead into the temporary root from here on.
  setenv("PLATFORM_ROOT", root.c_str(), 1);
  platform_root_reload();
  atexit(remove_root);
}

// The settings at factory values; a job never waits for more data.
void factory_params() {
  params_init();
  // Comes after params_init, whose values would otherwise replace the zero.
  param_values.job_rcvtmout = 0;
}

// One USB port at factory settings, as the print tests have it.
void make_device() {
  memset(&product_params, 0, sizeof product_params);
  product_params.printer_ports = 1;
  product_params.device_types[0] = 'U';
  snprintf(product_params.default_name, sizeof product_params.default_name, "PS-FUZZ");
  factory_params();
  memset(edition_flags, 0, sizeof edition_flags);
  port_tables_reset();
  lp_sessions_reset();
  port = new TestPort(0);
  port->attach(nullptr);
  port->complete_at_once = true;
  // The same port is the bottom and the top of slot 0, so no protocol layer sits between. Filled
  // in after port_tables_reset has cleared the tables.
  port_dev[0] = port_top[0] = port;
  job_list_load();
}

}  // namespace

// The root comes first because later steps use files, and the clock is made fake before the ticks
// start. Time then moves only by ticks_advance_fake, which keeps a run repeatable.
void fuzz_start() {
  if (port) return;
  make_root();
  task_init();
  ticks_set_fake(true, kFakeStart);
  ticks_start();
  make_device();
}

// Erasing comes before the reload, or settings stored by an earlier input would come back. A
// failed erase aborts, since a crash could then depend on inputs that ran before.
void fuzz_reset_params() {
  if (params_partition_erase() != 0) {
    fprintf(stderr, "fuzz: the parameter partition could not be erased\n");
    abort();
  }
  factory_params();
}

// The device path must begin with a slash, as root ends without one. Before fuzz_start root is
// empty and the result would be a path of the host itself.
std::string fuzz_path(const char* device_path) { return root + device_path; }

TestPort* fuzz_port() { return port; }

// Timers and sockets are polled before the ready test because either may wake a task. The clock
// stands still here, so a task waiting for a later tick stays asleep and the function returns.
void fuzz_run() {
  for (int guard = 0; guard < kStepGuard; ++guard) {
    timer_poll();
    socket_manager.poll();
    if (!task_any_ready()) return;
    task_dispatch();
  }
  fprintf(stderr, "fuzz: the kernel never went idle\n");
  abort();
}

// Each round runs the kernel, then the callback, then tests the task, so the callback gets a turn
// even when the task has just ended. A negative task number returns after one round.
void fuzz_run_until_gone(int task, const std::function<void()>& between) {
  for (Ticks waited = 0; waited < kHangTicks; ++waited) {
    fuzz_run();
    if (between) between();
    if (task < 0 || task_slot(task)->state == TASK_FREE) return;
    // One tick at a time, so each timer is served at the tick it falls due.
    ticks_advance_fake(1);
  }
  fprintf(stderr, "fuzz: task %d still alive after an hour of device time\n", task);
  abort();
}

int fuzz_spawn(std::function<void()> body, const char* name) { return spawn_owned_task(std::move(body), name, 2048); }

Socket* fuzz_socket_pair(int* peer) {
  Socket* s = paired_socket(peer);
  if (!s) {
    perror("socketpair");
    abort();
  }
  return s;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// perror reads errno, so call this straight after the failing call. The || chains in the callers
// stop at the first failure and keep its errno.
[[noreturn]] void give_up(const char* what) {
  perror(what);
  abort();
}

}  // namespace

FuzzListener fuzz_listen() {
  FuzzListener l;
  // Port 0 lets the system pick a free port; getsockname then reads back the one chosen.
  sockaddr_in a = loopback(0);
  socklen_t n = sizeof a;
  l.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (l.fd < 0 || bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l.fd, 16) != 0 ||
      getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    give_up("fuzz_listen");
  }
  l.port = ntohs(a.sin_port);
  return l;
}

int fuzz_accept(const FuzzListener& listener) {
  // Gives -1 at once when nobody is waiting. The flags are passed here because an accepted socket
  // does not inherit them from the listener.
  return accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

Socket* fuzz_tcp_pair(int* peer) {
  static const FuzzListener listener = fuzz_listen();
  sockaddr_in a = loopback(listener.port);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can connect and then accept, since the listen backlog completes a loopback
  // connection. The client blocks until connected and is made non-blocking only afterwards.
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) give_up("fuzz_tcp_pair");
  auto* s = new TcpSocket;
  s->remote_len = sizeof s->remote;
  s->fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&s->remote), &s->remote_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (s->fd < 0 || fcntl(client, F_SETFL, O_NONBLOCK) != 0) give_up("fuzz_tcp_pair");
  s->family = AF_INET;
  s->type = SOCK_STREAM;
  // Linked once descriptor, family and type are set, so the manager never polls a half-filled
  // socket.
  socket_manager.link(s);
  *peer = client;
  return s;
}

void FuzzScriptPeer::start(int fd, std::string script, bool hold_open) {
  // Releases the descriptor of an earlier script, so a peer can be reused. The new one belongs to
  // this object until close.
  close();
  fd_ = fd;
  script_ = std::move(script);
  sent_ = 0;
  hold_open_ = hold_open;
  ended_ = false;
}

// Needs a non-blocking descriptor, or the read loop would stall the only thread. Each call sends
// what fits and reads all that has arrived.
void FuzzScriptPeer::pump(std::string* heard) {
  if (fd_ < 0) return;
  if (sent_ < script_.size()) {
    // Without MSG_NOSIGNAL a server that has closed its end would kill the process with SIGPIPE.
    ssize_t n = send(fd_, script_.data() + sent_, script_.size() - sent_, MSG_NOSIGNAL);
    if (n > 0) sent_ += static_cast<size_t>(n);
  }
  // Only the sending side is shut, once, after the whole script has gone out; replies can still be
  // read.
  if (sent_ == script_.size() && !hold_open_ && !ended_) {
    shutdown(fd_, SHUT_WR);
    ended_ = true;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fd_, buf, sizeof buf)) > 0) {
    if (heard) heard->append(buf, static_cast<size_t>(n));
  }
  // errno counts only when read failed. Nothing to read yet, or not yet connected, keeps the
  // descriptor; end of stream or another error closes it.
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) close();
}

// Shuts nothing itself: the next pump does so once the script is fully sent.
void FuzzScriptPeer::end() { hold_open_ = false; }

void FuzzScriptPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void fuzz_drain(int fd, std::string* heard) {
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    if (heard) heard->append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> fuzz_split(const uint8_t* data, size_t size, char separator, size_t max) {
  std::vector<std::string> pieces;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  // Leaves room for the last piece, which takes the rest with its separators: "a,b,c" cut at
  // commas with max 2 gives "a" and "b,c". Empty input gives one empty piece.
  while (pieces.size() + 1 < max) {
    const char* at = static_cast<const char*>(memchr(p, separator, static_cast<size_t>(end - p)));
    if (!at) break;
    pieces.emplace_back(p, at);
    p = at + 1;
  }
  pieces.emplace_back(p, end);
  return pieces;
}

std::string fuzz_serve(const ServiceRow& row, int stack_units, const std::string& head, const uint8_t* data,
                       size_t size, bool hold_open) {
  int peer = -1;
  Socket* s = fuzz_socket_pair(&peer);
  const ServiceBinding binding = {&row, 0};  // outlives the task: it ends below
  int task = task_create(service_connection_task, stack_units, reinterpret_cast<intptr_t>(s),
                         reinterpret_cast<intptr_t>(&binding), row.task_name);
  if (task < 0) abort();
  // Set before the task first runs, which happens only in fuzz_run below.
  s->owner = task;
  // The socketpair holds far more than the largest input.
  if (write(peer, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
      write(peer, data, size) != static_cast<ssize_t>(size))
    abort();
  std::string answer;
  if (hold_open) {
    // Lets the server answer all it can while its client still looks connected; only then does the
    // shutdown below show it the end of input.
    fuzz_run();
    fuzz_drain(peer, &answer);
  }
  shutdown(peer, SHUT_WR);
  // Read as the answer comes: a server that finds its peer's buffer full
  // would wait, and its write time out on the moving clock.
  fuzz_run_until_gone(task, [peer, &answer] { fuzz_drain(peer, &answer); });
  fuzz_drain(peer, &answer);
  close(peer);
  // Another run after the close lets whatever still reacts to it settle before the next input.
  // Clearing the printed data then keeps it from piling up across inputs.
  fuzz_run();
  fuzz_port()->printed.clear();
  return answer;
}
