// Devices taken by a client: the take with its policy checks, configuration
// and interfaces, the release, and a device that goes away while taken.
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "usbserver/usb_srv_hooks.h"
#include "usbserver/usb_srv_internal.h"

namespace {

// Takes USB devices for clients and gives them back. usb_srv_take finds the device, asks the
// policy hooks and hands over to take_found, which claims it, links a record into the client's
// list, opens the node and starts a channel for completions. Once a record is linked, free_taken
// is its one way out, for failed takes, releases and vanished devices alike. Tree callbacks change
// under the tree lock and device lists under the client lock. When a device vanishes the tree only
// sets a flag, and the keep-alive pass later calls usb_srv_device_gone.
constexpr unsigned kResetSettleUs = 300000;
constexpr size_t kPeerSize = 128;

// The search is by the configuration's own value, not its index: a device whose only configuration
// has value 2 matches 2 at index 0.
const UsbConfig* config_valued(const UsbDevice* d, int value) {
  for (int c = 0; c < d->config_count; ++c) {
    if (d->configs[c]->value == value) return d->configs[c];
  }
  return nullptr;
}

// The configuration whose interfaces the device holds: the one chosen, or
// the first.
const UsbConfig* active_config(const UsbConnectedDevice* cd) {
  const UsbConfig* c = config_valued(cd->device, cd->config);
  return c ? c : (cd->device->config_count ? cd->device->configs[0] : nullptr);
}

// Covers every interface of the configuration, claimed or not, and ignores the results. Falling
// back to the first configuration matters for devices taken with configuration 0, whose client may
// have claimed interfaces one by one.
void release_interfaces(UsbConnectedDevice* cd) {
  const UsbConfig* c = active_config(cd);
  for (int i = 0; c && i < c->interface_count; ++i) usbfs_release(cd->fd, c->interfaces[i].number);
}

void on_vanish(UsbDevice*, void* arg) { static_cast<UsbConnectedDevice*>(arg)->gone = true; }

int on_owner(UsbDevice*, void* arg, uint8_t* out, int size) {
  return usb_srv_owner_address(static_cast<UsbConnectedDevice*>(arg), out, size);
}

// The callbacks and their argument change together under the tree lock, so owner_record cannot
// pair a live callback with a cleared argument. They must be off before the record is deleted.
void set_callbacks(UsbConnectedDevice* cd, bool on) {
  usb_tree_lock(1);
  cd->device->disconnect = on ? on_vanish : nullptr;
  cd->device->owner = on ? on_owner : nullptr;
  cd->device->disconnect_arg = on ? cd : nullptr;
  usb_tree_lock(0);
}

void link_device(UsbClient* client, UsbConnectedDevice* cd) {
  usb_srv_lock_clients();
  cd->next = client->devices;
  client->devices = cd;
  usb_srv_unlock_clients();
}

void unlink_device(UsbClient* client, UsbConnectedDevice* cd) {
  usb_srv_lock_clients();
  for (UsbConnectedDevice** link = &client->devices; *link; link = &(*link)->next) {
    if (*link == cd) {
      *link = cd->next;
      break;
    }
  }
  usb_srv_unlock_clients();
}

void close_node(UsbConnectedDevice* cd) {
  // Safe to call twice, as usb_srv_device_gone does through free_taken. Both copies of fd are
  // cleared, because prepare refuses a device whose own fd is still set.
  if (cd->fd < 0) return;
  usbfs_close(cd->fd);
  cd->fd = -1;
  cd->device->fd = -1;
}

// Everything after the URBs: node, callbacks, exclusive use, reference,
// channel, record.
void free_taken(UsbClient* client, UsbConnectedDevice* cd) {
  close_node(cd);
  // With the node closed, this pass can free every remaining URB, including those usbfs still held
  // during an earlier drop.
  usb_srv_drop_urbs(cd);
  set_callbacks(cd, false);
  usb_dev_claim(-1, cd->device);
  usb_dev_ref(-1, cd->device);
  if (cd->channel) usb_srv_ops().channel_close(cd->channel);
  // usb_srv_drop_slot can reach the record until this point, so unlinking has to come before the
  // delete.
  unlink_device(client, cd);
  pthread_mutex_destroy(&cd->urb_lock);
  delete cd;
}

UsbConnectedDevice* new_taken(const UsbSrvRequest& r, UsbDevice* d, uint8_t devnum, uint8_t bus_index) {
  UsbConnectedDevice* cd = new (std::nothrow) UsbConnectedDevice{};
  if (!cd) return nullptr;
  cd->client = r.client;
  cd->device = d;
  cd->devnum = devnum;
  cd->bus_index = bus_index;
  // 0 would be a valid descriptor, and prepare can fail before it opens anything, so close_node
  // needs -1 to know there is nothing to close.
  cd->fd = -1;
  cd->conn = r.conn;
  pthread_mutex_init(&cd->urb_lock, nullptr);
  return cd;
}

// The policy hooks of a take: 0, or the reply's status and error.
bool refused(const UsbSrvRequest& r, const UsbDevice* d, uint32_t* error) {
  int slot = d->slot;
  // A device without a slot is exempt from the checks, as the hooks are keyed by slot.
  if (slot < 0) return false;
  if (testVXRIDs && testVXRIDs(slot) == 0) {
    *error = kUsbSrvIdentity;
    return true;
  }
  // An encrypted slot is refused unless the transport's connect_hook accepts this connection.
  if (ioPollIsEncrypted && ioPollIsEncrypted(slot) && !usb_srv_ops().connect_hook(r.conn)) {
    *error = kUsbSrvEncrypted;
    return true;
  }
  return false;
}

// Open the node and bring the device to the state the client asked for:
// 0, or -1 with errno.
int prepare(UsbConnectedDevice* cd, bool reset, int config, const uint8_t* pairs, int pair_count) {
  if (cd->device->fd >= 0) {
    // take_found turns this errno into a bad request; other values go to the client unchanged.
    errno = EPROTO;  // somebody else has the node open
    return -1;
  }
  cd->fd = usbfs_open(cd->device->path);
  if (cd->fd < 0) return -1;
  cd->device->fd = cd->fd;
  if (reset) {
    usb_srv_reset(cd->fd);
    // The device gets 300 ms after the reset before it is configured. The result of the reset
    // itself is not checked.
    usleep(kResetSettleUs);
  }
  if (config == 0) return 0;
  cd->config = config;
  if (usbfs_set_configuration(cd->fd, static_cast<unsigned>(config)) < 0) return -1;
  return usb_srv_claim_interfaces(cd, config, pairs, pair_count);
}

// Give the channel its watch and the client's connection; false when the
// transport has no channel for it.
bool start_channel(UsbConnectedDevice* cd) {
  const UsbSrvTransport& t = usb_srv_ops();
  UsbfsWatch watch;
  if (usbfs_watch(cd->fd, &watch) < 0) return false;
  // A failure from here on leaves cleanup to the caller, where free_taken closes the channel if
  // there is one.
  cd->channel = t.channel_new();
  if (!cd->channel) return false;
  t.conn_set_data(cd->channel, cd);
  set_callbacks(cd, true);
  t.conn_link_channel(cd->conn, cd->channel);
  t.channel_start(cd->channel, watch);
  t.conn_set_receiver(cd->channel, usb_srv_poll);
  return true;
}

// Takes over the caller's reference to d: each failure path drops it, directly or through
// free_taken, and success keeps it for the life of the record.
int take_found(const UsbSrvRequest& r, UsbDevice* d, bool reset, int config, const uint8_t* pairs,
               int pair_count, uint8_t devnum, uint8_t bus_index) {
  UsbConnectedDevice* cd = new_taken(r, d, devnum, bus_index);
  if (!cd) {
    usb_dev_ref(-1, d);
    return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoMemory);
  }
  // The record is not linked yet and the claim belongs to someone else. free_taken would give up
  // that other claim, so the record is deleted directly.
  if (!usb_dev_claim(1, d)) {
    delete cd;
    usb_dev_ref(-1, d);
    return usb_srv_fail(r, kUsbSrvError, EBUSY);
  }
  link_device(r.client, cd);
  if (prepare(cd, reset, config, pairs, pair_count) < 0) {
    // errno is read before free_taken, whose calls may overwrite it.
    uint32_t error = errno == EPROTO ? kUsbSrvBadRequest : static_cast<uint32_t>(errno);
    free_taken(r.client, cd);
    return usb_srv_fail(r, kUsbSrvError, error);
  }
  cd->submitting = true;
  if (!start_channel(cd)) {
    free_taken(r.client, cd);
    return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoMemory);
  }
  int result = usb_srv_fail(r, kUsbSrvOk, 0);
  if (infoConnected && d->slot >= 0) infoConnected(d->slot, d->manufacturer, d->product, d->serial, nullptr);
  return result;
}

}  // namespace

