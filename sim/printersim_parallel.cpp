// The simulated parallel printer: status lines, per-mode negotiation, the
// device ID and back channel in nibble mode, ECP data and addresses, and
// write failures on request.
#include "sim/printersim_parallel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/parport.h"
#include "platform/parport_wire.h"
#include "sim/printersim_socket.h"

namespace printersim {

namespace {

// Plays a parallel printer behind a local socket. start opens the output files and the listener,
// accept_one collects connections, and serve takes one request record and sends one reply to it.
// The connections share one printer: negotiate sets the mode, and the mode decides where written
// data goes and whether a read drains id_read or reverse. Answers made while writing wait in
// reverse until a read fetches them. control changes the same state from outside, so a test can
// fail writes, stop the intake or queue back-channel data between requests.
constexpr uint8_t kEmptySocket = 0x78;
// write_data compares the mode with this for equality, so both flags must be set and no others.
constexpr int kEcpAddress = kParportEcp | kParportAddress;

int open_out(const std::string& path) {
  if (path.empty()) return -1;
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Header and data go out in one sendmsg because the socket keeps record boundaries; two sends
// would reach the peer as two records. With MSG_NOSIGNAL a vanished peer gives false here instead
// of a SIGPIPE that ends the simulator.
bool send_reply(int conn, uint32_t op, int32_t result, const std::string& data) {
  ParportWireHeader h = {op, result, static_cast<uint32_t>(data.size()), 0};
  iovec parts[2] = {{&h, sizeof h}, {const_cast<char*>(data.data()), data.size()}};
  msghdr msg = {};
  msg.msg_iov = parts;
  msg.msg_iovlen = data.empty() ? 1 : 2;
  return sendmsg(conn, &msg, MSG_NOSIGNAL) >= 0;
}

}  // namespace

bool parallel_option(Parallel* p, const std::string& opt, const char* value) {
  // The status is read in base 0, so 0x78 and 120 mean the same. The switches lean to their
  // defaults: --ieee1284 is off just for "off", --pjl is on just for "on".
  if (opt == "--id") p->device_id = value;
  else if (opt == "--status") p->status = static_cast<uint8_t>(strtol(value, nullptr, 0));
  else if (opt == "--capture") p->capture = value;
  else if (opt == "--ecp-log") p->ecp_log = value;
  else if (opt == "--ieee1284") p->ieee1284 = strcmp(value, "off") != 0;
  else if (opt == "--pjl") p->pjl = strcmp(value, "on") == 0;
  else if (opt == "--dot4") p->dot4 = std::make_unique<Dot4Peer>(value);
  else return false;
  return true;
}

bool Parallel::start(const std::string& root) {
  if (capture.empty()) capture = name + ".prn";
  if (ecp_log.empty()) ecp_log = name + ".ecp";
  capture_fd = open_out(capture);
  ecp_log_fd = open_out(ecp_log);
  // The callback keeps this, so the Parallel must stay at its address once started. It reads
  // capture_fd when print data arrives, not now.
  if (dot4) dot4->on_print = [this](const char* data, size_t n) { write_all(capture_fd, data, n); };
  std::error_code error;
  std::filesystem::create_directories(root + "/dev", error);
  std::string node = root + "/dev/" + name;
  listen_fd = listen_unix(node, SOCK_SEQPACKET, 4);
  if (listen_fd < 0) {
    perror(node.c_str());
    return false;
  }
  return capture_fd >= 0 && ecp_log_fd >= 0;
}

void Parallel::stop(const std::string& root) {
  for (int c : conns) close(c);
  conns.clear();
  if (listen_fd >= 0) close(listen_fd);
  // Closing a Unix socket leaves its path behind, so the node is removed by name.
  unlink((root + "/dev/" + name).c_str());
}

void Parallel::accept_one() {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) conns.push_back(fd);
}

namespace {

// What the status lines read: in a reverse mode nError low says that data
// waits; compatibility shows the printer's own lines.
int lines_of(const Parallel& p) {
  // An empty socket shows its raw lines in whatever mode, so it can't seem to have data waiting.
  if (p.status == kEmptySocket || p.mode == kParportCompat) return p.status;
  bool waiting = (p.mode & kParportDeviceId) ? !p.id_read.empty() : !p.reverse.empty();
  return waiting ? (p.status & ~kLineNoError) : (p.status | kLineNoError);
}

int negotiate(Parallel* p, int mode) {
  if (mode == kParportCompat) {
    p->mode = mode;
    return 0;
  }
  // A refused negotiation leaves the mode as it was. Going back to compatibility, above, works
  // even with IEEE 1284 off.
  if (p->status == kEmptySocket || !p->ieee1284) return -EIO;
  p->mode = mode;
  if (mode & kParportDeviceId) {
    // The length in front counts its own two bytes, high byte first: the default ID of 53
    // characters gives 55, sent as 00 37. Negotiating again refills id_read, so a half-read ID
    // starts over.
    size_t n = p->device_id.size() + 2;
    p->id_read = std::string(1, static_cast<char>(n >> 8)) + static_cast<char>(n & 0xFF) + p->device_id;
  }
  return 0;
}

std::string take_front(std::string* from, size_t n) {
  std::string out = from->substr(0, n);
  from->erase(0, out.size());
  return out;
}

// The first ECP address the device ID names for 1284.4 ("1284.4DL:4d,4e").
int link_channel(const Parallel& p) {
  size_t at = p.device_id.find("1284.4DL:");
  if (at == std::string::npos) return -1;
  // Skips the 9 characters of the key; strtol stops at the comma, so "4d,4e" gives 0x4D.
  return static_cast<int>(strtol(p.device_id.c_str() + at + 9, nullptr, 16) & 0x7F);
}

int write_data(Parallel* p, const char* data, size_t n) {
  // Checked before the mode, so a requested failure hits address writes too, and a failed write
  // counts no bytes.
  if (p->fail_count > 0) {
    --p->fail_count;
    return -p->fail_errno;
  }
  if (p->mode == kEcpAddress) {
    // The last address of a write wins: 4D 4E selects 0x4E. The log below gets the full bytes, top
    // bit included. Address bytes aren't added to bytes, so stop_at doesn't hold them back.
    if (n > 0) p->ecp_channel = static_cast<uint8_t>(data[n - 1]) & 0x7F;
    for (size_t i = 0; i < n; ++i) {
      char line[8];
      int len = snprintf(line, sizeof line, "%02X\n", static_cast<uint8_t>(data[i]));
      write_all(p->ecp_log_fd, line, static_cast<size_t>(len));
    }
    return static_cast<int>(n);
  }
  // An empty socket takes nothing, nor does a printer stopped at its mark.
  if (p->status == kEmptySocket || (p->stop_at && p->bytes >= p->stop_at)) return -EAGAIN;
  // Takes the part up to the mark: with stop_at 1000 and 900 bytes taken, a write of 300 returns
  // 100, and the next one gets -EAGAIN.
  if (p->stop_at && p->bytes + n > p->stop_at) n = static_cast<size_t>(p->stop_at - p->bytes);
  p->bytes += n;
  // ECP data on the link's channel is the 1284.4 link; its print channel is
  // captured. Other channels (the wake-up byte on the second) go nowhere.
  if (p->dot4 && (p->mode & kParportEcp) && p->ecp_channel != 0) {
    // Data for another channel still counts as written, so the sender sees success.
    if (p->ecp_channel != link_channel(*p)) return static_cast<int>(n);
    p->reverse += p->dot4->take(data, n);
    return static_cast<int>(n);
  }
  write_all(p->capture_fd, data, n);
  if (p->pjl) p->reverse += p->responder.take(data, n);
  return static_cast<int>(n);
}

}  // namespace

bool Parallel::serve(int conn) {
  char record[sizeof(ParportWireHeader) + kParportWireMax];
  ssize_t n = recv(conn, record, sizeof record, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  // The connection ends: as the kernel does, its claim goes with it.
  auto ended = [&] {
    // Without this the port would stay busy for the other connections. Closing conn and taking it
    // out of conns is left to the caller.
    if (holder == conn) holder = -1;
    return false;
  };
  // Covers a closed peer (0) and a receive error (-1) as well. The cast keeps the comparison
  // signed; unsigned, -1 would pass as a huge length.
  if (n < static_cast<ssize_t>(sizeof(ParportWireHeader))) return ended();
  ParportWireHeader h;
  memcpy(&h, record, sizeof h);
  const char* data = record + sizeof h;
  size_t length = static_cast<size_t>(n) - sizeof h;
  // The socket cuts a record that is longer than the buffer, so its stated length no longer
  // matches and the connection ends.
  if (h.length != length) return ended();
  int32_t result = 0;
  std::string answer;
  switch (h.op) {
    // As ppdev: a second claim or a release without a claim is refused.
    case kPpClaim: result = holder < 0 ? (holder = conn, 0) : -(holder == conn ? EINVAL : EBUSY); break;
    case kPpRelease: result = holder == conn ? (holder = -1, 0) : -EINVAL; break;
    case kPpStatus: result = lines_of(*this); break;
    case kPpNegotiate: result = negotiate(this, h.arg); break;
    case kPpMode: result = mode; break;
    case kPpPhase: result = mode == kParportCompat ? 1 : 5; break;
    case kPpRead: {
      size_t want = h.arg > 0 ? static_cast<size_t>(h.arg) : 0;
      if (mode & kParportDeviceId) answer = take_front(&id_read, want);
      else if (mode != kParportCompat) answer = take_front(&reverse, want);
      // A read in compatibility mode is an error, while an empty buffer in a reverse mode is a
      // plain result of 0.
      if (answer.empty() && mode == kParportCompat) result = -EIO;
      else result = static_cast<int32_t>(answer.size());
      break;
    }
    case kPpWrite: result = write_data(this, data, length); break;
    default: result = -EINVAL; break;
  }
  return send_reply(conn, h.op, result, answer) || ended();
}

std::string Parallel::control(const std::string& cmd, const std::string& rest) {
  if (cmd == "status") status = static_cast<uint8_t>(strtol(rest.c_str(), nullptr, 0));
  else if (cmd == "id") device_id = rest;
  else if (cmd == "in") reverse += rest;
  else if (cmd == "ieee1284") ieee1284 = rest != "off";
  else if (cmd == "stop-at") stop_at = strtoull(rest.c_str(), nullptr, 0);
  else if (cmd == "fail") {
    char name[16] = {};
    // Stays 1 when no count is given: "fail EBUSY" fails one write, "fail EBUSY 3" three. A name
    // other than EAGAIN or EBUSY becomes EIO.
    int count = 1;
    if (sscanf(rest.c_str(), "%15s %d", name, &count) < 1) return "error fail EAGAIN|EBUSY|EIO [N]";
    fail_errno = strcmp(name, "EAGAIN") == 0 ? EAGAIN : strcmp(name, "EBUSY") == 0 ? EBUSY : EIO;
    fail_count = count;
  } else if (cmd == "pjl-status") {
    char code[16] = {}, online[8] = {};
    if (sscanf(rest.c_str(), "%15s %7s", code, online) < 1) return "error pjl-status CODE [TRUE|FALSE]";
    // The status changes even with PJL off; just the report is dropped then. A missing second word
    // leaves online empty, which counts as TRUE.
    std::string report = responder.set_status(code, strcmp(online, "FALSE") != 0);
    if (pjl) reverse += report;
  } else if (cmd != "info") {
    return "error bad command";
  }
  // Commands that succeed, "info" among them, end here and return the state after the change.
  char line[128];
  snprintf(line, sizeof line, "ok bytes=%llu mode=%X status=%02X claimed=%d", static_cast<unsigned long long>(bytes),
           mode, status, holder >= 0);
  return line;
}

}  // namespace printersim
