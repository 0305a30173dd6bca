// Sockets and the poller. Every descriptor that a task reads or writes
// without blocking the process is a Socket; the one SocketManager owns the
// read and write interest sets and the list of live sockets, and once per
// main-loop turn waits for them (an epoll set kept in step with the sets).
// A task that must wait for a descriptor registers it, waits for EV_FD in
// the task kernel and is woken by the poller.
//
// I/O results: a count >= 0, or kSockFailed (-1), kSockTimedOut (-2),
// kSockClosed (-3), kSockIoError (-4); set-up operations return 1 or 0.
#pragma once
#include <sys/select.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/uio.h>

#include <cstdint>

#include "core/buffer.h"
#include "core/events.h"
#include "core/kernel.h"
#include "core/node.h"
#include "net/service.h"

struct HostParam;
struct TlsSession;

constexpr int kSockFailed = -1;
constexpr int kSockTimedOut = -2;
constexpr int kSockClosed = -3;
constexpr int kSockIoError = -4;
constexpr int kNetlinkAbort = -6;

// Events that end every descriptor wait.
constexpr uint32_t kFdWaitEvents = EV_FD | EV_FD_ERROR | EV_FD_CLOSED;

constexpr int kSockPlain = 0;
constexpr int kSockListening = 1;
constexpr int kSockTimedOutState = 2;

constexpr int kShutRead = 0x1;
constexpr int kShutWrite = 0x2;
constexpr int kShutPeer = 0x4;  // a read found the peer's end of data

constexpr int kMaxPollFds = FD_SETSIZE;
constexpr int kReadMax = 16384;        // receive buffer when the pool is used up
constexpr int kDatagramSize = 2048;
constexpr int kSendfileChunk = 32768;  // received TCP data moved to a device per call
constexpr int kDrainChunk = 65536;
constexpr int kUnixPathMax = 105;      // longest path connect_unix accepts
constexpr int kNetlinkBufferSize = 4096;
// A write that the peer does not take within this time gives up, so a peer
// that stops reading cannot hold a task for ever.
constexpr Ticks kWriteTimeout = 60 * kTicksPerSecond;
// The longest time a graceful close spends discarding the peer's input.
constexpr Ticks kDrainTimeout = 5 * kTicksPerSecond;

// Request words of wait_read_write.
constexpr int kWaitInterest = 0x100;
constexpr int kWaitReady = 0x10000;

using SocketCallback = void (*)(int fd, int readable, void* data);

class Socket {
public:
  Socket();
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int open(int family, int type, int protocol);
  int set_reuseaddr();
  int set_broadcast();
  int set_nonblocking();
  // An IPv6 socket serves IPv4 peers too, whatever the host's default
  // (they appear as IPv4-mapped addresses); nothing to do for others.
  int set_dual_stack();
  // A listener hands over a connection once its first data came, or after
  // about `seconds` without any.
  int set_data_first(int seconds);
  // The peer of a later connect or sendto.
  void set_peer_addr(const struct sockaddr* address, socklen_t length);
  // The peer of a later connect or sendto from a host setting: an IPv6
  // literal as such, anything else resolved to IPv4. 0, with the peer left
  // as it was, when the host names no address (a connect to 0.0.0.0 would
  // reach the device itself).
  int set_peer(HostParam* host, int port);
  int bind(int port, int any, const struct sockaddr* reference);
  int listen(int backlog);
  int accept(int listen_fd);
  // The device's end of a connection, the address its peer reached; null
  // when unknown. An accepted connection asks the system on first use only,
  // so the connections that never need it (raw print jobs) pay no call.
  const struct sockaddr* local_address();
  int connect(Ticks timeout);
  int open_file(const char* path, int flags);
  int shutdown(int side, int drain);
  int disconnect();
  int close(int linger_on, int linger_seconds);

