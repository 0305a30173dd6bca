// The simulated USB devices: descriptors, the requests of a device node, and
// a printer's bulk endpoints.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/printersim.h"
#include "sim/printersim_socket.h"

namespace printersim {

namespace {

constexpr uint8_t kDescDevice = 1;
constexpr uint8_t kDescConfig = 2;
constexpr uint8_t kDescString = 3;
constexpr uint16_t kLangEnglish = 0x0409;
constexpr uint16_t kMaxPacket = 512;
constexpr int kConfigValue = 1;
constexpr size_t kStringMax = 126;  // UTF-16 units in one string descriptor
// An EPSON printer leaves its packet mode for IEEE 1284.4 on this request
// and says so with a short packet whose byte 6 is 0xC5.
constexpr char kEpsonSwitch[] = "\x00\x00\x00\x1B\x01@EJL 1284.4\n@EJL\n@EJL\n";
constexpr uint8_t kEpsonSwitchAccepted[] = {0x00, 0x00, 0x00, 0x08, 0x01, 0x00, 0xC5, 0x00};

// Low byte first, as USB descriptors want it: 0x0409 is appended as 09 04.
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// The 18 bytes of a device descriptor. With strings set, the maker, product and serial number get
// string indexes 1, 2 and 3, the order in which control_in looks the texts up; index 0 tells the
// host there is no such string. The last byte is the number of configurations.
std::vector<uint8_t> device_descriptor(uint8_t cls, uint16_t vid, uint16_t pid, uint8_t strings) {
  std::vector<uint8_t> d = {18, kDescDevice};
  put16(d, 0x0200);
  d.insert(d.end(), {cls, 0, 0, 64});
  put16(d, vid);
  put16(d, pid);
  put16(d, 0x0100);
  d.insert(d.end(), {static_cast<uint8_t>(strings ? 1 : 0), static_cast<uint8_t>(strings ? 2 : 0),
                     static_cast<uint8_t>(strings ? 3 : 0), 1});
  return d;
}

void endpoint(std::vector<uint8_t>& v, uint8_t address, uint8_t attributes, uint16_t size,
              uint8_t interval) {
  v.insert(v.end(), {7, 5, address, attributes});
  put16(v, size);
  v.push_back(interval);
}

// A configuration header in front of the interface part, with its total.
std::vector<uint8_t> configuration(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> c = {9, kDescConfig};
  // The total counts this 9-byte header too, and find_config steps from one configuration to the
  // next by it. One two-way alternate has a body of 9 + 7 + 7 = 23 bytes, so the total is 32.
  put16(c, static_cast<uint16_t>(9 + body.size()));
  // The interface count stays 1 however many alternates the body lists, since they all carry
  // interface number 0.
  c.insert(c.end(), {1, kConfigValue, 0, 0xC0, 1});
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

// Decode UTF-8 into UTF-16 code units (characters beyond the BMP as one
// replacement unit).
std::vector<uint16_t> utf16(const std::string& s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    // The lead byte tells how many bytes follow, and the mask below keeps its payload bits. For C3
    // A9, extra is 1, C3 & 1F gives 3, and 3 << 6 | 29 gives the unit 00E9.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : 3;
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    // The bound on i + k ends a sequence cut off by the end of the string; i then steps past the
    // end and the outer loop stops.
    for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = cp << 6 | (s[i + k] & 0x3F);
    i += 1 + extra;
    out.push_back(cp > 0xFFFF ? 0xFFFD : static_cast<uint16_t>(cp));
  }
  return out;
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The configuration descriptor with the given index inside a blob.
bool find_config(const std::vector<uint8_t>& blob, int index, size_t* at, size_t* length) {
  // The configurations follow the 18-byte device descriptor. A shorter blob, which a descriptor
  // file can give, starts at its own end, so nothing is found.
  size_t pos = blob.size() >= 18 ? 18 : blob.size();
  for (int i = 0; pos + 4 <= blob.size(); ++i) {
    size_t total = get16(&blob[pos + 2]);
    // A total smaller than the four bytes just read leads to no next descriptor. Without this
    // check a total of 0 would leave pos in place and count the same configuration again for each
    // higher index.
    if (total < 4) return false;
    // The length handed back is cut to what the blob holds, so control_in copies no bytes beyond
    // its end when the total claims more.
    if (i == index) {
      *at = pos;
      *length = std::min(total, blob.size() - pos);
      return true;
    }
    pos += total;
  }
  return false;
}

}  // namespace

// Each configured protocol becomes one alternate setting of interface 0, numbered by its place in
// config.protocols. dot4_of uses the alternate the host chose as an index into the same list, so
// the two orders must stay the same.
std::vector<uint8_t> printer_descriptors(const PrinterConfig& config) {
  bool strings = !config.manufacturer.empty() || !config.product.empty() || !config.serial.empty();
  std::vector<uint8_t> blob = device_descriptor(0, config.vid, config.pid, strings);
  std::vector<uint8_t> body;
  for (size_t alt = 0; alt < config.protocols.size(); ++alt) {
    int protocol = config.protocols[alt];
    // Protocol 1 of the USB printer class is one-way: such an alternate has the OUT endpoint
    // alone, and its endpoint count must say 1.
    bool bidirectional = protocol != 1;
    body.insert(body.end(), {9, 4, 0, static_cast<uint8_t>(alt),
                             static_cast<uint8_t>(bidirectional ? 2 : 1), 7, 1,
                             static_cast<uint8_t>(protocol), 0});
    endpoint(body, kEndpointOut, 2, kMaxPacket, 0);
    if (bidirectional) endpoint(body, kEndpointIn, 2, kMaxPacket, 0);
  }
  std::vector<uint8_t> c = configuration(body);
  blob.insert(blob.end(), c.begin(), c.end());
  return blob;
}

std::vector<uint8_t> hub_descriptors() {
  std::vector<uint8_t> blob = device_descriptor(9, 0, 0, 0);
  std::vector<uint8_t> body = {9, 4, 0, 0, 1, 9, 0, 0, 0};
  endpoint(body, kEndpointHub, 3, 2, 12);
  std::vector<uint8_t> c = configuration(body);
  blob.insert(blob.end(), c.begin(), c.end());
  return blob;
}

std::vector<uint8_t> string_descriptor(const std::string& utf8) {
  std::vector<uint16_t> units = utf16(utf8);
  // The descriptor's length is a single byte. 126 units give 2 + 252 = 254, while 127 would give
  // 256, which wraps to 0.
  if (units.size() > kStringMax) units.resize(kStringMax);
  std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * units.size()), kDescString};
  for (uint16_t u : units) put16(d, u);
  return d;
}

