// The IEEE 1284.4 link: the packet pool, the header, channel records and
// the transaction commands with their exchange on the transaction channel.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/kernel.h"
#include "print/ports/ieee1284_dot4.h"

namespace {

constexpr int kReplyCopy = 48;  // reply payload bytes kept in a pool packet
// Modulus of socket_counter_, which so runs 0..126; added to kHostSocketBase, it gives 128..254.
constexpr int kMaxHostCounter = 127;
constexpr int kHostSocketBase = 128;
constexpr uint16_t kMaxOutstanding = 0xFFFF;
constexpr int kRevisionA = 0x20;
constexpr int kRevisionC = 0x10;

// The buffer's base is cast straight back to its packet, so bytes must stay the first member of
// Dot4Packet. At any other offset, give() would not recognise the pointer and the packet would
// never return to the pool.
void pool_release(IoBuffer* buffer) {
  dot4_pool().give(reinterpret_cast<Dot4Packet*>(buffer->base));
}

// The reply payload of a pool packet and how many of its bytes were kept.
const uint8_t* reply_payload(const Dot4Packet* p, int* length) {
  // A packet whose length field says 60 has 54 payload bytes after the six of the header, and is
  // reported as 48. A length field shorter than the header gives a negative count, which
  // exchange() turns away with its check for two bytes.
  int n = dot4_get_header(p->bytes).length - kDot4HeaderSize;
  *length = n < kReplyCopy ? n : kReplyCopy;
  return p->bytes + kDot4HeaderSize;
}

}  // namespace

// Writes the six header bytes, with the length high byte first: a length of 11 goes out as 00 0B.
// The length counts the header as well as the payload.
void dot4_put_header(uint8_t* out, const Dot4Header& h) {
  out[0] = h.psid;
  out[1] = h.ssid;
  put_be16(out + 2, h.length);
  out[4] = h.credit;
  out[5] = h.control;
}

Dot4Header dot4_get_header(const uint8_t* in) {
  return {in[0], in[1], get_be16(in + 2), in[4], in[5]};
}

// Fills the free stack and hooks pool_release to the kBufDot4 flag, so that releasing a buffer
// with that flag brings its packet back here.
Dot4PacketPool::Dot4PacketPool() {
  for (Dot4Packet& p : packets_) {
    p.mark = nullptr;
    free_[top_++] = &p;
  }
  buffer_release_register(kBufDot4, pool_release);
}

Dot4Packet* Dot4PacketPool::take() {
  if (top_ == 0) return nullptr;
  Dot4Packet* p = free_[--top_];
  // A packet that is out carries its own address as mark; give() relies on this to tell it from
  // one already returned.
  p->mark = p;
  return p;
}

void Dot4PacketPool::give(Dot4Packet* packet) {
  // The index test comes first because it only compares addresses: null or a foreign pointer stops
  // there and its mark is never read. The mark test ignores a second give, which would otherwise
  // put the packet on the stack twice and hand it to two users.
  if (index_of(packet) < 0 || packet->mark != packet) return;
  packet->mark = nullptr;
  free_[top_++] = packet;
}

int Dot4PacketPool::index_of(const Dot4Packet* packet) const {
  for (int i = 0; i < kPackets; ++i)
    if (&packets_[i] == packet) return i;
  return -1;
}

Dot4Packet* Dot4PacketPool::at(int index) { return index >= 0 && index < kPackets ? &packets_[index] : nullptr; }

Dot4PacketPool& dot4_pool() {
  // One pool serves all devices, and it is built on the first call.
  static Dot4PacketPool pool;
  return pool;
}

