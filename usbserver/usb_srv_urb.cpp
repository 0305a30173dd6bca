// Bulk and interrupt transfers of a taken device: queued as URB records,
// carried out in pieces of at most 64 KiB one at a time per endpoint, reaped
// from the device channel and completed with one message each.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "usbserver/usb_srv_internal.h"

namespace {

// Carries the bulk and interrupt transfers of a taken device as records on cd->urbs.
// usb_srv_queue_urb appends a waiting record, usb_srv_pump submits the oldest waiting one of an
// endpoint, and usb_srv_reap collects pieces from usbfs, after which piece_done sets the record
// waiting again or finished. usb_srv_complete_urb sends the client's message unless the record is
// quiet, then drops the device reference and frees the record. Discarding, cancelling, dropping
// and device loss alter flags or states and lead to that same completion.
constexpr uint8_t kTypeInterrupt = 1;
constexpr uint8_t kEndpointIn = 0x80;

bool is_in(const UsbSrvUrb* u) { return u->endpoint & kEndpointIn; }

// An ended state does not yet allow freeing: a cancelled record can still be in flight, so
// complete_ended tests in_flight too.
bool ended(const UsbSrvUrb* u) {
  return u->state == kUrbFinished || u->state == kUrbDiscarded || u->state == kUrbSubmitFailed ||
         u->state == kUrbCancelled;
}

// Adding at the tail keeps the list in arrival order, which usb_srv_pump needs to find the oldest
// record.
void append(UsbConnectedDevice* cd, UsbSrvUrb* u) {
  pthread_mutex_lock(&cd->urb_lock);
  UsbSrvUrb** link = &cd->urbs;
  while (*link) link = &(*link)->next;
  *link = u;
  pthread_mutex_unlock(&cd->urb_lock);
}

void unlink_urb(UsbConnectedDevice* cd, UsbSrvUrb* u) {
  pthread_mutex_lock(&cd->urb_lock);
  for (UsbSrvUrb** link = &cd->urbs; *link; link = &(*link)->next) {
    if (*link == u) {
      *link = u->next;
      break;
    }
  }
  pthread_mutex_unlock(&cd->urb_lock);
}

void free_urb(UsbConnectedDevice* cd, UsbSrvUrb* u) {
  unlink_urb(cd, u);
  free(u->data);
  delete u;
}

// Compares addresses without reading through u, so it can be asked about a record that may already
// be freed.
bool mine(const UsbConnectedDevice* cd, const UsbSrvUrb* u) {
  for (const UsbSrvUrb* x = cd->urbs; x; x = x->next) {
    if (x == u) return true;
  }
  return false;
}

// Fill the usbfs URB for the next piece.
void next_piece(UsbSrvUrb* u) {
  // With 64 KiB pieces a total of 150000 goes out as 65536, 65536 and 18928 bytes. A total of 0
  // still makes one empty piece.
  uint32_t left = u->total - u->done;
  u->urb = UsbUrb{};
  u->urb.type = u->type == kTypeInterrupt ? USBDEVFS_URB_TYPE_INTERRUPT : USBDEVFS_URB_TYPE_BULK;
  u->urb.endpoint = u->endpoint;
  u->urb.buffer = u->data ? u->data + u->done : nullptr;
  u->urb.buffer_length = static_cast<int>(left < kUsbSrvPieceMax ? left : kUsbSrvPieceMax);
  // This pointer is how the reaping code gets from a usbfs URB back to its record.
  u->urb.usercontext = u;
}

void submit(UsbConnectedDevice* cd, UsbSrvUrb* u) {
  next_piece(u);
  if (cd->fd >= 0 && usbfs_submit(cd->fd, &u->urb) == 0) {
    u->state = kUrbSubmitted;
    u->in_flight = true;
    return;
  }
  // The failure is only recorded here; complete_ended later sends the message and frees the
  // record.
  u->error = cd->fd >= 0 ? errno : ENODEV;
  u->state = kUrbSubmitFailed;
}

// A reaped piece: count it, and decide whether the transfer goes on.
void piece_done(UsbSrvUrb* u) {
  uint32_t actual = u->urb.actual_length > 0 ? static_cast<uint32_t>(u->urb.actual_length) : 0;
  u->done += actual;
  bool full = actual == static_cast<uint32_t>(u->urb.buffer_length);
  bool more = u->done < u->total;
  if (is_in(u)) {
    // A short IN piece ends the transfer. Of 100000 bytes, a first piece of 65536 leads to another
    // of 34464, but a first piece of 512 finishes it with 512.
    u->state = (u->urb.status == 0 && full && more) ? kUrbWaiting : kUrbFinished;
  } else {
    // A piece that moved nothing ends the transfer rather than spin on it.
    u->state = (u->urb.status == 0 && more && actual > 0) ? kUrbWaiting : kUrbFinished;
  }
}

void complete_ended(UsbConnectedDevice* cd) {
  UsbSrvUrb* u = cd->urbs;
  while (u) {
    // Completing u frees it, so its successor is read first.
    UsbSrvUrb* next = u->next;
    if (ended(u) && !u->in_flight) usb_srv_complete_urb(cd, u);
    u = next;
  }
}

void take_reaped(UsbConnectedDevice* cd, UsbSrvUrb* u) {
  u->in_flight = false;
  if (u->urb.status == -ESHUTDOWN) {
    printf("% 4d %s() state:%08x status:%d  -> ENODEV\n", __LINE__, __func__, u->state, u->urb.status);
    return;  // the device is going; its end completes the record
  }
  // A record cancelled or silenced in flight ends here, whatever the piece moved. The cancelled
  // state is kept because the client's message is chosen by it.
  if (u->state == kUrbCancelled || (u->flags & kUrbFlagQuiet)) {
    u->state = u->state == kUrbCancelled ? kUrbCancelled : kUrbDiscarded;
    usb_srv_complete_urb(cd, u);
    return;
  }
  piece_done(u);
  // An unfinished transfer keeps its place in the list, so its next piece goes ahead of later
  // transfers on the endpoint.
  usb_srv_pump(cd, u->endpoint);
}

}  // namespace

