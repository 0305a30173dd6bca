// The kernel IEEE 1284.4 port: nodes, the print queue, the online check
// and SNMP over the printer's own agent.
#include "print/ports/kernel_dot4.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/kernel.h"
#include "core/params.h"
#include "platform/dot4.h"
#include "print/kernel_channels.h"
#include "print/mib_value.h"
#include "print/port.h"
#include "print/port_config.h"
#include "print/port_mib.h"
#include "print/ports/port_instance.h"

namespace {

// Moves print data, SNMP requests and other service traffic between the port layer and the
// driver's device nodes, with one Socket per open node and the descriptor doubling as the caller's
// handle. Attaching opens the control node first, and without it no service can be opened. Print
// writes are only queued; poll() and close() push the queue out, and poll() also carries the
// printer's answers to the back channel. Other services are read and written directly in the
// calling task. Whatever opens or closes a node goes through open_node() and close_node(), which
// keep descriptor, socket state and watches in step.
constexpr char kControlNode[] = "/dev/dot4/pavu/control";
constexpr char kPrintNode[] = "/dev/dot4/pavu/print";

// The node of each service, and how it is opened (the print node's access
// follows the port mode).
struct ServiceNode {
  int service;
  const char* node;
  int access;
};
const ServiceNode kServiceNodes[] = {
    {kServiceDefault, kPrintNode, O_RDWR},
    {kServicePrint, kPrintNode, O_RDWR},
    {kServiceKernelSnmp, "/dev/dot4/pavu/snmp-h2p", O_RDWR},
    {kServiceKernelHttp, "/dev/dot4/pavu/http", O_RDWR},
    {kServiceKernelSnmpP2h, "/dev/dot4/pavu/snmp-p2h", O_RDWR},
    {kServiceKernelTrap, "/dev/dot4/pavu/trap-p2h", O_RDONLY},
    {kServiceKernelStream, "/dev/dot4/pavu/stream", O_RDWR},
};

// The emulated MIBs of a printer with its own agent.
constexpr int kEmulationOwnAgent = 10;
constexpr int kEmulationDot4Private = 9;

// 1.3.6.1.4.1.3000.3.2.1.1: the printer's device ID in its private MIB.
const uint8_t kDeviceIdOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x97, 0x38, 0x03, 0x02, 0x01, 0x01};
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagOctetString = 0x04;

// A port outside 0 to kPortCount - 1 counts as mode 0, for which open() keeps the print node
// readable and writable.
int port_mode_of(int port) { return port >= 0 && port < kPortCount ? param_values.pp[port].port_mode : 0; }

const ServiceNode* node_of(int service) {
  for (const ServiceNode& n : kServiceNodes)
    if (n.service == service) return &n;
  return nullptr;
}

// The driver may still hold a channel that was just closed; it says so with
// EBUSY. Waiting for it is bounded, so a stuck driver cannot hold a task.
bool wait_ready(int fd) {
  // The node is probed before the deadline is checked, so even an expired wait gets one last try.
  // With a limit of 1000 ticks and a retry every 5, that is about 200 probes at most. A caller
  // that is not a task cannot sleep here and fails on the first EBUSY.
  Ticks deadline = ticks_now() + kKernelOpenLimit;
  for (;;) {
    if (dot4_node_ready(fd) == 0) return true;
    if (errno != EBUSY || task_self() < 0 || ticks_now() >= deadline) return false;
    task_wait(0, kKernelOpenRetry);
  }
}

// The socket is the calling task's for one wait on its descriptor.
struct SocketTurn {
  explicit SocketTurn(Socket* s) : socket(s) {
    socket->owner = task_self();
    socket_manager.link(socket);
  }
  ~SocketTurn() {
    socket_manager.unlink(socket);
    socket->owner = -1;
  }
  Socket* socket;
};

}  // namespace

Kernel_Dot4::Kernel_Dot4(int instance_index, int port_index) : PeripheralIO(instance_index, port_index, "pavu") {
  kind = kKindKernelDot4;
}

Kernel_Dot4::~Kernel_Dot4() {
  if (attached) detach();
}