Ieee1284_Dot4::Ieee1284_Dot4(Dot4Variant variant, int ecp_first, int ecp_second)
    : PeripheralIO(0, 0, "Ieee1284_Dot4"), variant_(variant), ecp_address_{ecp_first, ecp_second} {
  kind = kKindDot4;
  // The placeholder gives lower something to point at from the start; channel_alloc() reads
  // lower->kind with no null check.
  lower = peripheral_placeholder();
  // Called only for its effect: the pool and its release hook exist before any packet is sent.
  dot4_pool();
  // Pushed from last to first, so the first allocation pops channels_[0], whose handle is 1.
  for (int i = kDot4Channels - 1; i >= 0; --i) free_[free_top_++] = &channels_[i];
}

Ieee1284_Dot4::~Ieee1284_Dot4() {
  while (list_count_ > 0) channel_release(list_[0], true);
}

// Host socket ids run through 128..254, skipping ids in use.
int Ieee1284_Dot4::next_host_socket() {
  for (int tries = 0; tries < kMaxHostCounter; ++tries) {
    int candidate = kHostSocketBase + socket_counter_;
    // The counter moves on even past an id in use, so an id just freed is not handed out again at
    // once. After 254 (counter 126) it wraps to 128, and 127 tries visit each id once.
    socket_counter_ = (socket_counter_ + 1) % kMaxHostCounter;
    bool used = false;
    for (int i = 0; i < list_count_; ++i) used = used || list_[i]->psid == candidate;
    if (!used) return candidate;
  }
  return -1;
}

Dot4Channel* Ieee1284_Dot4::channel_alloc(int socket_id) {
  if (free_top_ == 0) return nullptr;
  // An id of 0 or more is taken as given and not compared with those in use; only a negative one
  // asks for a host id. It is settled before the record is popped, so a failure leaves the free
  // stack as it was.
  int psid = socket_id >= 0 ? socket_id : next_host_socket();
  if (psid < 0) return nullptr;
  Dot4Channel* c = free_[--free_top_];
  *c = Dot4Channel{};
  int size = lower->kind == kKindSerial ? kDot4SerialSize : kDot4DefaultSize;
  c->max_out = c->max_in = size;
  c->psid = psid;
  c->owner = task_self();
  c->in_use = c;
  list_[list_count_++] = c;
  return c;
}

void Ieee1284_Dot4::channel_release(Dot4Channel* c, bool force) {
  // in_use holds the record's own address while it is allocated. Without force, only the task that
  // allocated the channel may release it.
  if (!c || c->in_use != c) return;
  if (!force && c->owner != task_self()) return;
  for (int i = 0; i < c->posted_count; ++i) c->posted[i].release();
  for (int i = 0; i < c->ring_count; ++i) c->ring[(c->ring_read + i) % kDot4RingSlots].release();
  // An owner other than the caller may be waiting on this channel, so it is told with an abort
  // before the record is wiped.
  if (c->owner >= 0 && c->owner != task_self()) task_post(c->owner, EV_ABORT);
  for (int i = 0; i < list_count_; ++i) {
    if (list_[i] != c) continue;
    for (int j = i + 1; j < list_count_; ++j) list_[j - 1] = list_[j];
    --list_count_;
    break;
  }
  // The shortcuts to the well-known channels must not outlive the record, which the next
  // channel_alloc() may hand out for another socket.
  if (print_channel == c) print_channel = nullptr;
  if (mgmt_channel == c) mgmt_channel = nullptr;
  if (http_channel == c) http_channel = nullptr;
  if (transaction_channel == c) transaction_channel = nullptr;
  *c = Dot4Channel{};
  free_[free_top_++] = c;
}

// Stricter than channel_of(): the channel must also be listed, not closing, and owned by the
// calling task.
bool Ieee1284_Dot4::channel_check(const Dot4Channel* c) const {
  if (!c || c->in_use != c || c->closing || c->owner != task_self()) return false;
  for (int i = 0; i < list_count_; ++i)
    if (list_[i] == c) return true;
  return false;
}

// A handle is the channel's index + 1, so that it is never 0.
Dot4Channel* Ieee1284_Dot4::channel_of(int handle) const {
  if (handle < 1 || handle > kDot4Channels) return nullptr;
  Dot4Channel* c = const_cast<Dot4Channel*>(&channels_[handle - 1]);
  return c->in_use == c ? c : nullptr;
}

