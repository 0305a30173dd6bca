// The printer-slot card's talk with the printer: one-byte commands on the
// opcmd node and the printer's replies (read by the poller in states), the
// printer's one-byte requests on the mncmd node, packets offered to the
// printer, and the start-up task "epson_init" that decides the card's mode.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/kernel.h"
#include "print/ports/epson_typeb.h"

namespace {

// Reply states of the opcmd node.
enum ReplyState { kIdle = 0, kHeader = 1, kLengthLow = 2, kLengthHigh = 3, kData = 4, kTrailer = 5, kDone = 6 };

// A packet reply's code is its trailer byte cut to the top three bits, so a trailer of 0x35 counts
// as 0x20. Only the two accepted codes make command_once return a data length.
constexpr uint8_t kCodeAccepted = 0x20;
constexpr uint8_t kCodeAccepted2 = 0x40;
constexpr uint8_t kCodeBusy = 0x60;
constexpr uint8_t kCodeRefused = 0xE0;
// A first byte from 0x80 to 0x9F opens a packet with length, data and trailer. From 0xA0 up the
// byte is the whole reply.
constexpr uint8_t kReplyPacketFirst = 0x80;
constexpr uint8_t kReplyCodeFirst = 0xA0;

constexpr int kCommandTries = 50;
constexpr Ticks kCommandStep = 100;
constexpr Ticks kTrailerLimit = 200;
constexpr Ticks kLockStep = 20;
constexpr int kLockTries = 150;  // a holder stuck for half a minute is given up
constexpr int kBusyTries = 6;
constexpr Ticks kBusyStep = 100;
constexpr Ticks kPacketStep = 100;
constexpr int kPacketSteps = 30;

// Packet states.
constexpr int kPacketOffered = 1;
constexpr int kPacketFetched = 2;
constexpr int kPacketAnswered = 3;

// Commands to the printer.
constexpr uint8_t kCmdIdentify = 3;
constexpr uint8_t kCmdOfferPacket = 20;
constexpr uint8_t kCmdFetchAnswer = 21;

constexpr int kStatusMin = 17;
constexpr int kStatusMaxData = 510;
constexpr int kStatusOffset = 3;
constexpr char kStatusMark[] = "@BDC ST";

// Requests of the printer on mncmd.
constexpr uint8_t kReqHello = 1;
constexpr uint8_t kReqCapability = 2;
constexpr uint8_t kReqAnswerReady = 20;
constexpr uint8_t kReqFetchPacket = 21;
constexpr uint8_t kHelloAnswer[] = {0x91, 0x00, 0x00, 0x31};
constexpr uint8_t kAnswerReadyAnswer[] = {0x94, 0x00, 0x00, 0x34};
constexpr char kCapability[] = "LOCALTALK-9,ETHER-0(NETW-0,APPLE-0,LPD-0,LANM-0),D4,GDI,RP300ma";
static_assert(sizeof kCapability - 1 == 63);

// Start-up.
constexpr Ticks kInitDelay = 100;
constexpr int kMncmdTries = 120;
constexpr Ticks kRetryStep = 100;
constexpr Ticks kAfterIdentify = 50;
constexpr int kReadyWaits = 5;
constexpr int kSlotBusyTries = 30;
constexpr uint8_t kCardReady = 0x80;
constexpr uint8_t kStartupCommands[] = {17, 11, 7};
constexpr uint8_t kClosingCommands[] = {7, 6, 12};
constexpr uint8_t kIdPacket[] = {0x00, 0x00, 0x00};
constexpr uint8_t kStatusPacket[] = {0x01, 0x00, 0x00};
constexpr int kIdOffset = 5;

// One command and one packet exchange at a time, over every card.
bool command_busy = false;
bool packet_busy = false;

// Waits for the flag up to 150 times 20 ticks, then gives up. A caller without a task id cannot
// wait, so it fails at once when the flag is taken. Keep any wait out of the span between the last
// test and the setting of the flag, or two tasks could both hold it.
bool take(bool* busy) {
  for (int i = 0; *busy; ++i) {
    if (i >= kLockTries || task_self() < 0) return false;
    task_wait(0, kLockStep);
  }
  *busy = true;
  return true;
}

}  // namespace

void Epson_TypeB::on_opcmd(int, int readable, void* card) {
  if (readable) static_cast<Epson_TypeB*>(card)->read_reply();
}

// A node that fails is no longer watched, so the loop does not spin on it.
void Epson_TypeB::on_mncmd(int fd, int readable, void* card) {
  if (!readable) return;
  auto* self = static_cast<Epson_TypeB*>(card);
  uint8_t request;
  int n;
  while ((n = slot_read(fd, &request, 1)) == 1) self->answer_request(request);
  if (n < 0 && errno != EAGAIN) self->mncmd_watch.want(false, false);
}