  int read_buffer(IoBuffer* out, Ticks timeout, uint32_t* extra);
  int receive(IoBuffer* out, Ticks timeout, uint32_t* extra);
  int read(void* buffer, int size, Ticks timeout, uint32_t* extra);
  int read_packet(IoBuffer* out, Ticks timeout, uint32_t* extra);
  // 0 for an extra event (stored in *extra, which is 0 for any other end).
  int recvfrom(IoBuffer* out, Ticks timeout, uint32_t* extra);
  int peek(void* buffer, int size);
  // 1 while the peer is connected: at once when it has data waiting, else
  // after the timeout or an event of wake_mask (stored in woke).
  int is_alive(Ticks timeout, uint32_t wake_mask = 0, uint32_t* woke = nullptr);
  // Bytes written; with no_wait what went out at once. With extra, a wait
  // for room also ends at one of its events (in *extra on entry; the one
  // that came stored back, else 0), with what went out so far.
  int write(const void* data, int length, int no_wait, Ticks timeout = kWriteTimeout, uint32_t* extra = nullptr);
  int send_all(const void* data, int length, int no_wait) { return write(data, length, no_wait); }
  // The last bytes before the close or shutdown that follows at once: a
  // short tail waits for our end of data and leaves in one segment with it.
  int write_final(const void* data, int length, Ticks timeout);
  int sendto(const void* data, int length, int no_wait);
  int send_link(const void* data, int length, int no_wait);
  int writev(const struct iovec* vector, int count);
  // The code of the next reply of a line protocol (FTP, SMTP): continuation
  // lines ("ddd-") are passed over, the reply ends with the line end after
  // the code. *pending carries the bytes read past a reply to the next call
  // (two replies may come in one read): give the same record, empty at
  // first, for every reply of a connection, and release it at the end. The
  // reply's last line, without its line end, goes to line when given. A
  // negative result code when the read fails or times out.
  int read_reply_code(IoBuffer* pending, Ticks timeout, TlsSession* tls, char* line = nullptr, int line_size = 0);

  int bind_unix(const char* path);
  int connect_unix(const char* path);
  // A supplicant control request and its reply (net/wlan_ctrl.cpp): the
  // reply's length or a negative result; a command is 0 when it answered OK.
  int ctrl_request(const char* request, int length, char* reply, int size);
  int ctrl_command(const char* request, int length);
  int bind_packet(int if_index, const uint8_t* hwaddr);
  int if_index();
  int set_multicast_ttl(int value);
  int join_multicast(int port, const uint32_t* group, const uint32_t* group2, int dont_route);
  int bind_udp(int port, int broadcast, int dont_route, int any);
  // The peer's IPv4 address (network order), when it has one.
  bool peer_ipv4(uint32_t* out) const;
  // 1 when the allowed-hosts rows let the peer use the device.
  int peer_allowed();
  int peer_closed();
  // The peer's end of data was read (receive returns nothing more).
  bool peer_ended() const { return (shut & kShutPeer) != 0; }
  // The peer has closed or reset the connection, whether or not data it
  // sent before is still unread; asks the kernel without waiting.
  bool peer_hung_up() const;
  // The peer has closed or reset the connection and left nothing unread.
  bool peer_left() { return input_state() == 0; }

  Node link;
  int port = 0;
  int family = 0;
  int type = 0;
  int fd = -1;
  int owner = -1;
  int open_flags = 0;
  SocketCallback callback = nullptr;
  void* callback_data = nullptr;
  int state = kSockPlain;
  const char* if_name;
  uint8_t connected = 0;
  struct sockaddr_storage local = {};
  socklen_t local_len = 0;
  struct sockaddr_storage remote = {};
  socklen_t remote_len = sizeof(struct sockaddr_in6);
  int shut = 0;
  // A connection's read that did not fill its buffer reads once more (see
  // read_ahead); off where a request ends by its own length.
  uint8_t reads_ahead = 1;

  // One descriptor wait: 1 to try again, 0 for an extra event (stored in
  // *extra) or outside a task, or a negative result code. Public for the
  // TLS layer, whose reads and writes wait on the same descriptor.
  int wait_fd(bool for_write, Ticks timeout, uint32_t extra_mask, uint32_t* extra);

protected:
  // A wait for room to send: a peer that takes nothing for a while is
  // stalled (set_stalled) until room comes or the wait ends.
  uint32_t wait_for_room(Ticks timeout, uint32_t events);
  virtual void set_stalled(bool) {}
  int read_ahead(uint8_t* to, int room);
  int send_with(ssize_t (*op)(Socket*, const void*, int), const void* data, int length, int no_wait,
                Ticks timeout, uint32_t* extra);
  int drain_input();
  int read_pending(IoBuffer* out, Ticks timeout, uint32_t* extra, bool connection);