// Refuses a socket that is already open, so a second open cannot overwrite and leak its
// descriptor. The socket is filled in before the wait because close_node() needs the descriptor to
// undo a failed open.
bool Kernel_Dot4::open_node(Socket* s, const char* node, int access) {
  if (s->fd >= 0) return false;
  int fd = dot4_node_open(node, access);
  if (fd < 0) return false;
  s->fd = fd;
  s->open_flags = access;
  s->connected = 1;
  if (wait_ready(fd)) return true;
  close_node(s);
  return false;
}

// Does nothing on a closed socket, so it may be called repeatedly. Watches and select interest are
// removed while the descriptor is still valid; after the close its number may be given to another
// file.
void Kernel_Dot4::close_node(Socket* s) {
  if (s->fd < 0) return;
  if (s == &print_) print_watch.stop();
  // A direct path may have left its interest in the descriptor behind.
  socket_manager.clr_readfds(s->fd);
  socket_manager.clr_writefds(s->fd);
  socket_manager.unlink(s);
  dot4_node_close(s->fd);
  s->fd = -1;
  s->connected = 0;
  s->owner = -1;
}

void Kernel_Dot4::apply_limits(Socket* s, bool stream) {
  auto limit = [s](unsigned long request, uint32_t value) {
    // A parameter of 0 sends no request and leaves the driver's limit as it is.
    if (value) dot4_node_limit(s->fd, request, static_cast<int>(value));
  };
  if (stream) {
    limit(kDot4StreamH2pLimit, param_values.cch2p_qlimit);
    limit(kDot4StreamP2hLimit, param_values.ccp2h_qlimit);
  } else {
    limit(kDot4PrintQueueLimit, param_values.dch2p_qlimit);
  }
}

// Streams follow at 1, so streams_[2] is channel 3. Sockets without an entry in the channel table
// give -1.
int Kernel_Dot4::channel_index(const Socket* s) const {
  if (s == &print_) return kKernelPrintChannel;
  if (s >= streams_ && s < streams_ + kKernelStreamChannels) return 1 + static_cast<int>(s - streams_);
  return -1;
}

void Kernel_Dot4::attach(PeripheralIO* lower) {
  PeripheralIO::attach(lower);
  kernel_channels_clear();
  attached = open_node(&control_, kControlNode, O_RDONLY) ? 1 : 0;
  if (!attached) return;
  print_hooks.snmp_set_emulation(kEmulationOwnAgent, 1);
  print_hooks.snmp_set_emulation(kEmulationDot4Private, 1);
  // Must come after attached is set, since the query opens the SNMP node through open(), which
  // refuses while the port is unattached.
  read_device_id();
}

void Kernel_Dot4::detach() {
  if (attached) {
    // Detaching does not flush: buffers still waiting are discarded and recorded as lost.
    if (queue.drop()) data_lost = 1;
    for (Socket* s : {&print_, &http_, &snmp_h2p_, &snmp_p2h_, &trap_}) close_node(s);
    for (Socket& s : streams_) close_node(&s);
    close_node(&control_);
    kernel_channels_clear();
    attached = 0;
  }
  PeripheralIO::detach();
}

void Kernel_Dot4::read_device_id() {
  SnmpOid oid = {};
  oid.type = kTagOid;
  oid.length = sizeof kDeviceIdOid;
  memcpy(oid.content, kDeviceIdOid, sizeof kDeviceIdOid);
  SnmpValue value = {};
  // Any failure, or an answer of another type, leaves the device ID as it was.
  if (snmp_get(&oid, &value) != kSnmpNoError || value.type != kTagOctetString) return;
  char text[kDeviceIdSize];
  // Clamps the length to 0 through kDeviceIdSize - 1, which keeps one byte for the terminator.
  int n = value.length < 0 ? 0 : value.length > kDeviceIdSize - 1 ? kDeviceIdSize - 1 : value.length;
  memcpy(text, value.bytes, static_cast<size_t>(n));
  text[n] = '\0';
  set_device_id(text);
  scan_device_id();
}

