// The parallel printer port through ppdev (platform/parport.h).
#include "print/ports/ieee1284_ppdev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "platform/parport.h"
#include "print/port.h"
#include "print/ports/epson_status.h"
#include "print/port_config.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/port_instance.h"

namespace {

// Drives one parallel port through a claimed ppdev descriptor. Output buffers wait in a queue that
// each poll turn writes out, while printer data is read into the back-channel ring and dispatched
// from there. The port rests in compatibility mode: nibble mode is entered just for a single read
// or the device ID and left at once, while ECP lasts until it is switched off, so the mode field
// records only those two. An attach must claim the port and find a printer before poll does
// anything. A hard write error closes the descriptor, after which the other steps find it negative
// and decline.
constexpr long kPortTimeoutUs = 20000;
constexpr int kEmptySocket = kLineNoError | kLineSelect | kLinePaperOut | kLineNoAck;  // 0x78
constexpr Ticks kDeviceIdGiveUp = 30000;
constexpr Ticks kChannelDrainLimit = 100;
// Bits 8 and 9 mark a handle whose open switched the port to ECP, so the handles of
// PeripheralIO::open must leave them clear.
constexpr int kEcpHandleBits = 3 << 8;
constexpr int kMaxChannel = 127;
constexpr int kDeviceIdChars = kDeviceIdSize - 2;  // 510

struct ModeName {
  int mode;
  const char* name;
};
// The kernel's IEEE 1284 mode values.
constexpr ModeName kModeNames[] = {
    {0, "NIBBLE"}, {1 << 0, "BYTE"},  {1 << 4, "ECP"},   {1 << 5, "ECPRLE"}, {1 << 6, "EPP"},
    {1 << 10, "ECPSWE"}, {1 << 8, "COMPAT"}, {1 << 9, "BECP"}, {1 << 11, "EPPSL"}, {1 << 12, "EPPSWE"},
};
// Indexed by the kernel's phase number, so the order must match its enumeration: phase 5 is
// REV_IDLE.
constexpr const char* kPhaseNames[] = {
    "FWD_DATA",     "FWD_IDLE", "TERMINATE", "NEGOTIATION", "HBUSY_DNA",      "REV_IDLE",
    "HBUSY_DAVAIL", "REV_DATA", "ECP_SETUP", "ECP_FWD_TO_REV", "ECP_REV_TO_FWD", "ECP_DIR_UNKNOWN",
};

// Matches the whole value, not single bits: 0x10 gives ECP, but 0x30, with two mode bits set,
// gives "?".
const char* mode_name(int mode) {
  for (const ModeName& m : kModeNames)
    if (m.mode == mode) return m.name;
  return "?";
}

const char* phase_name(int phase) {
  int n = static_cast<int>(sizeof kPhaseNames / sizeof kPhaseNames[0]);
  return phase >= 0 && phase < n ? kPhaseNames[phase] : "?";
}

// Rounds up to whole ticks, so a small setting does not become zero: 10 gives 1, 25 gives 3. A
// port outside the table gets 1.
int compat_poll_ticks(int port) {
  int value = port >= 0 && port < kPortCount ? param_values.pp[port].compat_poll : 10;
  return (value + 9) / 10;
}

}  // namespace

Ieee1284_Ppdev::Ieee1284_Ppdev(int instance_index, int port_index)
    : PeripheralIO(instance_index, port_index, "lpt") {
  kind = kKindParallel;
  poll_interval = compat_poll_ticks(port_index);
  snprintf(path, sizeof path, "/dev/parport%d", instance_index);
  if (open_device(path)) line.watch(fd, false, false);
}

Ieee1284_Ppdev::~Ieee1284_Ppdev() {
  queue.drop();
  close_device();
}