// Replies that came after their command gave up go back to the pool.
void Ieee1284_Dot4::drain_replies() {
  if (task_self() < 0) return;
  const TaskSlot* t = task_slot(task_self());
  for (;;) {
    bool waiting = false;
    for (int i = 0; i < t->mail_count; ++i)
      waiting = waiting || t->mailbox[(t->mail_read + i) % (kMailboxSize + 1)].key == kDot4KeyReply;
    if (!waiting) return;
    // Received only after a matching entry was seen in the mailbox, so this does not sit out a
    // timeout when there is nothing to drain. The value is a pool index, as in exchange().
    int64_t v = task_receive(kDot4KeyReply, 1);
    if (v < 0) return;
    dot4_pool().give(dot4_pool().at(static_cast<int>(v)));
  }
}

bool Ieee1284_Dot4::post_receive(Dot4Channel* c) {
  if (c->posted_count >= kDot4RecvBuffers) return false;
  IoBuffer b;
  // One byte more than a packet can carry: print data gets a NUL behind it.
  if (!b.alloc(c->max_in + 1)) return false;
  b.length = c->max_in;
  c->posted[c->posted_count++] = b;
  // Each posted buffer is room for one more packet, and so one more credit to grant the peer.
  ++c->credit_owed;
  return true;
}

// A packet from the pool handed to the lower device; the pool gets it back
// when the lower device is done with it.
int Ieee1284_Dot4::send_packet(int handle, const Dot4Header& h, const uint8_t* payload, int length) {
  Dot4Packet* p = dot4_pool().take();
  if (!p || kDot4HeaderSize + length > Dot4Packet::kBytes) {
    // Covers both failures: give() ignores the null of an empty pool and takes back a packet too
    // small for the payload.
    dot4_pool().give(p);
    return 0;
  }
  Dot4Header out = h;
  out.length = static_cast<uint16_t>(kDot4HeaderSize + length);
  dot4_put_header(p->bytes, out);
  if (length > 0) memcpy(p->bytes + kDot4HeaderSize, payload, static_cast<size_t>(length));
  IoBuffer b;
  b.base = b.cursor = p->bytes;
  b.length = out.length;
  b.capacity = Dot4Packet::kBytes;
  b.flags = kBufDot4;
  // On success the buffer belongs to the lower device. On failure it is still ours, and releasing
  // it returns the packet to the pool.
  if (lower->write(handle, &b, lower_write_timeout_)) return 1;
  b.release();
  return 0;
}

int Ieee1284_Dot4::send_transaction(int handle, const uint8_t* payload, int length) {
  // Goes out on socket pair 0/0 with a piggybacked credit of 1, which lets the peer send its
  // reply. The length of 0 is filled in by send_packet().
  return send_packet(handle, {0, 0, 0, 1, 0}, payload, length);
}

// Sends one command and waits for its reply, which arrives as a pool index in the calling task's
// mailbox, so a task is required. The lock keeps a single command outstanding. A non-null result
// has at least two payload bytes and the matching reply code, and the caller must give it back to
// the pool.
Dot4Packet* Ieee1284_Dot4::exchange(Dot4Channel* c, const uint8_t* payload, int length) {
  if (!c || task_self() < 0 || lower_handle_ <= 0) return nullptr;
  Inside inside(this);
  if (!transaction_lock_.acquire(transaction_timeout)) return nullptr;
  // The lock may come with the takedown's cancel, which its wait then
  // took: on a channel that a takedown is closing nothing waits for a reply
  // that would hold the takedown up.
  if (c->closing) {
    transaction_lock_.signal();
    return nullptr;
  }
  c->state = payload[0];
  // Set before the send, since the reply may arrive before this task begins to wait.
  reply_to_ = task_self();
  int64_t reply = -1;
  if (send_transaction(lower_handle_, payload, length)) reply = task_receive(kDot4KeyReply, transaction_timeout);
  // Both fields are cleared while the lock is still held; later, they could wipe what the next
  // command has just set.
  c->state = kDot4StateIdle;
  reply_to_ = -1;
  transaction_lock_.signal();
  Dot4Packet* p = reply >= 0 ? dot4_pool().at(static_cast<int>(reply)) : nullptr;
  if (!p) return nullptr;
  int n;
  const uint8_t* r = reply_payload(p, &n);
  if (n < 2 || r[0] != (payload[0] | kDot4ReplyBit)) {
    dot4_pool().give(p);
    return nullptr;
  }
  return p;
}

