// The IEEE 1284.4 transport (host side) stacked on a raw printer port: the
// packet header, the transaction channel with its commands and replies,
// eight logical channels with credit accounting, the shared packet pool,
// and the receive engine that runs in the device's poll. Every printer
// service a task opens becomes one channel of the link.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "core/kernel.h"
#include "print/peripheral.h"
#include "print/port_items.h"

struct EpsonStatusReader;
class Socket;
struct TlsSession;

constexpr int kDot4HeaderSize = 6;
constexpr int kDot4Channels = 8;
constexpr int kDot4MaxTransaction = 64;  // largest transaction payload taken
constexpr int kDot4MinPacket = 7;        // a channel must carry at least one data byte
constexpr int kDot4RecvBuffers = 4;      // posted receive buffers per channel
constexpr int kDot4RingSlots = kDot4RecvBuffers + 1;
constexpr int kDot4DefaultSize = 1500;   // data bytes per packet of a channel
constexpr int kDot4SerialSize = 256;
// Largest channel data size: a whole packet must fit in the lower device's
// back-channel ring beside its header.
constexpr int kDot4MaxChannelSize = 4096;
constexpr int kDot4ServiceNameMax = 40;
constexpr Ticks kDot4TransactionTimeout = 1000;
// Reads, channel opens and echoes that were given no limit: they serve
// relays, gateway clients and the printer's own channels, where no job
// waits, so a silent printer ends them instead of holding their task.
constexpr Ticks kDot4PeerWait = 30000;
constexpr int kDot4EchoSocket = 7;

// Transaction codes; a reply has bit 7 set.
enum Dot4Code : uint8_t {
  kDot4Init = 0x00,
  kDot4OpenChannel = 0x01,
  kDot4CloseChannel = 0x02,
  kDot4Credit = 0x03,
  kDot4CreditRequest = 0x04,
  kDot4Exit = 0x08,
  kDot4GetSocketId = 0x09,
  kDot4GetServiceName = 0x0A,
  kDot4Error = 0x7F,
  kDot4ReplyBit = 0x80,
};

// Link errors (the first of a poll takes the link down).
constexpr int kDot4ErrMalformed = 0x80;
constexpr int kDot4ErrNoBuffer = 0x81;
constexpr int kDot4ErrNoChannel = 0x84;
constexpr int kDot4ErrBadReply = 0x87;
constexpr int kDot4ErrPoolEmpty = 0xF0;
constexpr int kDot4ErrGrantTimeout = 0xF1;

// Channel states besides the pending command's code.
constexpr int kDot4StateIdle = 255;
constexpr int kDot4StateCredit = 33;
constexpr int kDot4StateAwaitOpen = 34;

// Mailbox keys: a reply packet (value: pool index), a channel the printer
// opened (value: channel index).
constexpr uint32_t kDot4KeyReply = 3;
constexpr uint32_t kDot4KeyOpened = 4;

// Service codes of open beyond the print and management ones.
constexpr int kServiceEcho = 131;
constexpr int kServiceScan = 132;
constexpr int kServiceControl = 135;
constexpr int kServiceSocket112 = 136;
// kServiceHttp, kServiceSnmpP2H and kServiceTrapP2H: print/port_items.h.

// Control item: the name of a printer socket (in: id, out: name).
constexpr int kCtlServiceName = 20;
struct Dot4ServiceName {
  int socket_id;
  const char* name;  // valid until the next transaction
};

// Which printer services of the link have a socket id.
enum Dot4Service { kSvcPrint, kSvcMgmt, kSvcSnmpP2H, kSvcTrapP2H, kSvcEcho, kSvcScan, kSvcHttp, kSvcControl, kSvcCount };

// The three flavours of the link.
enum class Dot4Variant { kA, kB, kC };

// One packet of the shared pool: a header and at most 50 payload bytes.
struct Dot4Packet {
  static constexpr int kBytes = 56;
  uint8_t bytes[kBytes];
  Dot4Packet* mark;  // itself while taken
};

