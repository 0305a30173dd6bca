// The USB server's clients: the life of a connection, the request dispatch,
// and the commands that answer from the device tree without taking a device.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/byte_order.h"
#include "usbserver/usb_srv_hooks.h"
#include "usbserver/usb_srv_internal.h"

namespace {

// Carries one client from connection to teardown. usb_srv_connection builds the client record and
// sits in serve, while usb_srv_receive, registered as the connection's receiver, takes one header,
// finds its handler in kCommands and runs it. A handler must read its whole payload, because the
// next header is expected right behind it. Device, transfer and URB work goes to the usb_srv_*
// helpers, while listing and status commands answer from the device tree. Other threads only set
// flags on taken devices; the keep-alive pass in serve acts on them. The client list and each
// client's device list share clients_lock.
constexpr int kPollMs = 5000;
constexpr int kKeepAliveSeconds = 2;
constexpr int kIdleSeconds = 30;
constexpr uint16_t kLevelPlain = 3;
constexpr uint16_t kLevelKeyed = 4;  // the 20-byte key filter is offered
constexpr uint16_t kInfoMaxDevices = 175;
// The key hooks are given no buffer size, so this has to cover the longest key they write.
constexpr size_t kKeyOutput = 32;
constexpr int kUserText = 32;
constexpr int kHostName = 64;

pthread_mutex_t clients_lock = PTHREAD_MUTEX_INITIALIZER;
UsbClient* clients;
int client_count;

// Reads the two bytes, devnum then bus index, that name a device. On failure the error reply has
// already gone out, so callers just return 0; usb_srv_read has marked the client out of step, and
// usb_srv_receive turns that into the end of the connection.
bool read_device(const UsbSrvRequest& r, uint8_t device[2]) {
  if (usb_srv_read(r, device, 2)) return true;
  usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  return false;
}

// The request's tag is kept in the client because filter_lets later passes it to the key hooks;
// until an info request arrives, they get 0. With the SHA1 hook present, the payload is 00 04 00
// 00 00 AF: level 4, zero, 175 devices.
int cmd_info(const UsbSrvRequest& r) {
  r.client->tag = r.header.tag;
  uint8_t out[6];
  put_be16(out, getVXRSha1Key ? kLevelKeyed : kLevelPlain);
  put_be16(out + 2, 0);
  put_be16(out + 4, kInfoMaxDevices);
  return usb_srv_reply(r, kUsbSrvOk, 0, out, sizeof out);
}

// Whether a client's filter block lets it see the device of slot s (1-based).
bool filter_lets(const UsbSrvRequest& r, const UsbSrvFilter* filter, int s) {
  if (!filter) return true;
  // The filter's kind picks the hook. Without that hook no key can be made, and the filter then
  // hides nothing.
  auto hook = filter->sha1 ? getVXRSha1Key : getVXRDesKey;
  if (!hook) return true;
  uint8_t key[kKeyOutput] = {};
  // A hook that returns 0 made no key, so the null pointer goes to the filter check in place of a
  // zero-filled buffer.
  bool made = hook(s, r.client->tag, key) != 0;
  return usb_srv_filter_accepts(*filter, s, made ? key : nullptr);
}

// A device is listed only when the filter, sdCardHide and vLanAccess all agree. These hooks count
// slots from 1, hence slot + 1, while testVXRIDs and ioPollIsEncrypted take the index from 0.
bool listed(const UsbSrvRequest& r, const UsbSrvFilter* filter, int slot) {
  if (!filter_lets(r, filter, slot + 1)) return false;
  if (sdCardHide && sdCardHide(slot + 1)) return false;
  return !vLanAccess || vLanAccess(slot + 1, r.conn);
}

int cmd_list(const UsbSrvRequest& r) {
  UsbSrvFilter filter;
  bool filtered = r.header.length > 0;
  if (filtered) {
    uint8_t block[kUsbSrvFilterMax];
    // The length is tested before the read, so an oversized block cannot overrun the buffer. An
    // oversized, short or malformed filter returns -1 without a reply.
    if (r.header.length > sizeof block || !usb_srv_read(r, block, r.header.length)) return -1;
    if (!usb_srv_parse_filter(block, r.header.length, &filter)) return -1;
  }
  usb_rescan();
  uint8_t out[3 + kUsbSlots * kUsbSrvListEntrySize];
  int count = 0;
  for (int slot = 0; slot < kUsbSlots; ++slot) {
    UsbDevice* d = usb_slot_device(slot);
    if (!d) continue;
    if (listed(r, filtered ? &filter : nullptr, slot)) {
      usb_srv_encode_list_entry(d->descriptor, static_cast<uint8_t>(d->devnum),
                                static_cast<uint8_t>(d->bus->index), out + 3 + count * kUsbSrvListEntrySize);
      ++count;
    }
    // The reference that came with the slot lookup is dropped for skipped devices as well as
    // listed ones.
    usb_dev_ref(-1, d);
  }
  out[0] = static_cast<uint8_t>(count);
  // The reply starts with a one-byte count and a two-byte size of the entries alone: two devices
  // give 2 and twice kUsbSrvListEntrySize. Entries are packed by count, not by slot, so empty
  // slots leave no gaps.
  put_be16(out + 1, static_cast<uint16_t>(count * kUsbSrvListEntrySize));
  return usb_srv_reply(r, kUsbSrvOk, 0, out, 3 + count * kUsbSrvListEntrySize);
}

// A connect request's configuration part: configuration, n, n pairs.
int read_connect(const UsbSrvRequest& r, uint8_t head[4], uint8_t pairs[512]) {
  // The order matters: head[3] gives the number of pairs and is valid only after the first read.
  // It is one byte, so at most 255 pairs, or 510 bytes, go into the 512-byte buffer.
  if (!usb_srv_read(r, head, 4) || !usb_srv_read(r, pairs, 2u * head[3])) {
    usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
    return -1;
  }
  return 0;
}

int cmd_connect(const UsbSrvRequest& r) {
  uint8_t head[4], pairs[512];
  if (read_connect(r, head, pairs) < 0) return 0;
  return usb_srv_take(r, head[0], head[1], head[2], pairs, head[3]);
}

// Configuration 0 with no pairs makes the take leave the device's configuration alone and claim no
// interface; the client can claim them later with command 4.
int cmd_connect_whole(const UsbSrvRequest& r) {
  uint8_t device[2];
  if (!read_device(r, device)) return 0;
  return usb_srv_take(r, device[0], device[1], 0, nullptr, 0);
}

int cmd_connect_whole_extra(const UsbSrvRequest& r) {
  // The 32 bytes after the device name are not used, but they must be read or they would be parsed
  // as the next request header.
  uint8_t raw[2 + 32];
  if (!usb_srv_read(r, raw, sizeof raw)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  return usb_srv_take(r, raw[0], raw[1], 0, nullptr, 0);
}

int cmd_set_configuration(const UsbSrvRequest& r) {
  uint8_t head[4], pairs[512];
  if (read_connect(r, head, pairs) < 0) return 0;
  UsbConnectedDevice* cd = usb_srv_held(r.client, head[0], head[1]);
  if (!cd) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  return usb_srv_set_configuration(r, cd, head[2], pairs, head[3]);
}

int cmd_release_device(const UsbSrvRequest& r) {
  uint8_t device[2];
  if (!read_device(r, device)) return 0;
  UsbConnectedDevice* cd = usb_srv_held(r.client, device[0], device[1]);
  if (!cd) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  printf("%s %s %d :%p->%p\n", "usb_srvcmd", "releaseDevice", cd->devnum, static_cast<void*>(r.client),
         static_cast<void*>(cd));
  // This comes before the release, which frees cd and gives up its reference to the device.
  usb_srv_tell_disconnected(cd->device);
  // The device is reset here only if postReset exists and returns nonzero for the slot.
  // usb_srv_take uses the same answer the other way round and skips its reset.
  usb_srv_release(r.client, cd, postReset && cd->device->slot >= 0 && postReset(cd->device->slot + 1));
  // usb_srv_fail also serves as the plain success reply when it is given kUsbSrvOk and error 0,
  // since it carries no payload.
  return usb_srv_fail(r, kUsbSrvOk, 0);
}

// Bit 1 means the device is claimed; a claim call with 0 only asks. A failed identity test adds 5,
// which includes bit 1, so such a device reads as taken even when nobody holds it. An unclaimed
// device that fails the test and is compressible gives 5 | 8 = 13. Without a slot only the claim
// bit can be set.
uint32_t owner_flags(UsbDevice* d) {
  uint32_t flags = usb_dev_claim(0, d) ? 1 : 0;
  int slot = d->slot;
  if (slot < 0) return flags;
  if (ioPollIsEncrypted && ioPollIsEncrypted(slot)) flags |= 2;
  if (testVXRIDs && testVXRIDs(slot) == 0) flags |= 5;
  if (isCompressible && isCompressible(slot)) flags |= 8;
  return flags;
}

int owner_record(UsbDevice* d, uint8_t* out, int size) {
  // The lock covers both the test and the call. free_taken clears these callbacks under the same
  // lock before it deletes the record behind disconnect_arg, so the record cannot vanish during
  // the call.
  usb_tree_lock(1);
  int n = d->owner ? d->owner(d, d->disconnect_arg, out, size) : 0;
  usb_tree_lock(0);
  return n;
}

// Commands 7 and 26: flags, owner record, and with_user the slot's user.
int answer_owner(const UsbSrvRequest& r, bool with_user) {
  uint8_t device[2];
  if (!read_device(r, device)) return 0;
  UsbDevice* d = usb_dev_find(device[0], device[1]);
  if (!d) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  uint8_t out[4 + kUsbSrvOwnerRecordSize + kUserText];
  put_be32(out, owner_flags(d));
  int owner = owner_record(d, out + 4, kUsbSrvOwnerRecordSize);
  int user = 0;
  // The user text is added only behind an owner record, so with the 9-byte record it starts at
  // byte 13. Without an owner the payload is just the four flag bytes.
  if (with_user && owner > 0 && get_dev_user && d->slot >= 0) {
    user = get_dev_user(d->slot, reinterpret_cast<char*>(out + 4 + owner), kUserText);
    // The hook's result becomes a length, so a negative one counts as no text and one above 32 is
    // cut to the buffer.
    user = user < 0 ? 0 : user > kUserText ? kUserText : user;
  }
  usb_dev_ref(-1, d);
  return usb_srv_reply(r, kUsbSrvOk, 0, out, 4 + owner + user);
}

int cmd_owner(const UsbSrvRequest& r) { return answer_owner(r, false); }
int cmd_owner_user(const UsbSrvRequest& r) { return answer_owner(r, true); }

int cmd_keep_alive(const UsbSrvRequest& r) {
  uint8_t value[4];
  if (!usb_srv_read(r, value, sizeof value)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  r.client->keep_alive_value = get_be32(value);
  // usb_srv_receive stamped the header's arrival; this second stamp counts from the end of the
  // payload, which may have come later.
  r.client->last_request = usb_srv_ticks();
  return usb_srv_reply(r, kUsbSrvOk, 0, value, sizeof value);
}

int cmd_slot(const UsbSrvRequest& r) {
  uint8_t device[2];
  if (!read_device(r, device)) return 0;
  UsbDevice* d = usb_dev_find(device[0], device[1]);
  // The slot is copied out before the reference is dropped, as d must not be used afterwards. The
  // client gets it counted from 1, so index 0 is answered as 1.
  int slot = d ? d->slot : -1;
  if (d) usb_dev_ref(-1, d);
  if (slot < 0) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  uint8_t out[4];
  put_be32(out, static_cast<uint32_t>(slot + 1));
  return usb_srv_reply(r, kUsbSrvOk, 0, out, sizeof out);
}

int cmd_slots_in_use(const UsbSrvRequest& r) {
  uint32_t bits = 0;
  for (int slot = 0; slot < kUsbSlots; ++slot) {
    UsbDevice* d = usb_slot_device(slot);
    if (!d) continue;
    // Bit n stands for slot index n: claimed devices at indexes 0 and 2 give 5.
    if (usb_dev_claim(0, d)) bits |= 1u << slot;
    usb_dev_ref(-1, d);
  }
  uint8_t out[4];
  put_be32(out, bits);
  return usb_srv_reply(r, kUsbSrvOk, 0, out, sizeof out);
}

int cmd_port_tags(const UsbSrvRequest& r) {
  // The two failures differ in their error value: 0 when there is no hook, 1 when the hook
  // returned nothing.
  if (!getPortTags) return usb_srv_fail(r, kUsbSrvError, 0);
  int count = 0;
  uint8_t* tags = getPortTags(&count, r.conn);
  if (!tags) return usb_srv_fail(r, kUsbSrvError, 1);
  int result = usb_srv_reply(r, kUsbSrvOk, 0, tags, count > 0 ? static_cast<size_t>(count) : 0);
  // The hook hands over a malloc'd buffer. It is freed only after the reply, which sends straight
  // from it.
  free(tags);
  return result;
}

int cmd_host_name(const UsbSrvRequest& r) {
  // A missing hook is answered as success with an empty name, whereas a hook that fails gives an
  // error.
  if (!get_hostname) return usb_srv_reply(r, kUsbSrvOk, 0, nullptr, 0);
  char name[kHostName];
  int n = get_hostname(name, sizeof name);
  if (n < 0) return usb_srv_fail(r, kUsbSrvError, 1);
  return usb_srv_reply(r, kUsbSrvOk, 0, name, n > kHostName ? kHostName : static_cast<size_t>(n));
}

int cmd_claim(const UsbSrvRequest& r);
int cmd_release_interface(const UsbSrvRequest& r);
int cmd_discard(const UsbSrvRequest& r);
int cmd_cancel(const UsbSrvRequest& r);
int cmd_clear_halt(const UsbSrvRequest& r);
int cmd_reset(const UsbSrvRequest& r);

struct Command {
  uint32_t code;
  int (*run)(const UsbSrvRequest& r);
};

// The codes have gaps, so the table is searched by value and not indexed. A code without an entry
// makes usb_srv_receive return -1.
constexpr Command kCommands[] = {
    {1, cmd_info},           {2, cmd_list},           {3, cmd_connect},
    {4, cmd_claim},          {5, cmd_release_interface}, {6, cmd_release_device},
    {7, cmd_owner},          {8, usb_srv_transfer},   {9, cmd_discard},
    {11, cmd_cancel},        {12, cmd_clear_halt},    {13, cmd_reset},
    {16, cmd_keep_alive},    {18, cmd_slot},          {20, cmd_connect_whole},
    {21, cmd_set_configuration}, {22, cmd_port_tags}, {23, cmd_slots_in_use},
    {24, cmd_host_name},     {25, cmd_connect_whole_extra}, {26, cmd_owner_user},
};

// The node of a device the client holds, for the interface and endpoint
// commands: the record, or null after answering the failure.
UsbConnectedDevice* open_held(const UsbSrvRequest& r, const uint8_t device[2], uint32_t error) {
  // The caller chooses the error because the commands differ: claim and release report a bad
  // request, clear halt and reset report no device.
  UsbConnectedDevice* cd = usb_srv_held(r.client, device[0], device[1]);
  if (cd && cd->fd >= 0) return cd;
  usb_srv_fail(r, kUsbSrvError, error);
  return nullptr;
}

int cmd_claim(const UsbSrvRequest& r) {
  uint8_t raw[3];
  if (!usb_srv_read(r, raw, sizeof raw)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  UsbConnectedDevice* cd = open_held(r, raw, kUsbSrvBadRequest);
  if (!cd) return 0;
  if (usbfs_claim(cd->fd, raw[2]) < 0) return usb_srv_fail(r, kUsbSrvError, static_cast<uint32_t>(errno));
  return usb_srv_fail(r, kUsbSrvOk, 0);
}

int cmd_release_interface(const UsbSrvRequest& r) {
  uint8_t raw[3];
  if (!usb_srv_read(r, raw, sizeof raw)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  UsbConnectedDevice* cd = open_held(r, raw, kUsbSrvBadRequest);
  if (!cd) return 0;
  if (usbfs_release(cd->fd, raw[2]) < 0) return usb_srv_fail(r, kUsbSrvError, static_cast<uint32_t>(errno));
  return usb_srv_fail(r, kUsbSrvOk, 0);
}

int cmd_discard(const UsbSrvRequest& r) {
  uint8_t tag[4];
  if (!usb_srv_read(r, tag, sizeof tag)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  // The tag is looked up among the client's own transfers, and the answer is success whether or
  // not one matched.
  usb_srv_discard_tag(r.client, get_be32(tag));
  return usb_srv_fail(r, kUsbSrvOk, 0);
}

int cmd_cancel(const UsbSrvRequest& r) {
  uint8_t raw[3];
  if (!usb_srv_read(r, raw, sizeof raw)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  UsbConnectedDevice* cd = usb_srv_held(r.client, raw[0], raw[1]);
  if (!cd) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  // The reply goes first: the cancelled transfers' completions follow it.
  int result = usb_srv_fail(r, kUsbSrvOk, 0);
  usb_srv_cancel_endpoint(cd, raw[2]);
  return result;
}

int cmd_clear_halt(const UsbSrvRequest& r) {
  uint8_t raw[3];
  if (!usb_srv_read(r, raw, sizeof raw)) return usb_srv_fail(r, kUsbSrvError, kUsbSrvBadRequest);
  UsbConnectedDevice* cd = open_held(r, raw, kUsbSrvNoDevice);
  if (!cd) return 0;
  // Every failure is reported as no device; unlike claim and reset, errno is not passed on.
  if (usbfs_clear_halt(cd->fd, raw[2]) < 0) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  return usb_srv_fail(r, kUsbSrvOk, 0);
}

// A reset of a node the client does not have open is an error rather than
// a silent success.
int cmd_reset(const UsbSrvRequest& r) {
  uint8_t device[2];
  if (!read_device(r, device)) return 0;
  UsbConnectedDevice* cd = open_held(r, device, kUsbSrvNoDevice);
  if (!cd) return 0;
  if (usb_srv_reset(cd->fd) < 0) return usb_srv_fail(r, kUsbSrvError, static_cast<uint32_t>(errno));
  return usb_srv_fail(r, kUsbSrvOk, 0);
}

const Command* command_of(uint32_t code) {
  for (const Command& c : kCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

UsbClient* new_client(UsbSrvConn* conn) {
  UsbClient* c = new (std::nothrow) UsbClient{};
  if (!c) return nullptr;
  c->conn = conn;
  // Idle time counts from the connection itself. Left at 0, the first check in serve would see a
  // very long silence.
  c->last_request = usb_srv_ticks();
  usb_srv_lock_clients();
  ++client_count;
  c->next = clients;
  clients = c;
  usb_srv_unlock_clients();
  return c;
}

// Unlinking under the lock before the delete keeps usb_srv_drop_slot from walking into a freed
// client. The client's devices must already be released, since nothing here frees them.
void free_client(UsbClient* c) {
  usb_srv_lock_clients();
  for (UsbClient** link = &clients; *link; link = &(*link)->next) {
    if (*link == c) {
      *link = c->next;
      break;
    }
  }
  --client_count;
  usb_srv_unlock_clients();
  delete c;
}

// The hook is asked at each check, so a changed value takes effect during a connection. At 100
// ticks a second, the default 30 seconds are 3000 ticks.
int idle_limit_ticks() {
  int seconds = getHeartBeat ? getHeartBeat() : kIdleSeconds;
  if (seconds <= 0) seconds = kIdleSeconds;  // a client is never dropped at its first pause
  return seconds * static_cast<int>(sysconf(_SC_CLK_TCK));
}

// Poll until the connection fails or goes silent past the idle limit.
// Only whole requests count: a client that keeps its connection busy with
// a byte now and then, never a request, is as silent as one that sends
// nothing, and does not keep its devices from others.
void serve(UsbClient* c) {
  const UsbSrvTransport& t = usb_srv_ops();
  const int64_t rate = sysconf(_SC_CLK_TCK);
  int64_t mark = 0;
  for (;;) {
    // The time limit makes the loop come round on a silent connection too, so that flagged devices
    // and the idle limit still get looked at.
    int r = t.conn_poll(c->conn, kPollMs);
    int64_t now = usb_srv_ticks();
    if (now - mark > kKeepAliveSeconds * rate) {
      c->keep_alive();
      // The mark is set one interval ahead. At 100 ticks a second, a pass at tick 1000 sets it to
      // 1200, and the next pass needs a tick above 1400.
      mark = now + kKeepAliveSeconds * rate;
    }
    if (r < 0) {
      t.conn_error(c->conn);
      return;
    }
    if (now - c->last_request > idle_limit_ticks()) return;
  }
}

}  // namespace

// Taken by polling, so a thread never blocks on it for long unseen.
void usb_srv_lock_clients() {
  while (pthread_mutex_trylock(&clients_lock) != 0) usleep(1000);
}

void usb_srv_unlock_clients() { pthread_mutex_unlock(&clients_lock); }

int usb_srv_connection(UsbSrvConn* conn) {
  const UsbSrvTransport& t = usb_srv_ops();
  t.conn_begin(conn);
  t.conn_prepare(conn);
  t.conn_set_receiver(conn, usb_srv_receive);
  UsbClient* c = new_client(conn);
  if (!c) {
    t.conn_end(conn);
    return 0;
  }
  // The client must be attached before serve starts, because usb_srv_receive gets it back from the
  // transport and refuses a request without one.
  t.conn_set_data(conn, c);
  serve(c);
  t.conn_end(conn);
  // Devices go before the client: usb_srv_release works through the client's list and needs the
  // record alive.
  c->release_all();
  free_client(c);
  return 0;
}

int usb_srv_receive(UsbSrvConn* conn) {
  const UsbSrvTransport& t = usb_srv_ops();
  UsbClient* client = static_cast<UsbClient*>(t.client());
  uint8_t raw[kUsbSrvHeaderSize];
  // The first bytes are there when this is called; the rest get the payload
  // limit, so a peer that stops mid-header cannot hold the thread. A header
  // or payload cut off by the limit ends the connection: the client's next
  // bytes would be read as requests it never sent.
  int n = t.conn_recv(conn, raw, sizeof raw, kUsbSrvPayloadMs);
  if (n <= 0) return -1;
  UsbSrvRequest r = {client, conn, {}};
  if (!client || !usb_srv_parse_header(raw, static_cast<size_t>(n), &r.header)) return -1;
  // Stamped only once a whole header has parsed, so stray bytes do not extend the idle limit.
  client->last_request = usb_srv_ticks();
  const Command* c = command_of(r.header.command);
  if (!c) return -1;
  int result = c->run(r);
  // A handler returns 0 even after a payload was cut off, so the flag overrides its result here.
  return client->out_of_step ? -1 : result;
}

void UsbClient::keep_alive() {
  UsbConnectedDevice* cd = devices;
  while (cd) {
    // Both branches below free cd, so the next link is saved first. A device that is both gone and
    // flagged for dropping is handled as gone.
    UsbConnectedDevice* next = cd->next;
    if (cd->gone) {
      usb_srv_device_gone(cd);
    } else if (cd->drop) {
      // The notice needs cd's fields, so it is sent before the release frees them.
      usb_srv_notice(conn, kUsbSrvDeviceDropped, cd->devnum, cd->bus_index);
      usb_srv_release(this, cd, true);
    }
    cd = next;
  }
}

void UsbClient::release_all() {
  // Each release unlinks the record it is given, so the head moves on until the list is empty.
  while (devices) {
    usb_srv_tell_disconnected(devices->device);
    usb_srv_release(this, devices, true);
  }
}

void usb_srv_drop_slot(int slot) {
  usb_srv_lock_clients();
  for (UsbClient* c = clients; c; c = c->next) {
    for (UsbConnectedDevice* cd = c->devices; cd; cd = cd->next) {
      // The argument counts from 1 and the tree from 0, so slot 3 matches index 2.
      if (cd->device->slot != slot - 1) continue;
      usb_srv_tell_disconnected(cd->device);
      // Only the flag is set here, because the release belongs to the connection's own thread. The
      // hook has been told already, so keep_alive does not call it again for a dropped device.
      cd->drop = true;
    }
  }
  usb_srv_unlock_clients();
}
