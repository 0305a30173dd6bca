// The IEEE 1284.4 receive engine: run from the device's poll in the main
// loop, it never waits. It finishes closes the printer asked for, grants
// credit the printer needs, and takes at most one packet per poll once all
// its bytes are in the lower device's ring. A length or payload that does
// not fit what was agreed takes the link down instead of being read.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/kernel.h"
#include "print/port.h"
#include "print/ports/ieee1284_dot4.h"

namespace {

constexpr int kEchoStackUnits = 2048;
constexpr int kReplyCopy = 48;
// Credit travels in 16-bit fields, so add_credit caps the running total here: 65530 held plus 10
// granted leaves 65535.
constexpr int kMaxCredit = 0xFFFF;
constexpr uint8_t kInitRefused = 1;
constexpr uint8_t kRevisionA = 0x20;
constexpr uint8_t kResultNoResources = 4;
constexpr uint8_t kResultBadSocket = 9;
constexpr uint8_t kResultNoChannel = 3;

// Fewest payload bytes a transaction packet of each code must carry.
int min_payload(uint8_t code) {
  if (code & kDot4ReplyBit) {
    int base = code & 0x7F;
    // Replies about one channel carry code, result and both socket ids, which find_channel reads
    // at p[2] and p[3]. Other replies need only code and result.
    return base >= kDot4OpenChannel && base <= kDot4CreditRequest ? 4 : 2;
  }
  switch (code) {
    case kDot4Init: return 2;
    // open_request reads two 16-bit sizes at p + 3 and p + 5, so the last byte it touches is p[6].
    case kDot4OpenChannel: return 7;
    case kDot4CloseChannel: return 3;
    case kDot4Credit: return 5;
    case kDot4CreditRequest: return 3;
    case kDot4Error: return 4;
    default: return 1;
  }
}

bool task_alive(int id) { return id >= 0 && task_slot(id) && task_slot(id)->state != TASK_FREE; }

// A sender that ran out of credit waits in kDot4StateCredit. Credit from a packet header or a
// Credit request puts the channel back to idle and wakes its owner. In other states only the total
// changes.
void add_credit(Dot4Channel* c, int amount) {
  c->send_credit += amount;
  if (c->send_credit > kMaxCredit) c->send_credit = kMaxCredit;
  if (c->state == kDot4StateCredit) {
    c->state = kDot4StateIdle;
    if (c->owner >= 0) task_post(c->owner, EV_DOT4_CREDIT);
  }
}

// Gives a receive buffer back to the channel and owes the printer one credit for it. There is no
// bounds check, so the buffer must be one taken from posted before, as data() does. The cursor and
// length are reset because a packet may have changed them.
void repost(Dot4Channel* c, IoBuffer* b) {
  b->cursor = b->base;
  b->length = c->max_in;
  c->posted[c->posted_count++] = *b;
  ++c->credit_owed;
}

}  // namespace

// The engine's steps that use the transport's private state.
struct Dot4Receiver {
  Ieee1284_Dot4* t;
  int handle;

  void answer(const uint8_t* payload, int length) { t->send_transaction(handle, payload, length); }
  void transaction(int rest);
  void command(Dot4Channel* c, const uint8_t* p, int n);
  void reply(Dot4Channel* c, const uint8_t* p, int n);
  void open_request(Dot4Channel* c, const uint8_t* p);
  void close_request(Dot4Channel* c, const uint8_t* p);
  Dot4Channel* data_channel();
  void data(Dot4Channel* c, int rest);
  // Keeps the first error, so a later one cannot hide the cause. Any error makes poll clear
  // attached when it ends. With tell set, the printer also gets an error packet about the pending
  // header.
  void fail(int code, bool tell) {
    if (!t->link_error) t->link_error = code;
    if (tell) t->send_error(handle, t->pending_, code);
  }
};

// Picks the channel a transaction packet is about. The bytes read here are covered by min_payload,
// which transaction() checks first.
Dot4Channel* Ieee1284_Dot4::find_channel(const uint8_t* p, int n) {
  uint8_t code = p[0];
  int base = code & 0x7F;
  for (int i = 0; i < list_count_; ++i) {
    Dot4Channel* c = list_[i];
    if (code & kDot4ReplyBit) {
      bool by_ids = base >= kDot4OpenChannel && base <= kDot4CreditRequest;
      // While a task waits for a reply, its channel's state holds the code of the request it sent.
      // Replies without socket ids are therefore matched by that state, the others by both ids.
      if (by_ids ? (n >= 4 && c->psid == p[2] && c->ssid == p[3]) : c->state == base) return c;
    } else if (code >= kDot4OpenChannel && code <= kDot4CreditRequest) {
      if (c->psid == p[1]) return c;
    }
  }
  // These requests concern the link, not one socket, so they get the transaction channel. Replies
  // never match here, as their code has the reply bit set.
  if (code == kDot4Init || code == kDot4Exit || code == kDot4GetSocketId || code == kDot4Error) {
    return transaction_channel;
  }
  return nullptr;
}