int usb_srv_queue_urb(const UsbSrvRequest& r, UsbConnectedDevice* cd, const UsbSrvTransfer& t,
                      uint8_t* data) {
  UsbSrvUrb* u = new (std::nothrow) UsbSrvUrb{};
  if (!u) {
    // The function owns data from the call on: it is freed here on failure, otherwise by free_urb.
    free(data);
    return usb_srv_fail(r, kUsbSrvError, kUsbSrvNoMemory);
  }
  u->device = cd->device;
  u->endpoint = t.endpoint;
  u->type = t.type;
  u->state = kUrbWaiting;
  u->handle = r.header.handle;
  u->tag = r.header.tag;
  u->total = (t.endpoint & kEndpointIn) ? t.in_length : t.out_length;
  u->data = data;
  // Matched by the usb_dev_ref(-1) in usb_srv_complete_urb.
  usb_dev_ref(1, cd->device);
  append(cd, u);
  usb_srv_pump(cd, t.endpoint);
  // A submission that failed at once is reported now, without waiting for a reap.
  complete_ended(cd);
  // Nothing is sent for the request itself; the answer is the later kUsbSrvUrbDone message with
  // the same handle and tag.
  return static_cast<int>(kUsbSrvPending);
}

bool usb_srv_urb_room(const UsbConnectedDevice* cd, uint32_t total) {
  // The sum is 64 bits wide: 3000000000 + 2000000000 would wrap to 705032704 in 32 bits and pass
  // as small.
  uint64_t held = total;
  for (const UsbSrvUrb* u = cd->urbs; u; u = u->next) held += u->total;
  return held <= kUsbSrvQueuedMax;
}

// One piece in flight per endpoint keeps the pieces of a transfer, and the
// transfers, in order.
void usb_srv_pump(UsbConnectedDevice* cd, uint8_t endpoint) {
  if (!cd->submitting) return;
  UsbSrvUrb* oldest = nullptr;
  for (UsbSrvUrb* u = cd->urbs; u; u = u->next) {
    if (u->endpoint != endpoint) continue;
    if (u->state == kUrbSubmitted) return;
    if (u->state == kUrbWaiting && !oldest) oldest = u;
  }
  if (oldest) submit(cd, oldest);
}

int usb_srv_poll(UsbSrvConn*) {
  UsbConnectedDevice* cd = static_cast<UsbConnectedDevice*>(usb_srv_ops().client());
  if (!cd) return 0;
  usb_srv_reap(cd);
  return 0;
}

void usb_srv_reap(UsbConnectedDevice* cd) {
  for (;;) {
    UsbUrb* urb = nullptr;
    if (cd->fd < 0) return;
    if (usbfs_reap(cd->fd, &urb) < 0) {
      if (errno == ENODEV) {
        usb_srv_device_gone(cd);
        return;
      }
      if (errno == EINTR) printf("%s %d EINTR\n", "usb_srv_poll", __LINE__);
      break;
    }
    UsbSrvUrb* u = static_cast<UsbSrvUrb*>(urb->usercontext);
    // Must come before any use of u, since the list is the proof that the record still exists.
    if (!mine(cd, u)) {
      printf("%s %d purb=NULL\n", "usb_srv_poll", __LINE__);
      continue;
    }
    take_reaped(cd, u);
  }
  // piece_done only marks a transfer finished; its message goes out here.
  complete_ended(cd);
}