UsbConnectedDevice* usb_srv_held(UsbClient* client, uint8_t devnum, uint8_t bus_index) {
  for (UsbConnectedDevice* cd = client->devices; cd; cd = cd->next) {
    if (cd->devnum == devnum && cd->bus_index == bus_index) return cd;
  }
  return nullptr;
}

int usb_srv_reset(int fd) {
  int r = usbfs_reset(fd);
  // A reset that fails with ENOTTY is tried once more; other errors are returned at once.
  if (r < 0 && errno == ENOTTY) r = usbfs_reset(fd);
  return r;
}

// Claims every interface of the configuration, then applies the pairs of interface and alternate
// setting: the bytes 0, 1 put interface 0 on setting 1. An unknown configuration claims nothing. A
// failure leaves earlier claims in place.
int usb_srv_claim_interfaces(UsbConnectedDevice* cd, int config, const uint8_t* pairs, int pair_count) {
  const UsbConfig* c = config_valued(cd->device, config);
  for (int i = 0; c && i < c->interface_count; ++i) {
    if (usbfs_claim(cd->fd, c->interfaces[i].number) < 0) return -1;
  }
  for (int i = 0; i < pair_count; ++i) {
    if (usbfs_set_interface(cd->fd, pairs[2 * i], pairs[2 * i + 1]) < 0) return -1;
  }
  return 0;
}