// Claim once, set the time-out, then release and claim again, so a port the
// kernel lent out is known to come back.
bool Ieee1284_Ppdev::open_device(const char* node) {
  // True means the node opened, even if the claim failed; claimed then stays false and the next
  // attach tries again.
  fd = parport_open(node);
  if (fd < 0) return false;
  if (parport_claim(fd) < 0) {
    perror("PPCLAIM");
    return true;
  }
  if (parport_set_timeout(fd, kPortTimeoutUs) < 0) perror("PPSETTIME");
  if (parport_release(fd) < 0) perror("PPRELEASE");
  claim();
  return true;
}

void Ieee1284_Ppdev::claim() {
  if (fd < 0 || claimed) return;
  claimed = parport_claim(fd) == 0;
  if (!claimed) perror("PPCLAIM");
}

void Ieee1284_Ppdev::release() {
  if (!claimed) return;
  if (parport_release(fd) < 0) perror("PPRELEASE");
  claimed = false;
}

void Ieee1284_Ppdev::close_device() {
  // The watch stops first, while the descriptor it was given is still open.
  line.stop();
  parport_close(fd);
  fd = -1;
  claimed = false;
  present = false;
}

// A failed read returns the pattern that no_printer takes for an empty socket in the edition at
// hand, so an unreadable port counts as having no printer.
int Ieee1284_Ppdev::status_lines() {
  int lines = fd >= 0 ? parport_status(fd) : -1;
  if (lines >= 0) return lines;
  if (fd >= 0) perror("PPRSTATUS");
  return edition_flags[kEditionOem] ? 0 : kEmptySocket;
}

// Outside the OEM edition all four lines must be high: 0xD8 & 0x78 is 0x58, so a printer is there,
// while 0x78 or 0xF8 means none. The OEM edition instead looks for not-busy and select both low.
bool Ieee1284_Ppdev::no_printer(int lines) const {
  if (edition_flags[kEditionOem]) return (lines & (kLineNotBusy | kLineSelect)) == 0;
  return (lines & kEmptySocket) == kEmptySocket;
}

uint32_t Ieee1284_Ppdev::status_word(int lines) const {
  if (!present) return kStatusNoSelect;
  // In ECP mode a low nError announces data (see poll_reverse), so reading the lines as printer
  // status would report false errors.
  if (mode != kCompat) return 0;
  uint32_t word = 0;
  if (lines & kLinePaperOut) word |= 0x2;
  if (!(lines & kLineNoError)) word |= 0x8000;
  if (!(lines & kLineSelect)) word |= kStatusNoSelect;
  return word;
}

// The port is given back to the kernel at a detach and claimed again at
// the next attach, so other users of the parallel port may have it between.
void Ieee1284_Ppdev::attach(PeripheralIO* below) {
  PeripheralIO::attach(below);
  claim();
  mode = kCompat;
  ecp_channel = 0;
  present = false;
  compliant = false;
  id_tick = 0;
  status = kStatusNoSelect;
  // Leaving here keeps attached unset by this call, and status stays at no-select.
  if (fd < 0 || !claimed || no_printer(status_lines())) return;
  attached = 1;
  task_wait(0, 1);
  refresh_device_id();
}

void Ieee1284_Ppdev::detach() {
  epson_reader_drop(&epson_reader);
  // Needs the claim, so it comes before release. The count is likewise tested before the drop
  // empties the queue, or the lock owner would not be told that its output is gone.
  back_to_compat();
  if (queue.count() > 0 && lock_owner >= 0) task_post(lock_owner, EV_ABORT);
  if (queue.drop()) data_lost = 1;
  release();
  PeripheralIO::detach();
}

// Returns 1 when the port is already in ECP and ECP is asked for; any other request starts from
// compatibility mode only. The mode field is left alone: enter_ecp sets it, and callers that ask
// for nibble mode must negotiate back themselves.
int Ieee1284_Ppdev::negotiate(int purpose) {
  if (!claimed) return 0;
  int wanted = purpose == kParportEcp ? kEcp : -1;
  if (wanted == mode) return 1;
  if (mode != kCompat || !compliant) return 0;
  if (parport_negotiate(fd, purpose) == 0) return 1;
  // EIO means the handshake itself failed, so the lines decide whether the printer has gone or
  // merely does not speak IEEE 1284.
  if (errno == EIO) {
    if (no_printer(status_lines())) present = false;
  } else {
    fprintf(stderr, "Ieee1284_Ppdev::%s() ioctl(%d, PPNEGOT, %x): %m\n", "negotiate", fd, purpose);
  }
  return 0;
}