  int ahead_error_ = 0;  // an error read_ahead found, for the next receive

private:
  int input_state();
  void watch_peer();
  uint8_t peer_watched = 0;  // the system probes a quiet peer
};

// A TCP listener or connection; remembers when data last moved.
class TcpSocket : public Socket {
public:
  ~TcpSocket() override;
  int sendfile_to(int out_fd, Ticks timeout, uint32_t* extra);
  Ticks last_activity = 0;

  // A connection of a service that yields idle slots (net/idle_slots.h).
  Node holder;             // in its service's holders
  Ticks connected_at = 0;  // when it was accepted
  bool working = false;    // its request is complete: it keeps its slot
  bool served = false;     // it was working once (see idle_slot_working)
  bool ending = false;     // told to end for a client that waits
  // Its peer takes nothing of what it sends: it holds its slot as an idle
  // one does, a request of its peer's that is served.
  bool stalled = false;

protected:
  void set_stalled(bool on) override;
};

using NetlinkCallback = int (*)(const struct sockaddr* source, const struct nlmsghdr* message);

class NetlinkSocket : public Socket {
public:
  explicit NetlinkSocket(NetlinkCallback callback);
  ~NetlinkSocket() override;
  int bind_groups(uint32_t groups);
  int receive();

  uint8_t* buffer = nullptr;
  int buffer_size = 0;
  NetlinkCallback on_message;
};

// Close without linger, take it off its list, destroy and free it.
void socket_free(Socket* socket);
// A new non-blocking socket owned by the calling task and on the socket
// list (so its events reach the task); nullptr when it cannot be made.
Socket* task_socket_open(int family, int type);
// The standard poller callback: EV_SOCK_READABLE / EV_SOCK_WRITABLE to the owner.
void socket_wake_owner(int fd, int readable, void* socket);
// Two-descriptor wait for relays; returns the number of ready words.
// Events in also end the wait too and are left pending for the caller.
int wait_read_write(int* first, int* second, Ticks timeout, uint32_t also = 0);
// A non-blocking UDP socket that has joined the group(s), owned by the
// current task and in the socket list; null on failure.
Socket* multicast_socket_create(const uint32_t* group, const uint32_t* group2, int port,
                                const char* service);

// Connections waiting for a slot of a yielding service: what a busy host
// holds on every port at once, within the descriptors the poller watches.
constexpr int kWaitingRoomMax = 384;

class SocketManager {
public:
  SocketManager();
  ~SocketManager();

  void set_readfds(int fd);
  void set_writefds(int fd);
  void clr_readfds(int fd);
  void clr_writefds(int fd);
  // The poller forgets what it registered for fd: fd is about to be
  // closed, which takes it out of the epoll set (no other descriptor shares
  // its file; a spawned child's copies are gone once it runs its program),
  // or it names a descriptor opened behind the poller's back.
  void fd_forget(int fd);
  // Wait at most timeout_ms (0: only look, < 0: no limit) until a
  // registered descriptor or one of the extra ones is ready, and wake the
  // owners of those that are. Returns bit i set when extra[i] is readable.
  // A turn that took a waiting connection may leave the look to the next
  // turn, which then always looks.
  int poll(int timeout_ms = 0, const int* extra = nullptr, int extra_count = 0);
  void link(Socket* socket);
  void unlink(Socket* socket);
  void clear_listener_fds();
  void close_all();
  int status_html(char* buffer, size_t size, int mode);

  void start_services();
  void accept(Socket* listener);
  // Append a service to the list that start_services opens; a port of 0
  // opens nothing. With wanted_port a TCP service follows its port (see
  // ServiceEntry).
  ServiceEntry* list_service(int port, int type, int max_connections, TaskEntry handler,
                             intptr_t handler_arg, int stack_units, const char* task_name,
                             unsigned flags, int (*wanted_port)(intptr_t) = nullptr);
  // Append a service and open it at once.
  ServiceEntry* add_service(int port, int family, int type, int max_connections, TaskEntry handler,
                            intptr_t handler_arg, int stack_units, const char* task_name, int backlog,
                            unsigned flags = 0);