int usb_srv_take(const UsbSrvRequest& r, uint8_t devnum, uint8_t bus_index, int config,
                 const uint8_t* pairs, int pair_count) {
  bool reset = true;
  if (UsbConnectedDevice* held = usb_srv_held(r.client, devnum, bus_index)) {
    // Taking a device the client already holds starts afresh. The old record must go first, or its
    // own claim would make the new one fail with EBUSY. Neither the release nor the new take
    // resets the device.
    usb_srv_release(r.client, held, false);
    reset = false;
  }
  UsbDevice* d = usb_dev_find(devnum, bus_index);
  if (!d) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  uint32_t error = 0;
  if (refused(r, d, &error)) {
    usb_dev_ref(-1, d);
    return usb_srv_fail(r, kUsbSrvRefused, error);
  }
  // A nonzero answer from postReset moves the reset from the take to the release command.
  if (postReset && d->slot >= 0 && postReset(d->slot + 1)) reset = false;
  return take_found(r, d, reset, config, pairs, pair_count, devnum, bus_index);
}

void usb_srv_tell_disconnected(const UsbDevice* d) {
  if (infoDisconnected && d->slot >= 0) infoDisconnected(d->slot, d->manufacturer, d->product, d->serial);
}

void usb_srv_release(UsbClient* client, UsbConnectedDevice* cd, bool reset) {
  // URBs are discarded while the node is still open, and the reset and interface releases follow
  // because they need the descriptor. free_taken then closes it.
  usb_srv_drop_urbs(cd);
  if (cd->fd >= 0) {
    if (reset) usb_srv_reset(cd->fd);
    release_interfaces(cd);
  }
  free_taken(client, cd);
}

int usb_srv_set_configuration(const UsbSrvRequest& r, UsbConnectedDevice* cd, int config,
                              const uint8_t* pairs, int pair_count) {
  if (cd->fd < 0) return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoDevice);
  // Submitting is off while interfaces and configuration change, and goes back on even after a
  // failure, since the device stays taken.
  cd->submitting = false;
  usb_srv_drop_urbs(cd);
  // Releases upwards from interface 0 and stops at the first number that fails: with 0 and 1
  // claimed, the call for 2 ends the loop.
  for (unsigned i = 0; usbfs_release(cd->fd, i) == 0; ++i) {
  }
  // Configuration 0 means a reset here, whereas at a take it means leaving the configuration as it
  // is.
  int result = config > 0 ? usbfs_set_configuration(cd->fd, static_cast<unsigned>(config))
                          : usb_srv_reset(cd->fd);
  cd->config = config;
  if (result == 0) result = usb_srv_claim_interfaces(cd, config, pairs, pair_count);
  int error = errno;
  cd->submitting = true;
  if (result < 0) return usb_srv_fail(r, kUsbSrvError, static_cast<uint32_t>(error));
  return usb_srv_fail(r, kUsbSrvOk, 0);
}

void usb_srv_notice(UsbSrvConn* conn, uint32_t kind, uint8_t devnum, uint8_t bus_index) {
  uint8_t head[kUsbSrvHeaderSize];
  // Four big-endian words form the header of a message no request asked for; the last, 2, matches
  // the two device bytes sent behind it.
  const uint32_t words[] = {1, kind, 0, 2};
  for (int i = 0; i < 4; ++i) put_be32(head + 4 * i, words[i]);
  uint8_t device[2] = {devnum, bus_index};
  usb_srv_send(conn, head, sizeof head, device, sizeof device);
}

// Its transfers end with "no such device", then the client hears of it.
void usb_srv_device_gone(UsbConnectedDevice* cd) {
  UsbDevice* d = cd->device;
  // The node is closed first, so the transfers are failed when usbfs no longer has it open. The
  // record is freed last because the notice still reads its fields.
  close_node(cd);
  set_callbacks(cd, false);
  usb_srv_fail_urbs(cd, kUsbSrvNoDevice, kUrbFlagGone);
  usb_srv_tell_disconnected(d);
  usb_srv_notice(cd->conn, kUsbSrvDeviceGone, cd->devnum, cd->bus_index);
  free_taken(cd->client, cd);
}

int usb_srv_owner_address(UsbConnectedDevice* cd, uint8_t* out, int size) {
  if (size < static_cast<int>(kUsbSrvOwnerRecordSize)) return 0;
  // The buffer is aligned for the socket address types it is cast to. Only an IPv4 peer yields a
  // record; for others the result is 0, which callers treat as no owner.
  alignas(sockaddr_in6) uint8_t raw[kPeerSize] = {};
  sockaddr* peer = reinterpret_cast<sockaddr*>(raw);
  if (!usb_srv_ops().conn_peer(cd->conn, peer, sizeof raw) || peer->sa_family != AF_INET) return 0;
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(raw);
  usb_srv_encode_owner(reinterpret_cast<const uint8_t*>(&in->sin_addr.s_addr), out);
  return kUsbSrvOwnerRecordSize;
}