// A reply longer than the card's buffer is read to its end, but only its
// first kSlotReplyMax bytes are kept.
void Epson_TypeB::read_reply() {
  // Handles whatever bytes are there and keeps its place in reply_state, so a reply may arrive in
  // pieces over several calls. For example 0x82, 0x05, 0x00, five data bytes and 0x35 end as
  // reply_length 5 and reply_code 0x20.
  uint8_t b;
  while (reply_state >= kHeader && reply_state < kDone) {
    if (reply_state == kData) {
      uint8_t chunk[kSlotReplyMax];
      int want = reply_length - reply_got;
      if (want > static_cast<int>(sizeof chunk)) want = sizeof chunk;
      int n = slot_read(opcmd_fd, chunk, static_cast<size_t>(want));
      if (n <= 0) return stop_on_error(n);
      // Only the room left is filled, while reply_got counts each byte read. Past the buffer keep
      // is 0, yet the count still has to reach reply_length or the trailer would be taken for
      // data.
      int keep = reply_got < kSlotReplyMax ? kSlotReplyMax - reply_got : 0;
      if (keep > n) keep = n;
      memcpy(reply_data + reply_got, chunk, static_cast<size_t>(keep));
      reply_got += n;
      if (reply_got == reply_length) {
        reply_state = kTrailer;
        reply_trailer_since = ticks_now();
      }
      continue;
    }
    int n = slot_read(opcmd_fd, &b, 1);
    if (n != 1) return stop_on_error(n);
    switch (reply_state) {
      case kHeader:
        // A byte below 0x80 cannot open a reply, so it is skipped and the search for a header goes
        // on.
        if (b < kReplyPacketFirst) break;
        if (b >= kReplyCodeFirst) {
          reply_code = b;
          reply_done();
          return;
        }
        reply_header = b;
        reply_state = kLengthLow;
        break;
      case kLengthLow:
        reply_length = b;
        reply_state = kLengthHigh;
        break;
      case kLengthHigh:
        // The length comes low byte first: 0x2C then 0x01 gives 300. With length 0 no data follows
        // and the trailer is next, which is why its clock is started here as well.
        reply_length |= b << 8;
        reply_state = reply_length ? kData : kTrailer;
        reply_trailer_since = ticks_now();
        break;
      case kTrailer:
        reply_code = b & 0xE0;
        reply_done();
        return;
    }
  }
  // Nothing is asked: whatever comes is dropped.
  while (reply_state != kHeader && slot_read(opcmd_fd, &b, 1) == 1) {}
}

// The command then ends by its own time limit.
void Epson_TypeB::stop_on_error(int n) {
  // On EAGAIN or an empty read the watch stays on and reply_state is kept, so parsing resumes at
  // the next call.
  if (n < 0 && errno != EAGAIN) opcmd_watch.want(false, false);
}

// Ends a reply for both forms, the single code byte and the full packet. The state is set before
// the waiter is posted, because command_once looks at reply_state when it wakes.
void Epson_TypeB::reply_done() {
  opcmd_watch.want(false, false);
  reply_state = kDone;
  int kept = reply_got < kSlotReplyMax ? reply_got : kSlotReplyMax;
  // Any command's reply may carry a status text, so each one is tested for the mark behind its
  // first three bytes. A reply of 20 bytes leaves a text of 17, and the copy is at most 507
  // characters plus the terminator.
  if (kept >= kStatusMin && kept <= kStatusMaxData &&
      memcmp(reply_data + kStatusOffset, kStatusMark, sizeof kStatusMark - 1) == 0) {
    status_len = kept - kStatusOffset;
    memcpy(status_buf, reply_data + kStatusOffset, static_cast<size_t>(status_len));
    status_buf[status_len] = '\0';
    status_tick = ticks_now();
  }
  if (reply_waiter >= 0) task_post(reply_waiter, EV_SLOT_READY);
}

// The request gets the address of value, so the result is the byte as the request left it, 0 to
// 255. It is -1 without an open node or when the request fails.
int Epson_TypeB::slot_control(unsigned long request, uint8_t value) {
  if (mncmd_fd < 0) return -1;
  return slot_request(mncmd_fd, request, &value) < 0 ? -1 : value;
}

int Epson_TypeB::slot_status() { return slot_control(kSlotGetStatus, 0); }