void Ieee1284_Ppdev::back_to_compat() {
  if (!present || !compliant || !claimed) return;
  if (parport_negotiate(fd, kParportCompat) < 0) perror("PPNEGOT");
  mode = kCompat;
}

int Ieee1284_Ppdev::enter_ecp() {
  if (mode == kEcp) return 1;
  if (!negotiate(kParportEcp)) return 0;
  mode = kEcp;
  return 1;
}

// The first try is remembered, so a printer that never answers is given up
// after kDeviceIdGiveUp instead of being asked on every check.
void Ieee1284_Ppdev::refresh_device_id() {
  if (!!*device_id.c_str()) return;
  Ticks now = ticks_now();
  if (id_tick && now - id_tick > kDeviceIdGiveUp) return;
  if (!id_tick) id_tick = now;
  // Both flags are set on trial, since negotiate refuses a port that is not compliant. A failed
  // handshake or an empty ID clears compliant again, and negotiate clears present if the socket
  // looks empty.
  present = true;
  compliant = true;
  if (negotiate(kParportNibble | kParportDeviceId)) {
    read_device_id();
    if (parport_negotiate(fd, kParportCompat) < 0) perror("PPNEGOT");
    if (!*device_id.c_str()) compliant = false;
  } else {
    compliant = false;
  }
  status = status_word(status_lines());
  if (present) scan_device_id();
}

// Two length bytes (big-endian, counting themselves), then the text. A
// length below 3 is no device ID.
void Ieee1284_Ppdev::read_device_id() {
  uint8_t head[2];
  if (parport_read(fd, head, sizeof head) != static_cast<int>(sizeof head)) return;
  // The count includes its own two bytes: 261 means 259 bytes of text. With 2000 declared, 1024
  // are read and the first 510 kept. A short read leaves the ID unset.
  int declared = get_be16(head);
  if (declared < 3) return;
  char text[kParallelReadChunk + 1];
  int wanted = declared - 2 < kParallelReadChunk ? declared - 2 : kParallelReadChunk;
  int got = parport_read(fd, text, static_cast<size_t>(wanted));
  if (got != wanted) return;
  int keep = got < kDeviceIdChars ? got : kDeviceIdChars;
  text[keep] = '\0';
  set_device_id(text);
}

int Ieee1284_Ppdev::online() {
  if (!present) return 0;
  int lines = status_lines();
  status = status_word(lines);
  // A compliant printer, or a port under lock, is judged by its lines alone, so no ID negotiation
  // disturbs a job. Once present is cleared here, later calls return 0 at the top until an attach
  // looks again.
  if (compliant || lock.count() > 0) {
    if (mode == kCompat && no_printer(lines)) {
      id_tick = 0;
      present = false;
      return 0;
    }
    return 1;
  }
  if (mode == kCompat && no_printer(lines)) {
    // Forgetting the ID and the first-try tick lets refresh_device_id ask afresh, as a different
    // printer may be plugged in next.
    device_id.assign("", 0);
    id_tick = 0;
  }
  refresh_device_id();
  return present ? 1 : 0;
}

int Ieee1284_Ppdev::open(int open_mode, int service) {
  int handle = PeripheralIO::open(open_mode, service);
  if (handle <= 0 || !(service & 1)) return handle;
  // The port was in ECP before this open, so the plain handle is returned and closing it does not
  // end the mode for whoever entered it.
  if (mode == kEcp) return handle;
  if (!enter_ecp()) {
    PeripheralIO::close(handle);
    return -1;
  }
  // Handle 1 becomes 0x301; close strips the mark for PeripheralIO and then returns the port to
  // compatibility mode.
  return handle | kEcpHandleBits;
}