void usb_srv_complete_urb(UsbConnectedDevice* cd, UsbSrvUrb* u) {
  if (!(u->flags & kUrbFlagQuiet)) {
    UsbSrvReply reply = {u->handle, kUsbSrvUrbDone, u->tag, 0, kUsbSrvOk, 0};
    uint32_t data = 0;
    // The order of the tests decides the message: the gone flag outranks the state, and the state
    // outranks the usbfs status.
    if (u->flags & kUrbFlagGone) {
      reply.status = kUsbSrvError;
      reply.error = kUsbSrvNoDevice;
    } else if (u->state == kUrbSubmitFailed) {
      reply.status = kUsbSrvError;
      reply.error = static_cast<uint32_t>(u->error);
    } else if (u->state == kUrbCancelled) {
      reply.status = kUsbSrvCancelled;
      reply.error = kUsbSrvUrbCancelled;
    } else if (u->urb.status != 0 && u->type != kTypeInterrupt) {
      reply.status = kUsbSrvError;
      // usbfs gives negative errno values: -32 is sent as 32. An interrupt transfer skips this
      // branch, so an IN one reports success with the bytes it has.
      reply.error = static_cast<uint32_t>(-u->urb.status);
    } else if (is_in(u)) {
      data = u->done;
    }
    reply.length = data;
    uint8_t head[kUsbSrvReplySize];
    usb_srv_encode_reply(reply, head);
    usb_srv_send(cd->conn, head, sizeof head, u->data, data);
  }
  usb_dev_ref(-1, u->device);
  free_urb(cd, u);
}

namespace {

UsbSrvUrb* urb_tagged(UsbConnectedDevice* cd, uint32_t tag) {
  for (UsbSrvUrb* u = cd->urbs; u; u = u->next) {
    if (u->tag == tag && !ended(u)) return u;
  }
  return nullptr;
}

}  // namespace

void usb_srv_discard_tag(UsbClient* client, uint32_t tag) {
  for (UsbConnectedDevice* cd = client->devices; cd; cd = cd->next) {
    UsbSrvUrb* u = urb_tagged(cd, tag);
    if (!u) continue;
    // Set before the discard, so that the record is freed without a message. One in flight keeps
    // its state until take_reaped sees the flag.
    u->flags |= kUrbFlagQuiet;
    if (u->in_flight) {
      usbfs_discard(cd->fd, &u->urb);
    } else {
      u->state = kUrbDiscarded;
    }
    usb_srv_reap(cd);
    return;
  }
}

void usb_srv_cancel_endpoint(UsbConnectedDevice* cd, uint8_t endpoint) {
  for (UsbSrvUrb* u = cd->urbs; u; u = u->next) {
    if (u->endpoint != endpoint || ended(u)) continue;
    if (u->in_flight) usbfs_discard(cd->fd, &u->urb);
    // Unlike a discarded tag, a cancelled record does send a message, with status
    // kUsbSrvCancelled. If in flight it stays listed until its piece is reaped.
    u->state = kUrbCancelled;
  }
  usb_srv_reap(cd);
}

void usb_srv_drop_urbs(UsbConnectedDevice* cd) {
  for (UsbSrvUrb* u = cd->urbs; u; u = u->next) {
    u->flags |= kUrbFlagQuiet;
    if (u->in_flight && cd->fd >= 0) usbfs_discard(cd->fd, &u->urb);
  }
  UsbUrb* urb = nullptr;
  while (cd->fd >= 0 && usbfs_reap(cd->fd, &urb) == 0) {
    UsbSrvUrb* u = static_cast<UsbSrvUrb*>(urb->usercontext);
    // Only the flag is cleared; take_reaped is not used, as it could submit further pieces.
    if (mine(cd, u)) u->in_flight = false;
  }
  UsbSrvUrb* u = cd->urbs;
  while (u) {
    UsbSrvUrb* next = u->next;
    // While the node is open, a piece in flight keeps its record, because usbfs still refers to
    // the URB and buffer inside it.
    if (!u->in_flight || cd->fd < 0) usb_srv_complete_urb(cd, u);
    u = next;
  }
}

void usb_srv_fail_urbs(UsbConnectedDevice* cd, uint32_t status, uint32_t flag) {
  for (UsbSrvUrb* u = cd->urbs; u; u = u->next) {
    // Stored negative like a usbfs status, so that completion turns it back: 19 becomes -19 and is
    // sent as 19.
    u->urb.status = -static_cast<int>(status);
    u->flags |= flag;
    u->in_flight = false;  // the node is closed: usbfs let go of them all
  }
  while (cd->urbs) usb_srv_complete_urb(cd, cd->urbs);
}