// Returns -1 when the command cannot be written or no reply ends in time, 0 when the reply's code
// is not an accepted one, and otherwise the number of bytes kept in reply_data. The caller must
// hold command_busy, since the reply fields are shared.
int Epson_TypeB::command_once(uint8_t command, uint8_t* code) {
  // Must be set before the poller reads for this command: in the idle state read_reply throws the
  // bytes away.
  reply_state = kHeader;
  reply_length = reply_got = 0;
  reply_waiter = task_self();
  opcmd_watch.want(true, false);
  if (slot_write(opcmd_fd, &command, 1) != 1) {
    opcmd_watch.want(false, false);
    reply_state = kIdle;
    return -1;
  }
  for (int i = 0; i < kCommandTries; ++i) {
    if (reply_state == kDone) {
      *code = reply_code;
      reply_state = kIdle;
      if (*code != kCodeAccepted && *code != kCodeAccepted2) return 0;
      return reply_got < kSlotReplyMax ? reply_got : kSlotReplyMax;
    }
    // answer_request posts the same event to a packet's sender, so a wake does not prove that the
    // reply is complete. The state is therefore tested again on each pass.
    task_wait(EV_SLOT_READY, kCommandStep);
    // All data came but the trailer is overdue. This ends as 0 with code 0, not as -1, so
    // init_task goes on while epson_packet treats the offer as not accepted.
    if (reply_state == kTrailer && ticks_now() - reply_trailer_since > kTrailerLimit) {
      opcmd_watch.want(false, false);
      reply_state = kIdle;
      *code = 0;
      return 0;
    }
    slot_status();
  }
  opcmd_watch.want(false, false);
  reply_state = kIdle;
  return -1;
}

// Runs one command under the lock shared by all cards. A result of -1 always leaves the code at 0,
// and code may be null when the caller has no use for it.
int Epson_TypeB::epson_command(uint8_t command, uint8_t* code) {
  uint8_t scratch;
  if (!code) code = &scratch;
  *code = 0;
  if (opcmd_fd < 0 || !take(&command_busy)) return -1;
  int n = command_once(command, code);
  command_busy = false;
  return n;
}

void Epson_TypeB::answer_request(uint8_t request) {
  uint8_t answer[kSlotPacketMax + 4];
  int n = 0;
  switch (request) {
    case kReqHello:
      memcpy(answer, kHelloAnswer, sizeof kHelloAnswer);
      n = sizeof kHelloAnswer;
      break;
    case kReqCapability:
      // Same frame as a printer's packet: header, length low byte first, data, trailer. 0x3F is
      // the 63 characters of kCapability, which fill bytes 3 to 65, so the trailer sits at 66 and
      // 67 bytes go out. A change to the text must change all of these.
      answer[0] = 0x82;
      answer[1] = 0x3F;
      answer[2] = 0x00;
      memcpy(answer + 3, kCapability, sizeof kCapability - 1);
      answer[66] = 0x22;
      n = 67;
      break;
    case kReqAnswerReady:
      memcpy(answer, kAnswerReadyAnswer, sizeof kAnswerReadyAnswer);
      n = sizeof kAnswerReadyAnswer;
      packet_state = kPacketAnswered;
      break;
    case kReqFetchPacket:
      answer[0] = 0x95;
      // A packet of 300 bytes gives 0x2C and 0x01 here and 304 bytes in all. epson_packet has
      // checked the length against kSlotPacketMax, which keeps the frame within answer.
      answer[1] = static_cast<uint8_t>(packet_len);
      answer[2] = static_cast<uint8_t>(packet_len >> 8);
      memcpy(answer + 3, packet, static_cast<size_t>(packet_len));
      answer[3 + packet_len] = 0x35;
      n = packet_len + 4;
      packet_state = kPacketFetched;
      break;
    default:
      // An unknown request is echoed in its low six bits under 0xC0, so request 5 is answered with
      // 0xC5.
      answer[0] = static_cast<uint8_t>(0xC0 | (request & 0x3F));
      n = 1;
      break;
  }
  if (slot_write(mncmd_fd, answer, static_cast<size_t>(n)) != n) perror("epson mncmd write");
  if ((request == kReqAnswerReady || request == kReqFetchPacket) && packet_sender >= 0)
    task_post(packet_sender, EV_SLOT_READY);
}

// Offers the packet with command 20, lets the poller hand it over when the printer asks on mncmd,
// waits for the printer's word that an answer is ready, then fetches that with command 21. The
// answer lies in reply_data and its kept length is returned, or -1.
int Epson_TypeB::epson_packet(const uint8_t* data, int length) {
  if (mode != kSlotPacket || !attached || length < 0 || length > kSlotPacketMax) return -1;
  if (!take(&packet_busy)) return -1;
  memcpy(packet, data, static_cast<size_t>(length));
  packet_len = length;
  packet_state = kPacketOffered;
  packet_sender = task_self();
  uint8_t code = 0;
  int result = -1;
  // Only a busy code is worth another offer, at most six in all. Any other code, or a failed
  // command, ends the loop.
  for (int i = 0; i < kBusyTries; ++i) {
    if (epson_command(kCmdOfferPacket, &code) < 0) break;
    if (code != kCodeBusy) break;
    task_wait(0, kBusyStep);
  }
  if (code == kCodeAccepted) {
    for (int i = 0; i < kPacketSteps && (packet_state == kPacketOffered || packet_state == kPacketFetched); ++i)
      task_wait(EV_SLOT_READY, kPacketStep);
    if (packet_state == kPacketAnswered) {
      // A refused fetch returns 0 like an empty answer, so the code decides between the two.
      result = epson_command(kCmdFetchAnswer, &code);
      if (code != kCodeAccepted && code != kCodeAccepted2) result = -1;
    }
  }
  // The lock is released last, so this cleanup cannot wipe the state of the next sender.
  packet_sender = -1;
  packet_state = 0;
  packet_busy = false;
  return result;
}