  bool services_started() const { return started_; }
  Socket* find(int fd);
  Node* sockets() { return &sockets_; }
  Node* services() { return &services_; }

  // A service on the port has room again: its listener, if it left the
  // wait while all of them were full, hands over what waits in its backlog
  // at the next wait's start and joins that wait unless this filled them
  // again.
  void port_got_room(int port);
  // A task ended: listeners that left the wait for want of a task slot
  // join the next one.
  void task_got_room();
  // Every listener that left the wait joins the next one, to look again at
  // what waits in its backlog, and the waiting room is looked at again.
  void unpark_all();

private:
  static constexpr int kPollExtrasMax = 4;
  static constexpr int kParkedMax = 64;  // more ports than the services use
  struct Parked {
    int fd;
    int port;
    bool for_task;  // the service had room, the task kernel none
    bool room;      // a service of the port has room since it left the wait
  };

  void mark_dirty(int fd);
  void drop_interest(int fd, uint8_t arm);
  void arm(int fd, uint8_t want);
  void arm_changed();
  uint8_t wanted(int fd) const;
  bool is_extra(int fd) const;
  void take_extras(const int* extra, int count);
  void park(int fd, int port, bool for_task);
  void unpark(int fd);
  bool take_from_parked();
  void open_service(ServiceEntry* entry);
  void open_listener(ServiceEntry* entry);
  // A service's listener: listening, owned by no task.
  Socket* listener_of(int port);
  // A TCP service of the port listens in the family `ipv6` asks for now.
  bool listener_wanted(int port);
  // After a change of live settings, every service that follows its port
  // listens where it now wants to, in the family `ipv6` asks for; a
  // listener that no service wants there (or in that family) closes. A
  // dual-stack datagram service moves to a socket of that family.
  void follow_settings();
  void move_datagram(ServiceEntry* entry);
  // The socket a datagram service's task holds; null once it ended.
  Socket* datagram_socket_of(const ServiceEntry* entry);
  // The first TCP service of the port that can take a connection now.
  ServiceEntry* service_with_room(int port);
  // A TCP service of the port gives idle connections' slots up.
  bool yields_idle(int port);
  bool accept_one(Socket* listener, ServiceEntry* entry);
  bool start_connection(TcpSocket* socket, ServiceEntry* entry);
  // A waiting connection with its host, as slot_holder_host gives it.
  struct Waiting {
    TcpSocket* socket;
    uint8_t host[16];
  };
  // The waiting room (net/waiting_room.cpp): a yielding service's listener
  // hands every connection over to it, and a free slot goes to the host
  // that holds the fewest.
  void take_waiting(Socket* listener);
  int crowded_waiting(const Waiting& incoming);
  int slots_held(const uint8_t host[16]);
  void remove_waiting(int index);
  int next_waiting();
  bool serve_waiting();
  void drop_waiting_unwanted();
  void close_waiting();
  void handle_read(int fd);
  void handle_write(int fd, int remaining);

  fd_set readfds_;
  fd_set writefds_;
  int epoll_fd_ = -1;
  uint8_t armed_[kMaxPollFds] = {};  // what the epoll set watches per descriptor
  uint8_t marks_[kMaxPollFds] = {};  // what else the poller knows of it
  int watched_ = 0;                  // descriptors in the epoll set
  int dirty_[kMaxPollFds];           // descriptors whose interest changed
  int dirty_count_ = 0;
  int extra_[kPollExtrasMax] = {};   // the caller's extra descriptors
  int extra_count_ = 0;
  Parked parked_[kParkedMax];        // listeners out of the wait while full
  int parked_count_ = 0;
  Waiting waiting_[kWaitingRoomMax];  // oldest first
  int waiting_count_ = 0;
  bool waiting_look_ = false;  // a slot may have come free since the last look
  Node sockets_;
  Node services_;
  bool started_ = false;
  uint32_t settings_seen_ = 0;  // params_changes() that follow_settings acted on
  bool listeners_shut_ = false;  // shut down for good: nothing opens again
  bool look_skipped_ = false;    // the last turn took a connection and did not look
};

extern SocketManager socket_manager;