namespace {

// The result byte of a reply, then the packet goes back to the pool.
int result_of(Dot4Packet* p) {
  if (!p) return -1;
  int result = p->bytes[kDot4HeaderSize + 1];
  dot4_pool().give(p);
  return result;
}

}  // namespace

int Ieee1284_Dot4::init(Dot4Channel* c) {
  uint8_t cmd[] = {kDot4Init, static_cast<uint8_t>(variant_ == Dot4Variant::kC ? kRevisionC : kRevisionA)};
  // A failed exchange gives -1 and a refusal a nonzero code, so both come out as 0 and only an
  // accepted command as 1.
  return result_of(exchange(c, cmd, sizeof cmd)) == 0;
}

int Ieee1284_Dot4::exit_link(Dot4Channel* c) {
  uint8_t cmd[] = {kDot4Exit};
  return result_of(exchange(c, cmd, sizeof cmd)) == 0;
}

// Sizes the printer offers only ever shrink a channel: its receive buffers
// are allocated for what we asked for.
int Ieee1284_Dot4::open_channel(Dot4Channel* c) {
  // Returns 0 when open, 2 on failure, and 1 for result code 4 in the kC variant. Socket 0 is
  // refused because it belongs to the transaction channel.
  if (!c || c->closing || c->ssid == 0) return 2;
  uint8_t cmd[12] = {kDot4OpenChannel, static_cast<uint8_t>(c->psid), static_cast<uint8_t>(c->ssid)};
  // Sizes on the wire include the header, while max_out and max_in count payload only.
  put_be16(cmd + 3, c->max_out + kDot4HeaderSize);
  put_be16(cmd + 5, c->max_in + kDot4HeaderSize);
  int length = 9;
  if (variant_ == Dot4Variant::kC) {
    length = 11;  // four zero bytes
  } else {
    put_be16(cmd + 7, kMaxOutstanding);
  }
  Dot4Packet* p = exchange(c, cmd, length);
  if (!p) return 2;
  int n;
  const uint8_t* r = reply_payload(p, &n);
  // The credit field sits at byte 8 or 10, so a whole reply needs 10 or 12 bytes. In a shorter one
  // the sizes count as 0 and the open fails.
  int credit_at = variant_ == Dot4Variant::kC ? 8 : 10;
  int result = r[1];
  bool whole = n >= credit_at + 2;
  int out = whole ? get_be16(r + 4) : 0;
  int in = whole ? get_be16(r + 6) : 0;
  dot4_pool().give(p);
  if (variant_ == Dot4Variant::kC && result == 4) return 1;
  if (result != 0 || !whole || out < kDot4MinPacket || in < kDot4MinPacket) return 2;
  c->send_credit += get_be16(r + credit_at);
  // An offer of 512 leaves 506 payload bytes, taken only if that is below the present limit.
  if (out - kDot4HeaderSize < c->max_out) c->max_out = out - kDot4HeaderSize;
  if (in - kDot4HeaderSize < c->max_in) c->max_in = in - kDot4HeaderSize;
  return 0;
}

int Ieee1284_Dot4::close_channel(Dot4Channel* c) {
  if (!c || c->closing) return 0;
  uint8_t cmd[] = {kDot4CloseChannel, static_cast<uint8_t>(c->psid), static_cast<uint8_t>(c->ssid)};
  return result_of(exchange(c, cmd, sizeof cmd)) == 0;
}