void Dot4Receiver::reply(Dot4Channel* c, const uint8_t* p, int n) {
  int base = p[0] & 0x7F;
  if (base == 6 || base > kDot4GetServiceName) {
    fail(kDot4ErrBadReply, false);
    return;
  }
  Dot4Packet* packet = dot4_pool().take();
  if (!packet) {
    fail(kDot4ErrPoolEmpty, false);
    return;
  }
  // The waiter gets at most kReplyCopy bytes; the header written next holds the shortened length,
  // so it never counts bytes that were not copied.
  int kept = n < kReplyCopy ? n : kReplyCopy;
  dot4_put_header(packet->bytes, {0, 0, static_cast<uint16_t>(kDot4HeaderSize + kept), 0, 0});
  memcpy(packet->bytes + kDot4HeaderSize, p, static_cast<size_t>(kept));
  TaskSlot* waiter = c && task_alive(t->reply_to_) ? task_slot(t->reply_to_) : nullptr;
  // The state must still name the request being answered; a late reply to a wait that was given up
  // is dropped. A full mailbox also drops it, since the poll cannot wait for room.
  if (waiter && c->state == base && waiter->mail_count < kMailboxSize) {
    // The message carries the packet's pool index, and the packet now belongs to the waiter. It
    // goes back to the pool here only when it was not sent.
    task_send(t->reply_to_, kDot4KeyReply, static_cast<uint32_t>(dot4_pool().index_of(packet)));
    c->state = kDot4StateIdle;
  } else {
    dot4_pool().give(packet);  // nobody waits for it any more
  }
  // A grant sent by the poll has no task waiting for its reply, so the transaction lock that
  // grant_credit raised is released here.
  if (t->grant_pending_) {
    t->transaction_lock_.signal();
    t->grant_pending_ = 0;
  }
}

// Only a task waiting in open_socket, or the echo socket, takes a channel
// the printer opens.
void Dot4Receiver::open_request(Dot4Channel* c, const uint8_t* p) {
  uint8_t psid = p[1], ssid = p[2];
  uint8_t result = 0;
  if (!c && psid == kDot4EchoSocket) {
    c = t->channel_alloc(psid);
    if (c) c->state = kDot4StateAwaitOpen;
  }
  if (!c || c->state != kDot4StateAwaitOpen) {
    result = kResultNoResources;
    c = nullptr;
  } else {
    if (psid == kDot4EchoSocket && c->owner < 0) {
      c->owner = task_create(dot4echo_task, kEchoStackUnits, reinterpret_cast<intptr_t>(t), 0, "dot4echo");
    }
    // The request's sizes count the packet header, while the channel's limits count payload only.
    // With the standard 6-byte header, 1030 becomes 1024. A size with no room for payload comes
    // out below 1 and is refused.
    int out = get_be16(p + 3) - kDot4HeaderSize, in = get_be16(p + 5) - kDot4HeaderSize;
    if (psid == 0 || ssid == 0 || c->owner < 0 || out < 1 || in < 1) {
      result = kResultBadSocket;
      t->channel_release(c, true);
      c = nullptr;
    } else {
      c->ssid = ssid;
      // Sizes can only shrink: each direction ends up with the smaller of what the printer asks
      // and what the channel already allows.
      if (out < c->max_out) c->max_out = out;
      if (in < c->max_in) c->max_in = in;
      task_send(c->owner, kDot4KeyOpened, static_cast<uint32_t>(t->channel_index(c)));
      c->state = kDot4StateIdle;
    }
  }
  // Bytes not set here stay zero: the last four in every reply, and the two sizes as well when the
  // open is refused.
  uint8_t a[12] = {kDot4OpenChannel | kDot4ReplyBit, result, psid, ssid};
  if (c) {
    put_be16(a + 4, c->max_out);
    put_be16(a + 6, c->max_in);
  }
  answer(a, sizeof a);
}