bool Epson_TypeB::open_mncmd() {
  // Only EAGAIN is retried, every 100 ticks for up to 120 tries. Any other error ends the attempt
  // at once.
  for (int i = 0; i < kMncmdTries; ++i) {
    mncmd_fd = slot_open(SlotNode::kMncmd);
    if (mncmd_fd >= 0 || errno != EAGAIN) break;
    task_wait(0, kRetryStep);
  }
  if (mncmd_fd < 0) return false;
  slot_control(kSlotGetControl, 0);
  slot_control(kSlotRequestE, 0);
  mncmd_watch.watch(mncmd_fd, true, false);
  return true;
}

bool Epson_TypeB::open_opcmd() {
  opcmd_fd = slot_open(SlotNode::kOpcmd);
  if (opcmd_fd < 0) return false;
  // Watched with no interest yet; command_once turns reading on for the length of each command.
  opcmd_watch.watch(opcmd_fd, false, false);
  return true;
}

void Epson_TypeB::start_packet_mode() {
  // Both fields must be set first, because epson_packet refuses to run without them.
  mode = kSlotPacket;
  attached = 1;
  for (uint8_t c : kStartupCommands)
    if (epson_command(c, nullptr) < 0) task_wait(0, kRetryStep);
  int n = epson_packet(kIdPacket, sizeof kIdPacket);
  if (n > kIdOffset) {
    char text[kSlotReplyMax + 1];
    // reply_data is shared with later commands, so the text is copied out before the next packet
    // is sent. A reply of 25 bytes gives 20 characters.
    memcpy(text, reply_data + kIdOffset, static_cast<size_t>(n - kIdOffset));
    text[n - kIdOffset] = '\0';
    keep_device_id(text);
  }
  epson_packet(kStatusPacket, sizeof kStatusPacket);
  for (uint8_t c : kClosingCommands) epson_command(c, nullptr);
  if (!strstr(id, "SPD0fast")) slot_control(kSlotRequest10, 0);
}

// Brings up both nodes, identifies the printer and settles on one of three modes: refused, packet
// or D4. If a node does not open or the identify command fails, it returns with mode untouched.
void Epson_TypeB::init_task() {
  task_wait(0, kInitDelay);
  if (!open_mncmd() || !open_opcmd()) return;
  bool set_now = false;
  int control_byte = slot_control(kSlotGetControl, 0);
  // Only the missing bit is added, so 0x05 becomes 0x85. set_now remembers the change, which earns
  // the card an extra 500 ticks before D4 mode.
  if (control_byte >= 0 && !(control_byte & kCardReady)) {
    slot_control(kSlotSetControl, static_cast<uint8_t>(control_byte | kCardReady));
    set_now = true;
  }
  uint8_t code = 0;
  int n = epson_command(kCmdIdentify, &code);
  if (n < 0) return;
  task_wait(0, kAfterIdentify);
  if (code >= kCodeRefused) {
    mode = kSlotRefused;
    attached = 1;
    epson_command(6, nullptr);
    return;
  }
  // A reply without an accepted code has n at 0. The id is then empty, holds no "d4", and the card
  // goes to packet mode.
  int keep = n < kSlotIdChars ? n : kSlotIdChars;
  memcpy(id, reply_data, static_cast<size_t>(keep));
  id[keep] = '\0';
  if (!strstr(id, "d4") && !strstr(id, "D4")) {
    start_packet_mode();
    return;
  }
  if (set_now) task_wait(0, kReadyWaits * kRetryStep);
  // Set before the setup below, since epson_mib_get and epson_mib_set fail in any other mode.
  // attached follows only at the end of epson_d4_setup.
  mode = kSlotD4;
  // Waits while bit 0 of the status is set, but goes on after 30 tries even if it still is.
  for (int i = 0; i < kSlotBusyTries; ++i) {
    int s = slot_status();
    if (s < 0 || !(s & 1)) break;
    slot_control(kSlotRequestB, 0);
    task_wait(0, kRetryStep);
  }
  if (!open_d4_nodes()) return;
  epson_d4_setup();
}