int Ieee1284_Dot4::credit_request(Dot4Channel* c, int wanted) {
  if (!c || c->closing) return 0;
  uint8_t cmd[8] = {kDot4CreditRequest, static_cast<uint8_t>(c->psid), static_cast<uint8_t>(c->ssid)};
  put_be16(cmd + 3, wanted);
  int length = 5;
  if (variant_ == Dot4Variant::kC) {
    cmd[5] = cmd[6] = 0xFF;
    length = 7;
  }
  Dot4Packet* p = exchange(c, cmd, length);
  if (!p) return 0;
  int n;
  const uint8_t* r = reply_payload(p, &n);
  // The granted credit is in bytes 4 and 5, hence the six bytes.
  bool ok = r[1] == 0 && n >= 6;
  if (ok) c->send_credit += get_be16(r + 4);
  dot4_pool().give(p);
  return ok;
}

// The name is taken only from the bytes the reply actually carried.
const char* Ieee1284_Dot4::get_service_name(Dot4Channel* c, int socket_id) {
  uint8_t cmd[] = {kDot4GetServiceName, static_cast<uint8_t>(socket_id)};
  Dot4Packet* p = exchange(c, cmd, sizeof cmd);
  if (!p) return nullptr;
  int n;
  const uint8_t* r = reply_payload(p, &n);
  bool ok = r[1] == 0 && n >= 3;
  // The name starts at byte 3, so a 12-byte reply carries 9 characters, with no terminator of its
  // own.
  int len = ok ? n - 3 : 0;
  if (len > kDot4ServiceNameMax) len = kDot4ServiceNameMax;
  if (ok) memcpy(service_name_, r + 3, static_cast<size_t>(len));
  service_name_[len] = '\0';
  dot4_pool().give(p);
  // Points into the device's single name buffer, which the next call overwrites.
  return ok ? service_name_ : nullptr;
}

int Ieee1284_Dot4::get_socket_id(Dot4Channel* c, const char* name) {
  uint8_t cmd[1 + kDot4ServiceNameMax] = {kDot4GetSocketId};
  size_t len = strnlen(name, kDot4ServiceNameMax);
  memcpy(cmd + 1, name, len);
  Dot4Packet* p = exchange(c, cmd, static_cast<int>(1 + len));
  if (!p) return 0;
  int n;
  const uint8_t* r = reply_payload(p, &n);
  // 0 stands for failure, as it does for OPEN requests that need a real service socket.
  int id = r[1] == 0 && n >= 3 ? r[2] : 0;
  dot4_pool().give(p);
  return id;
}

// Waits for the peer's answer, unlike send_credit(), which sends the same command without the lock
// or a reply.
int Ieee1284_Dot4::credit(Dot4Channel* c, int amount) {
  if (!c || c->closing) return 0;
  uint8_t cmd[5] = {kDot4Credit, static_cast<uint8_t>(c->psid), static_cast<uint8_t>(c->ssid)};
  put_be16(cmd + 3, amount);
  return result_of(exchange(c, cmd, sizeof cmd)) == 0;
}

int Ieee1284_Dot4::send_error(int handle, const Dot4Header& cause, int code) {
  uint8_t payload[] = {kDot4Error, cause.psid, cause.ssid, static_cast<uint8_t>(code)};
  // Carries no credit, unlike a transaction command, and nothing waits for an answer.
  return send_packet(handle, {0, 0, 0, 0, 0}, payload, sizeof payload);
}

void Ieee1284_Dot4::send_credit(int handle, Dot4Channel* c, int amount) {
  uint8_t cmd[5] = {kDot4Credit, static_cast<uint8_t>(c->psid), static_cast<uint8_t>(c->ssid)};
  put_be16(cmd + 3, amount);
  send_transaction(handle, cmd, sizeof cmd);
}