void Ieee1284_Ppdev::close(int handle) {
  PeripheralIO::close(handle & ~kEcpHandleBits);
  if (handle > 0 && (handle & kEcpHandleBits) == kEcpHandleBits) back_to_compat();
}

int Ieee1284_Ppdev::ready(int open_mode) {
  if (!(open_mode & kOpenWrite)) return 1;
  return queue.full() ? 0 : 1;
}

// Returns 0 when the port is closed or the queue takes no more. Otherwise the watch is asked for
// write readiness, which poll withdraws once the queue is empty.
int Ieee1284_Ppdev::enqueue(IoBuffer* buffer) {
  if (fd < 0 || !queue.push(*buffer)) return 0;
  line.want(false, true);
  return 1;
}

void Ieee1284_Ppdev::flush(Ticks limit) {
  // Runs write_output from the calling task instead of waiting for the poll. The lambda captures
  // nothing, so the device travels as the separate argument.
  queue.flush(limit, [](void* device) { static_cast<Ieee1284_Ppdev*>(device)->write_output(); }, this);
}

// Waits for the queue to drain first: the address must not overtake data
// already queued for the old channel.
int Ieee1284_Ppdev::set_ecp_channel(int channel) {
  if (mode != kEcp || channel < 0 || channel > kMaxChannel) return -1;
  if (queue.count() > 0) flush(kChannelDrainLimit);
  // The flush is bounded, so data may remain; the switch is then refused and the old channel
  // stays.
  if (queue.count() > 0) return -1;
  // In ECP bit 7 tells a channel address from a run-length count: channel 0x4D goes out as 0xCD.
  // The byte is sent in the address mode, then data mode is restored, and ecp_channel changes only
  // after all three steps succeed.
  uint8_t address = static_cast<uint8_t>(channel | 0x80);
  if (parport_negotiate(fd, kParportEcp | kParportAddress) < 0 ||
      parport_write(fd, &address, 1) != 1 || parport_negotiate(fd, kParportEcp) < 0) {
    perror("PPNEGOT");
    return -1;
  }
  ecp_channel = channel;
  return 0;
}

int Ieee1284_Ppdev::status_table(char* out) {
  int lines = status_lines();
  // Prints the letter when the line is in the given state, else a dash: 0xD8 shows as (S----),
  // selected with no error, not busy and no paper-out.
  auto flag = [lines](int mask, bool when_set, char letter) {
    return ((lines & mask) != 0) == when_set ? letter : '-';
  };
  int n = snprintf(out, kStatusTextSize, "<table><tr><td>PPRSTATUS<td>%02X<td>(%c%c%c%c%c)", lines & 0xFF,
                   flag(kLineSelect, true, 'S'), flag(kLineNoError, false, 'E'),
                   flag(kLineNotBusy, false, 'B'), flag(kLineNoAck, false, 'A'),
                   flag(kLinePaperOut, true, 'P'));
  size_t size = kStatusTextSize;
  // On failure the row prints errno through %m, so nothing that could change errno may come
  // between this call and the print.
  int m = fd >= 0 ? parport_mode(fd) : -1;
  if (m >= 0) n += snprintf(out + n, size - n, "<tr><td>PPGETMODE<td>%X<td>(%s)", m, mode_name(m));
  else n += snprintf(out + n, size - n, "<tr><td>PPGETMODE<td>failed:<td>%m");
  int phase = fd >= 0 ? parport_phase(fd) : -1;
  if (phase >= 0) n += snprintf(out + n, size - n, "<tr><td>PPGETPHASE<td>%X<td>(%s)", phase, phase_name(phase));
  else n += snprintf(out + n, size - n, "<tr><td>PPGETPHASE<td>failed:<td>%m");
  n += snprintf(out + n, size - n, "<tr><td>compliant1284<td>%s</table>", compliant ? "yes" : "no");
  return 0;
}