class Dot4PacketPool {
public:
  static constexpr int kPackets = 32;
  Dot4PacketPool();
  Dot4Packet* take();
  void give(Dot4Packet* packet);
  int index_of(const Dot4Packet* packet) const;
  Dot4Packet* at(int index);
  int free_count() const { return top_; }

private:
  Dot4Packet packets_[kPackets];
  Dot4Packet* free_[kPackets];
  int top_ = 0;
};
Dot4PacketPool& dot4_pool();

struct Dot4Channel {
  int psid = 0;
  int ssid = 0;
  int send_credit = 0;
  int credit_owed = 0;
  int owner = -1;
  int state = kDot4StateIdle;
  int max_out = kDot4DefaultSize;
  int max_in = kDot4DefaultSize;
  uint8_t peer_needs_credit = 0;
  uint8_t credit_requested = 0;
  uint8_t closing = 0;
  uint8_t close_requested = 0;
  IoBuffer posted[kDot4RecvBuffers];  // receive buffers waiting for the printer
  int posted_count = 0;
  IoBuffer ring[kDot4RingSlots];      // filled buffers waiting for the owner
  int ring_read = 0;
  int ring_count = 0;
  Dot4Channel* in_use = nullptr;
};

// The packet header in front of every packet.
struct Dot4Header {
  uint8_t psid, ssid;
  uint16_t length;  // whole packet, header included
  uint8_t credit, control;
};
void dot4_put_header(uint8_t* out, const Dot4Header& h);
Dot4Header dot4_get_header(const uint8_t* in);

class Ieee1284_Dot4 : public PeripheralIO {
public:
  Ieee1284_Dot4(Dot4Variant variant, int ecp_first, int ecp_second);
  ~Ieee1284_Dot4() override;

  // The device face.
  void attach(PeripheralIO* lower) override;
  void detach() override;
  int open(int mode, int service) override;
  int read(int handle, uint8_t* buffer, int length, Ticks timeout) override;
  int write(int handle, IoBuffer* buffer, Ticks timeout) override;
  void close(int handle) override;
  int control(int handle, int item, intptr_t argument) override;
  void poll() override;
  int online() override;
  int has_snmp() override { return variant_ == Dot4Variant::kB; }
  // Only the VELM transport brings the printer's own services; the other
  // variants answer from the printer's command set like any device.
  int has_own_services() override {
    return variant_ == Dot4Variant::kB ? 1 : PeripheralIO::has_own_services();
  }
  int snmp_get(SnmpOid* oid, SnmpValue* value) override;
  int snmp_getnext(SnmpOid* oid, SnmpValue* value) override;
  int snmp_set(SnmpOid* oid, SnmpValue* value) override;
  int has_http() override { return variant_ == Dot4Variant::kB; }
  int ready(int mode) override;
  int open_socket(int socket_id, Ticks timeout, int no_alloc) override;

  // Transaction commands; each waits for its reply up to the transaction
  // timeout.
  int init(Dot4Channel* c);
  int exit_link(Dot4Channel* c);
  int open_channel(Dot4Channel* c);
  int close_channel(Dot4Channel* c);
  int credit_request(Dot4Channel* c, int wanted);
  const char* get_service_name(Dot4Channel* c, int socket_id);
  int get_socket_id(Dot4Channel* c, const char* name);
  int credit(Dot4Channel* c, int amount);

  // Channel records.
  Dot4Channel* channel_alloc(int socket_id);
  void channel_release(Dot4Channel* c, bool force);
  bool channel_check(const Dot4Channel* c) const;
  Dot4Channel* channel_of(int handle) const;
  int channel_index(const Dot4Channel* c) const { return static_cast<int>(c - channels_); }
  void drain_replies();
  // Post one receive buffer of max in bytes and owe the printer a credit.
  bool post_receive(Dot4Channel* c);

  // Relay a client connection to the printer's HTTP channel (variant B).
  int relay_connection(Socket* client, TlsSession* tls);