void Dot4Receiver::close_request(Dot4Channel* c, const uint8_t* p) {
  uint8_t a[] = {kDot4CloseChannel | kDot4ReplyBit, 0, p[1], p[2]};
  if (!c) {
    a[1] = kResultNoChannel;
    answer(a, sizeof a);
    return;
  }
  // Closing at once needs an open, idle channel with no unread data, or no owner left to read it.
  // Otherwise the reply is held back until finish_peer_close finds the channel ready.
  bool open = c->psid && c->ssid;
  if (open && c->state == kDot4StateIdle && (c->ring_count == 0 || c->owner < 0)) {
    answer(a, sizeof a);
    t->channel_release(c, true);
    return;
  }
  c->close_requested = 1;  // finished once the owner has read the rest
}

void Dot4Receiver::transaction(int rest) {
  uint8_t p[kDot4MaxTransaction];
  // receive_packet has already limited rest to kDot4MaxTransaction, the size of p. An empty packet
  // fails on n < 1 before p[0] is looked at.
  int n = t->lower->read(handle, p, rest, 0);
  if (n != rest || n < 1 || n < min_payload(p[0])) {
    fail(kDot4ErrMalformed, false);
    return;
  }
  uint8_t code = p[0];
  Dot4Channel* c = t->find_channel(p, n);
  // Opens, closes and replies may go on without a channel, because their handlers test for null.
  // The other requests stop here, so command() can use c freely.
  if (!c && code != kDot4OpenChannel && code != kDot4CloseChannel && !(code & kDot4ReplyBit)) {
    fail(kDot4ErrNoChannel, true);
    return;
  }
  if (code & kDot4ReplyBit) {
    reply(c, p, n);
  } else {
    command(c, p, n);
  }
}

void Dot4Receiver::command(Dot4Channel* c, const uint8_t* p, int n) {
  uint8_t code = p[0];
  switch (code) {
    case kDot4Init: {
      uint8_t a[] = {kDot4Init | kDot4ReplyBit, kInitRefused, kRevisionA};
      answer(a, sizeof a);
      return;
    }
    case kDot4OpenChannel: open_request(c, p); return;
    case kDot4CloseChannel: close_request(c, p); return;
    case kDot4Credit: {
      add_credit(c, get_be16(p + 3));
      if (c->owner >= 0) task_post(c->owner, EV_PORT_DONE);
      uint8_t a[] = {kDot4Credit | kDot4ReplyBit, 0, p[1], p[2]};
      answer(a, sizeof a);
      return;
    }
    case kDot4CreditRequest: {
      uint8_t a[6] = {kDot4CreditRequest | kDot4ReplyBit, 0, p[1], p[2]};
      put_be16(a + 4, c->credit_owed);
      // With nothing owed the reply grants zero. The flag makes grant_credit send credit later,
      // once a buffer has been reposted. If 3 were owed, the reply would carry 3 and the debt
      // would drop to zero.
      if (c->credit_owed == 0) c->peer_needs_credit = 1;
      c->credit_owed = 0;
      answer(a, sizeof a);
      return;
    }
    case kDot4Exit: {
      uint8_t a[] = {kDot4Exit | kDot4ReplyBit, 0};
      answer(a, sizeof a);
      t->attached = 0;
      if (t->lower) t->lower->reinit_request = 1;
      int monitor = task_find("portd");
      if (monitor >= 0) task_post(monitor, EV_PORTS_LOOK);
      return;
    }
    // A zero code from the printer is replaced, because link_error must be nonzero to count as an
    // error. An error packet is not answered with another.
    case kDot4Error: fail(p[3] ? p[3] : kDot4ErrMalformed, false); return;
    default: printf("%s: unsupported peripheral request:%d rest:%d\n", "poll", code, n); return;
  }
}

Dot4Channel* Dot4Receiver::data_channel() {
  const Dot4Header& h = t->pending_;
  for (int i = 0; i < t->list_count_; ++i)
    if (t->list_[i]->psid == h.psid && t->list_[i]->ssid == h.ssid) return t->list_[i];
  return nullptr;
}