int Ieee1284_Ppdev::control(int handle, int item, intptr_t argument) {
  // The parser has first refusal; only a result other than 0 lets the item reach the switch.
  if (parser() && parser()->control(handle, item, argument) == 0) return 0;
  switch (item) {
    case kCtlStatus:
      status = status_word(status_lines());
      if (argument) *reinterpret_cast<uint32_t*>(argument) = status;
      return 0;
    case kCtlStatusText:
      return argument ? status_table(reinterpret_cast<char*>(argument)) : -1;
    case kCtlVendorStatus:
    case kCtlEpsonReader:
      return epson_reader_control(&epson_reader, this, item, argument);
    case kCtlSocket:
      return -1;
    case kCtlEcpMode:
      if (argument) return enter_ecp() ? 0 : -1;
      back_to_compat();
      return 0;
    case kCtlEcpChannel:
      return set_ecp_channel(static_cast<int>(argument));
    case 12: case 13: case 17: case 18: case 19:
      return -1;
    default:
      return PeripheralIO::control(handle, item, argument);
  }
}

// Bytes the printer has for us, stored while the ring has room.
int Ieee1284_Ppdev::read_into_ring(int limit) {
  // Asking for no more than the ring can hold leaves the rest in the printer instead of losing it.
  // A limit of 0 means no further bound.
  int room = BackChannelRing::kCapacity - back.count();
  int want = room < kParallelReadChunk ? room : kParallelReadChunk;
  if (limit > 0 && limit < want) want = limit;
  if (want <= 0) return 0;
  uint8_t buffer[kParallelReadChunk];
  int n = parport_read(fd, buffer, static_cast<size_t>(want));
  if (n < 0 && errno != EAGAIN && errno != EBUSY) perror("::read");
  if (n <= 0) return 0;
  return back.put(buffer, n);
}

// The printer signals data with nError low; in compatibility mode it is
// asked in nibble mode at most every poll interval.
void Ieee1284_Ppdev::poll_reverse() {
  if (!present || !compliant) return;
  if (mode == kEcp) {
    // The read result ends the loop too: with a full ring or a failed read nError may stay low,
    // and the line test alone would spin.
    while (!(status_lines() & kLineNoError) && read_into_ring(0) > 0) {}
    return;
  }
  Ticks now = ticks_now();
  if (now - last_poll < poll_interval) return;
  last_poll = now;
  if (!negotiate(kParportNibble)) return;
  if (!(status_lines() & kLineNoError)) read_into_ring(0);
  if (parport_negotiate(fd, kParportCompat) < 0) perror("PPNEGOT");
}

// One write a turn; a hard error ends all use of the port until restart.
void Ieee1284_Ppdev::write_output() {
  IoBuffer* b = queue.front();
  if (!b || fd < 0) return;
  if (b->length > 0) {
    int n = parport_write(fd, b->cursor, static_cast<size_t>(b->length));
    if (n < 0) {
      // Not an error: the buffer stays at the front for the next turn.
      if (errno == EAGAIN || errno == EBUSY) return;
      perror("Ieee1284_Ppdev write");
      close_device();
      if (queue.drop()) data_lost = 1;
      return;
    }
    queue.consume_front(n);
    // A partial write keeps the buffer at the front: if 3000 of 8192 bytes are taken, the next
    // turn goes on with the other 5192. An empty buffer skips the write and is finished directly.
    if (b->length > 0) return;
  }
  queue.finish_front(port, lock_owner);
}

void Ieee1284_Ppdev::poll() {
  if (fd < 0 || !attached) return;
  // A refused open skips only the reading for this turn; queued output is still written.
  int handle = open(kOpenRead, kServiceDefault);
  if (handle > 0) {
    poll_reverse();
    close(handle);
    dispatch_input(lock_owner);
  }
  write_output();
  // write_output may have closed the port, so the descriptor is tested again.
  if (fd >= 0) line.want(false, queue.count() > 0);
}

PeripheralIO* ieee1284_ppdev_new(int instance) {
  return new Ieee1284_Ppdev(instance, port_of_instance(PORT_PARALLEL, instance));
}