Socket* Kernel_Dot4::socket_for(int service) {
  switch (service) {
    case kServiceDefault:
    case kServicePrint: return &print_;
    case kServiceKernelSnmp: return &snmp_h2p_;
    case kServiceKernelHttp: return &http_;
    case kServiceKernelSnmpP2h: return &snmp_p2h_;
    case kServiceKernelTrap: return &trap_;
    case kServiceKernelStream:
      // Takes the first closed stream socket; when all are open the request fails. The other
      // services have one socket each, and open_node() turns down a second open.
      for (Socket& s : streams_)
        if (s.fd < 0) return &s;
      return nullptr;
    default: return nullptr;
  }
}

int Kernel_Dot4::open(int, int service) {
  const ServiceNode* row = node_of(service);
  Socket* s = attached && row ? socket_for(service) : nullptr;
  if (!s) return -1;
  int access = row->access;
  if (s == &print_ && port_mode_of(port) != 0) access = O_WRONLY;  // no back channel
  if (!open_node(s, row->node, access)) return -1;
  int index = channel_index(s);
  s->port = index < 0 ? 0 : index;
  if (index >= 0) {
    apply_limits(s, index != kKernelPrintChannel);
    kernel_channel_mark(index, 1);
  }
  if (s == &print_) {
    // Registers the descriptor with no interest yet; watch_print() then derives it from the back
    // channel and the queue.
    print_watch.watch(s->fd, false, false);
    watch_print();
  }
  return s->fd;
}

Socket* Kernel_Dot4::socket_of(int handle) {
  // Closed sockets hold -1, so a negative handle would otherwise match one of them.
  if (handle < 0) return nullptr;
  for (Socket* s : {&print_, &http_, &snmp_h2p_, &snmp_p2h_, &trap_})
    if (s->fd == handle) return s;
  for (Socket& s : streams_)
    if (s.fd == handle) return &s;
  return nullptr;
}

Socket* Kernel_Dot4::channel_socket(int handle) { return socket_of(handle); }

int Kernel_Dot4::read(int handle, uint8_t* buffer, int length, Ticks timeout) {
  Socket* s = socket_of(handle);
  if (!s || task_self() < 0) return 0;
  SocketTurn turn(s);
  return s->read(buffer, length, timeout, nullptr);
}

int Kernel_Dot4::write(int handle, IoBuffer* buffer, Ticks timeout) {
  Socket* s = socket_of(handle);
  if (!s) return 0;
  if (s == &print_) return enqueue(buffer);
  int n;
  {
    SocketTurn turn(s);
    n = s->write(buffer->cursor, buffer->length, 0, timeout > 0 ? timeout : kWriteTimeout);
  }
  // Only a complete write counts as success. On a short one the buffer is not released here.
  if (n != buffer->length) return 0;
  buffer->release();
  return 1;
}

void Kernel_Dot4::close(int handle) {
  Socket* s = socket_of(handle);
  if (!s) return;
  if (s == &print_) {
    // The flush must run before close_node(), because write_queue() stops as soon as the print
    // descriptor is gone.
    queue.flush(flush_limit, [](void* d) { static_cast<Kernel_Dot4*>(d)->write_queue(); }, this);
    if (queue.drop()) data_lost = 1;  // what a set flush limit left behind
  }
  int index = channel_index(s);
  if (index >= 0) kernel_channel_mark(index, 0);
  close_node(s);
}

int Kernel_Dot4::control(int handle, int item, intptr_t argument) {
  switch (item) {
    case kCtlStatus:
      if (argument) *reinterpret_cast<uint32_t*>(argument) = 0;
      return 0;
    case kCtlDeviceId:
      // Asks the printer afresh, so the base class answers with the current ID if the query
      // succeeds.
      read_device_id();
      return PeripheralIO::control(handle, item, argument);
    case kCtlSocket:
      if (!argument) return -1;
      *reinterpret_cast<Socket**>(argument) = print_.fd >= 0 ? &print_ : nullptr;
      return 0;
    case kCtlFsync:
      return fsync(handle) < 0 ? -1 : 0;
    default:
      return PeripheralIO::control(handle, item, argument);
  }
}