void Dot4Receiver::data(Dot4Channel* c, int rest) {
  // The header's credit counts even if the payload is then refused.
  add_credit(c, t->pending_.credit);
  if (c->posted_count == 0) {
    c->peer_needs_credit = 1;
    return fail(kDot4ErrNoBuffer, true);
  }
  IoBuffer b = c->posted[--c->posted_count];
  // The last posted buffer is now in use, so the printer has no credit left and must be granted
  // some as buffers come back.
  if (c->posted_count == 0) c->peer_needs_credit = 1;
  int n = t->lower->read(handle, b.cursor, rest, 0);
  if (n != rest) {
    repost(c, &b);
    return fail(kDot4ErrMalformed, false);
  }
  b.length = n;
  // Print service input moves on to the transport's own back ring, so the buffer can be reposted
  // at once.
  if (c->ssid == t->service_ids[kSvcPrint]) {
    b.cursor[n] = 0;  // the buffer has a byte beyond max in for it
    t->back.put(b.cursor, n);
    t->dispatch_input(c->owner);
    repost(c, &b);
  } else if (c->owner < 0 || c->ring_count >= kDot4RecvBuffers) {
    repost(c, &b);
  } else {
    // The buffer now belongs to the ring and no credit is owed for it yet. It goes behind the
    // unread ones: with ring_read 3 and ring_count 2, into slot 5 modulo kDot4RingSlots.
    c->ring[(c->ring_read + c->ring_count++) % kDot4RingSlots] = b;
    task_post(c->owner, EV_PORT_INPUT);
  }
}

// A close the printer asked for is answered once the owner has read what
// was left for it, or stopped waiting for it.
bool Ieee1284_Dot4::finish_peer_close(int handle) {
  for (int i = 0; i < list_count_; ++i) {
    Dot4Channel* c = list_[i];
    if (!c->close_requested || c->state != kDot4StateIdle) continue;
    if (c->closing || c->ring_count == 0 || c->owner < 0 || !task_awaits(c->owner, EV_PORT_INPUT)) {
      uint8_t a[] = {kDot4CloseChannel | kDot4ReplyBit, 0, static_cast<uint8_t>(c->psid), static_cast<uint8_t>(c->ssid)};
      send_transaction(handle, a, sizeof a);
      channel_release(c, true);
      // One close per call: the release may change the list being walked, and poll does nothing
      // more this round.
      return true;
    }
    task_post(c->owner, EV_PORT_INPUT);
  }
  return false;
}

bool Ieee1284_Dot4::grant_credit(int handle) {
  for (int i = 0; i < list_count_; ++i) {
    Dot4Channel* c = list_[i];
    if (c->psid == 0 || !c->peer_needs_credit || c->credit_owed <= 0) continue;
    // Another transaction is under way. The poll must not block on the lock, so the flag stays set
    // and a later poll tries again.
    if (transaction_lock_.count() != 0) continue;
    transaction_lock_.raise();
    grant_pending_ = 1;
    grant_start_ = ticks_now();
    c->peer_needs_credit = 0;
    send_credit(handle, c, c->credit_owed);
    c->credit_owed = 0;
    return true;
  }
  return false;
}

void Ieee1284_Dot4::receive_packet(int handle) {
  BackChannelRing& in = lower->back;
  // The header is read once and kept in pending_ across polls, until its payload has arrived or
  // the packet is refused.
  if (!header_pending_) {
    if (in.count() < kDot4HeaderSize) return;
    uint8_t h[kDot4HeaderSize];
    if (lower->read(handle, h, kDot4HeaderSize, 0) != kDot4HeaderSize) {
      link_error = kDot4ErrMalformed;
      return;
    }
    pending_ = dot4_get_header(h);
    header_pending_ = true;
  }
  Dot4Receiver r{this, handle};
  int rest = pending_.length - kDot4HeaderSize;
  Dot4Channel* c = pending_.psid ? r.data_channel() : nullptr;
  // A packet for no channel, or longer than was agreed, is refused before
  // waiting for its bytes (the ring might never hold them).
  int limit = pending_.psid == 0 ? kDot4MaxTransaction : c ? c->max_in : 0;
  if (pending_.psid && !c) {
    header_pending_ = false;
    r.fail(kDot4ErrNoChannel, true);
    return;
  }
  if (rest < 0 || rest > limit) {
    header_pending_ = false;
    r.fail(kDot4ErrMalformed, false);
    return;
  }
  if (in.count() < rest) return;
  header_pending_ = false;
  if (pending_.psid == 0) {
    r.transaction(rest);
  } else {
    r.data(c, rest);
  }
}

void Ieee1284_Dot4::poll() {
  lower->poll();
  // A lost reply to a grant would hold the transaction lock for good, so after the timeout the
  // link is failed and the lock released.
  if (grant_pending_ && ticks_now() - grant_start_ > transaction_timeout) {
    link_error = kDot4ErrGrantTimeout;
    transaction_lock_.signal();
    grant_pending_ = 0;
  } else if (!sending_ && lower_handle_ > 0 && !link_error) {
    int handle = lower_handle_ | kOpenNoLock;
    // Each step runs only if the one before it had nothing to do, so one poll does at most one of
    // them.
    if (!finish_peer_close(handle) && !grant_credit(handle)) receive_packet(handle);
  }
  if (link_error) attached = 0;
}