Device* Sim::root_hub(int bus) {
  for (auto& d : devices) {
    if (d->bus == bus && !d->parent && d->is_hub()) return d.get();
  }
  // The root hub takes device number 1, and numbering then goes on from kFirstDevnum for whatever
  // is plugged into the bus. add_device reads the counter, so it has to be set before the call and
  // again after it.
  next_devnum[bus] = 1;
  Device* hub = add_device(bus, nullptr, -1, nullptr);
  next_devnum[bus] = kFirstDevnum;
  return hub;
}

// The hub on a port, made on first use so that several printers can share it. Null when a printer
// occupies the port or the new hub's node cannot be opened.
Device* Sim::hub_at(Device* parent, int port) {
  Device* d = parent->ports[port];
  if (d) return d->is_hub() ? d : nullptr;
  return add_device(parent->bus, parent, port, nullptr);
}

Device* Sim::add_device(int bus, Device* parent, int port, Printer* printer) {
  auto d = std::make_unique<Device>();
  d->bus = bus;
  d->devnum = next_devnum[bus]++;
  d->parent = parent;
  d->parent_port = port;
  d->printer = printer;
  d->descriptors = printer ? printer_descriptors(printer->config) : hub_descriptors();
  // A descriptor file replaces the built descriptors as a whole. One that cannot be opened leaves
  // them empty, and reads of the node then return 0 bytes.
  if (printer && !printer->config.descriptors.empty()) {
    std::ifstream f(printer->config.descriptors, std::ios::binary);
    d->descriptors.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (parent) parent->ports[port] = d.get();
  // The pointer is taken before the move empties d. The Device itself stays where it is on the
  // heap, so the parent's port entry remains valid too.
  Device* raw = d.get();
  devices.push_back(std::move(d));
  if (!open_node(raw)) return nullptr;
  return raw;
}

bool Sim::open_node(Device* d) {
  char dir[64], name[80];
  snprintf(dir, sizeof dir, "/dev/bus/usb/%03d", d->bus);
  // Bus 1 and device 4 give /dev/bus/usb/001/004 below the root, the layout of the Linux USB
  // device nodes.
  snprintf(name, sizeof name, "%s/%03d", dir, d->devnum);
  std::error_code error;
  std::filesystem::create_directories(root + dir, error);
  if (error) {
    fprintf(stderr, "printersim: %s%s: %s\n", root.c_str(), dir, error.message().c_str());
    return false;
  }
  d->node = root + name;
  // SOCK_SEQPACKET keeps record boundaries: one recv in serve takes one whole request, and one
  // send in flush gives one whole reply.
  d->listen_fd = listen_unix(d->node, SOCK_SEQPACKET, 16);
  if (d->listen_fd < 0 && errno == ENAMETOOLONG) {
    fprintf(stderr, "printersim: node path too long: %s\n", d->node.c_str());
    return false;
  }
  if (d->listen_fd < 0) {
    perror("printersim: node socket");
    return false;
  }
  return true;
}

// drop removes the connection from conns itself, so the loop takes the last one until none is
// left. Closing the listening socket leaves its file behind, hence the unlink.
void Sim::close_node(Device* d) {
  while (!d->conns.empty()) drop(d->conns.back().get());
  if (d->listen_fd >= 0) close(d->listen_fd);
  d->listen_fd = -1;
  unlink(d->node.c_str());
}

bool Sim::start() {
  for (auto& p : printers) {
    if (p->config.capture.empty()) p->config.capture = p->name + ".prn";
    p->capture_fd = open(p->config.capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (p->capture_fd < 0) {
      perror(p->config.capture.c_str());
      return false;
    }
    Printer* printer = p.get();
    // On a 1284.4 link submit does not capture the raw transfers, as they also carry the link's
    // own packets. The print data the peer takes out of them reaches the capture file through this
    // callback.
    if (p->dot4) p->dot4->on_print = [this, printer](const char* data, size_t n) { capture(printer, data, n); };
    if (!plug(printer)) return false;
  }
  return true;
}

void Sim::stop() {
  for (auto& d : devices) close_node(d.get());
}

bool Sim::plug(Printer* p) {
  if (p->device) return true;
  const PrinterConfig& c = p->config;
  Device* parent = root_hub(c.bus);
  if (!parent) return false;
  int port = c.root_port;
  // With a hub_port the printer sits on a hub at root_port; without one it is plugged straight
  // into root_port.
  if (c.hub_port >= 0) {
    parent = hub_at(parent, c.root_port);
    port = c.hub_port;
  }
  if (!parent || parent->ports[port]) {
    fprintf(stderr, "printersim: %s: port %d.%d is taken\n", p->name.c_str(), c.bus, port);
    return false;
  }
  p->device = add_device(c.bus, parent, port, p);
  return p->device != nullptr;
}

void Sim::unplug(Printer* p) {
  Device* d = p->device;
  if (!d) return;
  // The connections go first, while the device and its printer are still linked: drop follows
  // c->device->printer to take their transfers out of the printer's queues.
  close_node(d);
  d->parent->ports[d->parent_port] = nullptr;
  // A re-plugged printer starts afresh: nothing of the old attachment is
  // left to reach the next one, in either direction.
  p->held.clear();
  p->reads.clear();
  p->in_data.clear();
  p->pjl.partial.clear();
  p->alt = 0;
  p->switched = false;
  if (p->dot4) p->dot4->drop_link();
  p->device = nullptr;
  // This frees the device, so it comes after the port entry and p->device have been cleared; d
  // must not be used from here on.
  std::erase_if(devices, [d](const std::unique_ptr<Device>& x) { return x.get() == d; });
}

void Sim::accept_on(Device* d) {
  int fd = accept4(d->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->device = d;
  d->conns.push_back(std::move(c));
}

void Sim::drop(Connection* c) {
  Device* d = c->device;
  if (Printer* p = d->printer) {
    // Waiting transfers hold a bare pointer to their connection. Left in the queues, a later
    // release_held or serve_reads would reply through a connection that no longer exists.
    auto mine = [c](const PendingUrb& u) { return u.conn == c; };
    std::erase_if(p->held, mine);
    std::erase_if(p->reads, mine);
  }
  close(c->fd);
  // This destroys c, so nothing may touch it afterwards.
  std::erase_if(d->conns, [c](const std::unique_ptr<Connection>& x) { return x.get() == c; });
}

// The header comes in by value and goes back with the request's op, tag and arguments, so the
// client can match the reply; result and length are the fields set here.
void Sim::reply(Connection* c, UsbWireHeader h, int32_t result, const void* data, uint32_t length) {
  h.result = result;
  h.length = length;
  std::vector<uint8_t> record(sizeof h + length);
  memcpy(record.data(), &h, sizeof h);
  if (length) memcpy(record.data() + sizeof h, data, length);
  c->outbox.push_back(std::move(record));
  flush(c);
}

void Sim::flush(Connection* c) {
  while (!c->outbox.empty()) {
    const std::vector<uint8_t>& r = c->outbox.front();
    // A record that cannot be sent now, as when the socket's buffer is full, stays at the front.
    // The next flush starts with it, so replies keep their order.
    if (send(c->fd, r.data(), r.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return;
    c->outbox.pop_front();
  }
}

// The count of bytes moved travels in arg[0], apart from the record's data length. A 64-byte OUT
// transfer completes with arg[0] 64 and no data, an IN transfer with both.
void Sim::complete(const PendingUrb& u, int32_t status, uint32_t actual, const void* data) {
  UsbWireHeader h = {};
  h.op = kWireComplete;
  h.tag = u.tag;
  h.arg[0] = actual;
  reply(u.conn, h, status, data, data ? actual : 0);
}

// False when the client has closed or the socket failed; true when the connection stays, which
// includes a record too short to hold a header, ignored without a reply.
bool Sim::serve(Connection* c) {
  static uint8_t record[sizeof(UsbWireHeader) + kWireMaxData];
  ssize_t n = recv(c->fd, record, sizeof record, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
  // This also catches the -1 of EAGAIN and EINTR. Without the cast the comparison would be
  // unsigned, and -1 would pass as a huge size.
  if (n < static_cast<ssize_t>(sizeof(UsbWireHeader))) return true;
  UsbWireHeader h;
  memcpy(&h, record, sizeof h);
  const uint8_t* data = record + sizeof h;
  // The header's length is a claim: it is cut to the bytes that really arrived, or later steps
  // would use what an earlier record left in the static buffer.
  uint32_t length = std::min<uint32_t>(h.length, static_cast<uint32_t>(n - sizeof h));
  Device* d = c->device;
  switch (h.op) {
    case kWireRead: {
      // The offset is limited first, so the subtraction below cannot go under zero. With 50 bytes
      // of descriptors, a read of 100 at 40 gets 10, and one at 60 gets 0.
      uint32_t offset = std::min<uint32_t>(h.arg[0], static_cast<uint32_t>(d->descriptors.size()));
      uint32_t size = std::min<uint32_t>(h.arg[1], static_cast<uint32_t>(d->descriptors.size()) - offset);
      reply(c, h, static_cast<int32_t>(size), d->descriptors.data() + offset, size);
      break;
    }
    case kWireDevnum:
      reply(c, h, d->devnum, nullptr, 0);
      break;
    case kWireHubPorts: {
      if (!d->is_hub()) {
        reply(c, h, -ENOSYS, nullptr, 0);
        break;
      }
      uint8_t ports[kHubPorts];
      for (int i = 0; i < kHubPorts; ++i) ports[i] = d->ports[i] ? static_cast<uint8_t>(d->ports[i]->devnum) : 0;
      reply(c, h, kHubPorts, ports, kHubPorts);
      break;
    }
    case kWireControl:
      control(c, h, length);
      break;
    case kWireSubmit:
      submit(c, h, data, length);
      break;
    case kWireDiscard:
      discard(c, h.tag);
      break;
    default:
      reply(c, h, simple(c, h), nullptr, 0);
      break;
  }
  return true;
}

int Sim::simple(Connection* c, const UsbWireHeader& h) {
  Device* d = c->device;
  unsigned arg = h.arg[0];
  switch (h.op) {
    case kWireClaim:
      if (arg != 0) return -EINVAL;
      // An interface belongs to one connection at a time, as with usbfs. Claiming it again on the
      // same connection succeeds and changes nothing, claims being a set.
      for (auto& other : d->conns) {
        if (other.get() != c && other->claims.count(arg)) return -EBUSY;
      }
      c->claims.insert(arg);
      return 0;
    case kWireRelease:
      return c->claims.erase(arg) ? 0 : -EINVAL;
    case kWireSetConfig:
      // 0xFFFFFFFF is the -1 by which a usbfs client asks for the unconfigured state, seen here as
      // an unsigned number.
      return (arg == 0 || arg == kConfigValue || arg == 0xFFFFFFFFu) ? 0 : -EINVAL;
    case kWireSetInterface: {
      size_t alternates = d->printer ? d->printer->config.protocols.size() : 1;
      if (arg != 0 || h.arg[1] >= alternates) return -EINVAL;
      if (d->printer) d->printer->alt = h.arg[1];
      return 0;
    }
    case kWireReset:
      if (d->printer) {
        ++d->printer->resets;
        // A reset ends a 1284.4 link entered by the switch request, and the host has to send that
        // request again. The chosen alternate stays.
        d->printer->switched = false;
      }
      return 0;
    case kWireClearHalt:
      if (d->printer) {
        // submit refuses transfers while stalls is above 0, so a count of 2 takes two of these
        // requests before data flows again.
        if (d->printer->stalls > 0) --d->printer->stalls;
        ++d->printer->halts;
      }
      return 0;
    default:
      return -ENOTTY;
  }
}

// Answer an IN control request into *answer; 0 or -errno.
int Sim::control_in(Device* d, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                    std::vector<uint8_t>* answer) {
  Printer* p = d->printer;
  if (type == 0x80 && request == 6) {
    // The high byte of value is the descriptor type and the low byte its index: 0x0302 asks for
    // string 2, the product.
    uint8_t kind = value >> 8, which = value & 0xFF;
    if (kind == kDescDevice) {
      answer->assign(d->descriptors.begin(), d->descriptors.begin() + std::min<size_t>(18, d->descriptors.size()));
      return 0;
    }
    size_t at, length;
    if (kind == kDescConfig && find_config(d->descriptors, which, &at, &length)) {
      answer->assign(d->descriptors.begin() + at, d->descriptors.begin() + at + length);
      return 0;
    }
    // Counted before index and language are checked, so requests refused below count as well.
    if (kind == kDescString && p) ++p->string_requests;
    if (kind == kDescString && which == 0) {
      *answer = {4, kDescString, kLangEnglish & 0xFF, kLangEnglish >> 8};
      return 0;
    }
    if (kind == kDescString && p && which >= 1 && which <= 3 && index == kLangEnglish) {
      const std::string* texts[] = {&p->config.manufacturer, &p->config.product, &p->config.serial};
      *answer = string_descriptor(*texts[which - 1]);
      return 0;
    }
    // -EPIPE is how Linux reports a stalled endpoint, a device's way to refuse a control request.
    return -EPIPE;
  }
  if (p && type == 0xA1 && request == 0) {  // GET_DEVICE_ID
    // id_empty is the number of coming requests to be answered with an empty ID; each one uses up
    // one.
    std::string id = p->id_empty > 0 ? std::string() : p->config.device_id;
    if (p->id_empty > 0) --p->id_empty;
    // The ID's length prefix counts its own two bytes and is sent high byte first, unlike the
    // descriptors: 60 characters give 00 3E. An empty ID has length 0, not 2.
    size_t total = id.empty() ? 0 : id.size() + 2;
    *answer = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    answer->insert(answer->end(), id.begin(), id.end());
    return 0;
  }
  if (p && type == 0xA1 && request == 1) {  // GET_PORT_STATUS
    *answer = {p->status};
    return 0;
  }
  return -EPIPE;
}

void Sim::control(Connection* c, UsbWireHeader& h, uint32_t out_length) {
  // The setup packet is packed into two words. 0x03000680 in arg[0] is type 0x80, request 6 and
  // value 0x0300; arg[1] has the index in its low half and the length in its high half.
  uint8_t type = h.arg[0] & 0xFF;
  uint8_t request = (h.arg[0] >> 8) & 0xFF;
  uint16_t value = static_cast<uint16_t>(h.arg[0] >> 16);
  uint16_t index = h.arg[1] & 0xFFFF;
  uint16_t length = static_cast<uint16_t>(h.arg[1] >> 16);
  if (!(type & 0x80)) {  // OUT requests (class soft reset, vendor starts) are taken as done
    reply(c, h, static_cast<int32_t>(std::min<uint32_t>(out_length, length)), nullptr, 0);
    return;
  }
  std::vector<uint8_t> answer;
  int r = control_in(c->device, type, request, value, index, &answer);
  if (r < 0) {
    reply(c, h, r, nullptr, 0);
    return;
  }
  // The host gets no more than it asked for. It commonly reads 9 bytes of a configuration first,
  // to learn the total, and then the whole.
  if (answer.size() > length) answer.resize(length);
  reply(c, h, static_cast<int32_t>(answer.size()), answer.data(), static_cast<uint32_t>(answer.size()));
}

void Sim::submit(Connection* c, const UsbWireHeader& h, const uint8_t* data, uint32_t length) {
  PendingUrb u = {c, h.tag, h.arg[2]};
  Printer* p = c->device->printer;
  uint8_t ep = static_cast<uint8_t>(h.arg[1]);
  if (!p) {
    if (ep != kEndpointHub) complete(u, -ENOENT, 0, nullptr);
    return;  // a hub's status endpoint never reports a change
  }
  // A stall comes before the endpoint is looked at, so reads and writes both fail until simple has
  // counted the stalls down.
  if (p->stalls > 0) {
    complete(u, -EPIPE, 0, nullptr);
    return;
  }
  if (ep == kEndpointIn) {
    // The read joins the queue even when data is waiting, so that older reads are served first.
    p->reads.push_back(u);
    serve_reads(p);
    return;
  }
  if (ep != kEndpointOut) {
    complete(u, -ENOENT, 0, nullptr);
    return;
  }
  // urbs counts the OUT transfers that fail with -EPROTO too, while bytes grows by the accepted
  // ones alone.
  ++p->urbs;
  if (p->eproto > 0) {
    --p->eproto;
    complete(u, -EPROTO, 0, nullptr);
    return;
  }
  p->bytes += length;
  // On a 1284.4 link a hold keeps back only the transfers that carry print
  // data: the link's own exchanges (keep-alive, credit) go on meanwhile and
  // would otherwise use up the host's transfers before a job's data.
  bool print_data = true;
  // The switch request is tested first: until it is taken dot4_of may give no peer, and the
  // request would be captured as print data.
  if (takes_epson_switch(p, data, length)) {
    p->switched = true;
    // The answer contains zero bytes, so the string needs the explicit size; built from the
    // pointer alone it would end at the first byte.
    feed(p, std::string(reinterpret_cast<const char*>(kEpsonSwitchAccepted), sizeof kEpsonSwitchAccepted));
  } else if (Dot4Peer* peer = dot4_of(p)) {
    uint64_t printed = peer->print_bytes;
    feed(p, peer->take(reinterpret_cast<const char*>(data), length));
    print_data = peer->print_bytes != printed;
  } else {
    capture(p, reinterpret_cast<const char*>(data), length);
    if (p->answers_pjl) feed(p, p->pjl.take(reinterpret_cast<const char*>(data), length));
  }
  // Until here u.length was the size the client asked for. For an OUT transfer it becomes the
  // bytes received, which release_held later reports as moved.
  u.length = length;
  // A hold delays the completion alone: the data has already been captured or given to the peer
  // above.
  if (p->hold && print_data) {
    p->held.push_back(u);
  } else {
    complete(u, 0, length, nullptr);
  }
}

// The transfer is forgotten without a completion. A tag that is no longer waiting matches nothing,
// and the data of a held OUT transfer stays taken.
void Sim::discard(Connection* c, uint64_t tag) {
  Printer* p = c->device->printer;
  if (!p) return;
  auto same = [c, tag](const PendingUrb& u) { return u.conn == c && u.tag == tag; };
  std::erase_if(p->held, same);
  std::erase_if(p->reads, same);
}

void Sim::serve_reads(Printer* p) {
  while (!p->reads.empty() && !p->in_data.empty()) {
    PendingUrb u = p->reads.front();
    p->reads.pop_front();
    // A read takes what is there, up to its size, and does not wait to be filled. With 8 bytes
    // waiting, reads of 5 and 64 bytes get 5 and 3.
    uint32_t n = std::min<uint32_t>(u.length, static_cast<uint32_t>(p->in_data.size()));
    // reply copies the bytes into its own record, so they can be erased from in_data right after.
    complete(u, 0, n, p->in_data.data());
    p->in_data.erase(0, n);
  }
}

// Completes up to count held transfers, oldest first; a count beyond the queue's size empties it.
void Sim::release_held(Printer* p, size_t count) {
  while (count-- > 0 && !p->held.empty()) {
    PendingUrb u = p->held.front();
    p->held.pop_front();
    complete(u, 0, u.length, nullptr);
  }
}

bool Sim::takes_epson_switch(Printer* p, const uint8_t* data, size_t length) const {
  // The request begins with zero bytes, so its length comes from the array, less the closing NUL;
  // strlen would give 0.
  constexpr size_t kSwitchLength = sizeof kEpsonSwitch - 1;
  return p->dot4 && p->dot4->maker == "epson" && !dot4_of(p) && length >= kSwitchLength &&
         memcmp(data, kEpsonSwitch, kSwitchLength) == 0;
}

// The peer while the link speaks 1284.4, either by the switch request or by the chosen alternate's
// protocol, else null. It is null as well for a printer without a peer, so callers must test it.
Dot4Peer* Sim::dot4_of(Printer* p) const {
  constexpr int kProtoDot4 = 3;
  const auto& protocols = p->config.protocols;
  bool speaks = p->switched || (p->alt < protocols.size() && protocols[p->alt] == kProtoDot4);
  return speaks ? p->dot4.get() : nullptr;
}

void Sim::capture(Printer* p, const char* data, size_t length) { write_all(p->capture_fd, data, length); }

// The printer's bytes for the host join in_data and go at once to the reads already waiting; with
// none waiting they stay for the next read submitted.
void Sim::feed(Printer* p, const std::string& bytes) {
  p->in_data += bytes;
  serve_reads(p);
}

}  // namespace printersim