  int link_error = 0;
  int service_ids[kSvcCount] = {};
  Dot4Channel* print_channel = nullptr;
  Dot4Channel* mgmt_channel = nullptr;
  Dot4Channel* http_channel = nullptr;
  Dot4Channel* transaction_channel = nullptr;
  Ticks transaction_timeout = kDot4TransactionTimeout;
  // The printer keeps a Printer-MIB alert table that the status word is
  // built from.
  uint8_t alert_status = 0;

private:
  EpsonStatusReader* epson_reader_ = nullptr;
  friend struct Dot4Receiver;

  // The calling task is inside the transport for one call of an entry
  // point. The port monitor deletes the transport right after its takedown,
  // which therefore waits until no other task is inside.
  class Inside {
  public:
    explicit Inside(Ieee1284_Dot4* t) : t_(t), task_(task_self()) {
      if (task_ >= 0) ++t_->inside_[task_];
    }
    ~Inside() {
      if (task_ >= 0) --t_->inside_[task_];
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

  private:
    Ieee1284_Dot4* t_;
    int task_;
  };
  uint8_t inside_[kMaxTasks] = {};  // calls under way, by task
  void cancel_users();
  bool cancel_callers();

  // The transaction exchange: send the command, wait for its reply (a pool
  // packet the caller returns), null on failure.
  Dot4Packet* exchange(Dot4Channel* c, const uint8_t* payload, int length);
  int send_packet(int handle, const Dot4Header& h, const uint8_t* payload, int length);
  int send_transaction(int handle, const uint8_t* payload, int length);

  // Answers and packets the poll sends (from the pool, never waiting).
  int send_error(int handle, const Dot4Header& cause, int code);
  void send_credit(int handle, Dot4Channel* c, int amount);

  // The device face's helpers.
  void look_up_services();
  int service_socket(int service, Dot4Channel* c);
  int open_service(int service);
  int start_print_session(int handle);
  void end_print_session(Dot4Channel* c);
  int write_chunk(Dot4Channel* c, IoBuffer* chunk, uint8_t control, bool last);
  int wait_credit(Dot4Channel* c);
  void fail_attach(Dot4Channel* tc);
  int snmp_operation(uint8_t pdu_type, SnmpOid* oid, SnmpValue* value);
  bool printer_has_alert_table();
  void rebuild_alert_status();

  // The receive engine.
  int next_host_socket();
  Dot4Channel* find_channel(const uint8_t* payload, int length);
  bool finish_peer_close(int handle);
  bool grant_credit(int handle);
  void receive_packet(int handle);

  Dot4Variant variant_;
  int ecp_address_[2];
  int lower_handle_ = -1;
  Dot4Channel channels_[kDot4Channels];
  Dot4Channel* free_[kDot4Channels];
  int free_top_ = 0;
  Dot4Channel* list_[kDot4Channels];
  int list_count_ = 0;
  Semaphore transaction_lock_;
  // The task whose command waits for its reply, set under the lock: replies
  // go to it, not to the channel's owner, which other tasks may change.
  int reply_to_ = -1;
  int socket_counter_ = 0;
  Dot4Header pending_ = {};
  bool header_pending_ = false;
  uint8_t sending_ = 0;
  Ticks lower_write_timeout_ = 0;
  uint8_t grant_pending_ = 0;
  Ticks grant_start_ = 0;
  char service_name_[kDot4ServiceNameMax + 1] = {};
};

// The ECP channel addresses of the link on HP parallel ports.
constexpr int kDot4EcpFirst = 0x4D;
constexpr int kDot4EcpSecond = 0x4E;

// How a port's printer is reached (the port monitor's stacking decision).
enum Dot4Mode { kDot4ModeA = 1, kDot4ModeC = 2, kDot4ModeNone = 3, kDot4ModeOwnServices = 4, kDot4ModeB = 5 };
// The mode for a device; the ECP channel addresses for a transport come back
// in ecp[2] (masked to 0..127).
int dot4_mode(PeripheralIO* device, int ecp[2]);
// Entry of task "dot4echo": echoes what the printer sends on socket 7.
void dot4echo_task(intptr_t transport, intptr_t);
