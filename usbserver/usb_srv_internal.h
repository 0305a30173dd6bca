// Between the USB server's units: the client, taken-device and URB records
// and the helpers every command uses.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "usbserver/usb_srv.h"
#include "usbserver/usb_srv_wire.h"

constexpr int kUsbSrvPayloadMs = 10000;  // reading a payload, sending a reply
constexpr uint32_t kUsbSrvPieceMax = 65536;
// Largest transfer a client may ask for: the server holds it in memory.
constexpr uint32_t kUsbSrvTransferMax = 4u << 20;
// What the transfers of one taken device may hold at once: a client that
// queues more behind a device that does not take them is refused, so it
// cannot make the server run out of memory.
constexpr uint64_t kUsbSrvQueuedMax = 4ull * kUsbSrvTransferMax;

enum UsbSrvUrbState : uint32_t {
  kUrbWaiting = 1,
  kUrbSubmitted = 2,
  kUrbCancelled = 8,
  kUrbFinished = 0x80000000u,
  kUrbDiscarded = 0x80000008u,
  kUrbSubmitFailed = 0x90000000u,
};
constexpr uint32_t kUrbFlagGone = 0x10;
constexpr uint32_t kUrbFlagQuiet = 0x20;  // discarded on request: no message

struct UsbSrvUrb {
  UsbSrvUrb* next;
  UsbDevice* device;
  uint8_t endpoint;
  uint8_t type;
  uint32_t state;
  uint32_t flags;
  uint32_t handle;
  uint32_t tag;
  uint32_t done;
  uint32_t total;
  int error;  // errno of a failed submission
  bool in_flight;  // usbfs holds the URB until it is reaped
  uint8_t* data;
  UsbUrb urb;  // last: it ends in a flexible array; usercontext is this record
};

struct UsbClient;

struct UsbConnectedDevice {
  UsbConnectedDevice* next;
  UsbClient* client;
  UsbDevice* device;
  uint8_t devnum;
  uint8_t bus_index;
  int fd;      // the open node
  int config;  // the configuration chosen at the take, 0 none
  UsbSrvConn* channel;
  UsbSrvConn* conn;
  bool submitting;
  std::atomic<bool> drop;
  std::atomic<bool> gone;   // the tree saw it vanish
  pthread_mutex_t urb_lock; // guards the list against the status page
  UsbSrvUrb* urbs;          // oldest first
};

struct UsbClient {
  UsbSrvConn* conn;
  UsbConnectedDevice* devices;
  int64_t last_request;  // clock ticks
  uint32_t keep_alive_value;
  uint32_t tag;
  // A request's payload did not come whole within the time limit: where
  // the next request starts is not known, so the connection ends.
  bool out_of_step;
  UsbClient* next;

  // Drop the devices whose drop flag is set, and those the tree lost.
  void keep_alive();
  void release_all();
};

struct UsbSrvRequest {
  UsbClient* client;
  UsbSrvConn* conn;
  UsbSrvHeader header;
};

int64_t usb_srv_ticks();
// The client list lock; it also guards each client's device list, which
// usb_srv_drop_slot walks from another thread.
void usb_srv_lock_clients();
void usb_srv_unlock_clients();

// Read exactly length payload bytes: true, false when they did not come
// (the client is then out of step).
bool usb_srv_read(const UsbSrvRequest& r, void* buf, size_t length);
// Send the reply and its payload: 0, or -1 when it could not be sent whole.
int usb_srv_reply(const UsbSrvRequest& r, uint32_t status, uint32_t error, const void* payload,
                  size_t length);
int usb_srv_fail(const UsbSrvRequest& r, uint32_t status, uint32_t error);
// Header and data pieces as one message: 0 or -1.
int usb_srv_send(UsbSrvConn* conn, const void* head, size_t head_length, const void* data,
                 size_t length);

// Taking and releasing devices (usb_srv_device.cpp).
int usb_srv_take(const UsbSrvRequest& r, uint8_t devnum, uint8_t bus_index, int config,
                 const uint8_t* pairs, int pair_count);
UsbConnectedDevice* usb_srv_held(UsbClient* client, uint8_t devnum, uint8_t bus_index);
// Give the device up: URBs freed without messages; reset first when asked.
void usb_srv_release(UsbClient* client, UsbConnectedDevice* cd, bool reset);
// The infoDisconnected hook, for a device with a slot.
void usb_srv_tell_disconnected(const UsbDevice* d);
int usb_srv_set_configuration(const UsbSrvRequest& r, UsbConnectedDevice* cd, int config,
                              const uint8_t* pairs, int pair_count);
int usb_srv_claim_interfaces(UsbConnectedDevice* cd, int config, const uint8_t* pairs,
                             int pair_count);
int usb_srv_reset(int fd);
// Send a device notice (gone or dropped) on the client's connection.
void usb_srv_notice(UsbSrvConn* conn, uint32_t kind, uint8_t devnum, uint8_t bus_index);

// URBs (usb_srv_urb.cpp).
int usb_srv_queue_urb(const UsbSrvRequest& r, UsbConnectedDevice* cd, const UsbSrvTransfer& t,
                      uint8_t* data);
// Whether a transfer of total bytes fits beside those the device holds.
bool usb_srv_urb_room(const UsbConnectedDevice* cd, uint32_t total);
void usb_srv_pump(UsbConnectedDevice* cd, uint8_t endpoint);
void usb_srv_reap(UsbConnectedDevice* cd);
void usb_srv_discard_tag(UsbClient* client, uint32_t tag);
void usb_srv_cancel_endpoint(UsbConnectedDevice* cd, uint8_t endpoint);
// Discard every URB of the device and free, without messages, those usbfs
// gave back (all of them once the node is closed).
void usb_srv_drop_urbs(UsbConnectedDevice* cd);
void usb_srv_fail_urbs(UsbConnectedDevice* cd, uint32_t status, uint32_t flag);
void usb_srv_complete_urb(UsbConnectedDevice* cd, UsbSrvUrb* u);

// Command 8 (usb_srv_transfer.cpp).
int usb_srv_transfer(const UsbSrvRequest& r);