void Kernel_Dot4::write_queue() {
  while (IoBuffer* b = queue.front()) {
    if (print_.fd < 0) return;
    if (b->length > 0) {
      int n = dot4_node_write(print_.fd, b->cursor, static_cast<size_t>(b->length));
      // These three errors mean the driver has no room now; the buffer stays at the front for the
      // next call. Any other error closes the node.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EBUSY) {
        perror("Kernel_Dot4 print write");
        close_node(&print_);
        return;
      }
      if (n <= 0) return;
      queue.consume_front(n);
      // A short write ends this round: if 1000 of 4096 bytes are taken, 3096 stay at the front for
      // later. Empty buffers skip the write and are finished at once.
      if (b->length > 0) return;
    }
    queue.finish_front(port, lock_owner);
  }
}

// The printer's answers on a bidirectional print node go to the back
// channel, as every port's do, so the job's holder and the listeners see
// them and the node does not stay readable for ever.
void Kernel_Dot4::read_back_channel() {
  if (print_.fd < 0 || (print_.open_flags & O_ACCMODE) == O_WRONLY) return;
  int room = BackChannelRing::kCapacity - back.count();
  if (room <= 0) return;
  uint8_t buffer[kKernelReadChunk];
  // Never reads more than the back channel can hold: with 300 bytes free it asks for 300, not
  // kKernelReadChunk.
  int n = dot4_node_read(print_.fd, buffer, room < kKernelReadChunk ? static_cast<size_t>(room) : sizeof buffer);
  if (n < 0) {
    close_node(&print_);
    return;
  }
  if (n == 0) return;
  back.put(buffer, n);
  dispatch_input(lock_owner);
}

// Read interest while the back channel has room, write interest while
// buffers wait.
void Kernel_Dot4::watch_print() {
  // A full back channel drops read interest, since unread input would otherwise keep waking the
  // loop.
  bool reads = (print_.open_flags & O_ACCMODE) != O_WRONLY && back.count() < BackChannelRing::kCapacity;
  print_watch.want(reads, queue.count() > 0);
}

void Kernel_Dot4::poll() {
  if (print_.fd < 0) return;
  write_queue();
  read_back_channel();
  // Both steps above may close the node on an error, so it is checked again before the watch is
  // updated.
  if (print_.fd >= 0) watch_print();
}

int Kernel_Dot4::online() {
  // Without a control node there is nothing to ask, and the port reports itself online.
  if (!attached || control_.fd < 0) return 1;
  return dot4_node_alive(control_.fd);
}

int Kernel_Dot4::ready(int mode) {
  if (!(mode & kOpenWrite)) return 1;
  return queue.full() ? 0 : 1;
}

int Kernel_Dot4::enqueue(IoBuffer* buffer) {
  if (print_.fd < 0 || !queue.push(*buffer)) return 0;
  // Turns on write interest for the new buffer, so the loop wakes when the node can take it.
  watch_print();
  return 1;
}

// Opens the SNMP node for this one exchange and closes it again. If it cannot be opened, for
// instance because it is already open, the caller gets kSnmpNoSuchName.
int Kernel_Dot4::snmp_operation(uint8_t pdu_type, SnmpOid* oid, SnmpValue* value) {
  int h = open(kOpenRead | kOpenWrite, kServiceKernelSnmp);
  if (h < 0) return kSnmpNoSuchName;
  int result = snmp_exchange(h, pdu_type, oid, value);
  close(h);
  return result;
}

int Kernel_Dot4::snmp_get(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kPduGet, oid, value); }
int Kernel_Dot4::snmp_getnext(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kPduGetNext, oid, value); }
int Kernel_Dot4::snmp_set(SnmpOid* oid, SnmpValue* value) { return snmp_operation(kPduSet, oid, value); }

PeripheralIO* kernel_dot4_new(int instance) {
  return new Kernel_Dot4(instance, port_of_instance(PORT_DOT4, instance));
}
