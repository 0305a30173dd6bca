// Start-up of the USB server and the status texts it offers a web page:
// one field of a slot's device, and the table of ports with their URBs.
#include <cstdio>
#include <cstring>

#include "core/html.h"
#include "core/product.h"
#include "usbserver/usb_srv_internal.h"

namespace {

// Starts the USB server by bringing up the USB layer and then asking the transport to listen, and
// turns slot state into text for a web page. Both text paths get a device from usb_slot_device,
// read it between usb_tree_lock(1) and usb_tree_lock(0), and give up the reference with
// usb_dev_ref(-1) after the unlock. One path writes a single field into the caller's buffer. The
// other prints table rows straight to the page and adds the URBs of a device that has an owner
// callback.
constexpr size_t kFieldMax = 128;
constexpr uint8_t kOwnerIpv4 = 3;

// The owner record of a device under the tree lock: its length, 0 none,
// -1 without owner callback.
int owner_of(UsbDevice* d, uint8_t* out) {
  if (!d->owner) return -1;
  return d->owner(d, d->disconnect_arg, out, kUsbSrvOwnerRecordSize);
}

int owner_text(UsbDevice* d, char* buf, size_t size, const char* none, const char* other) {
  uint8_t rec[kUsbSrvOwnerRecordSize] = {};
  int n = owner_of(d, rec);
  if (n < 0) return snprintf(buf, size, "%s", none);
  // A short record takes this branch as well, so a length of 0 reads as the other text and not as
  // none.
  if (n < static_cast<int>(kUsbSrvOwnerRecordSize) || rec[0] != kOwnerIpv4) return snprintf(buf, size, "%s", other);
  return snprintf(buf, size, "%03d.%03d.%03d.%03d", rec[5], rec[6], rec[7], rec[8]);
}

int field_text(UsbDevice* d, int field, char* buf, size_t size) {
  switch (field) {
    case kUsbFieldManufacturer:
      return snprintf(buf, size, "%s", d->manufacturer ? d->manufacturer : "?");
    case kUsbFieldProduct:
      return snprintf(buf, size, "%s", d->product ? d->product : "?");
    case kUsbFieldSerial:
      return snprintf(buf, size, "%s", d->serial ? d->serial : "?");
    case kUsbFieldOwner:
      return owner_text(d, buf, size, "----", "??");
    case kUsbFieldTaken:
      return snprintf(buf, size, "%s", d->owner ? "1" : "");
    case kUsbFieldProductId:
      return snprintf(buf, size, "0x%04X", d->descriptor.product);
    case kUsbFieldVendorId:
      return snprintf(buf, size, "0x%04X", d->descriptor.vendor);
    default:
      return snprintf(buf, size, "id err !!");
  }
}

// Outside text (the device's own strings) escaped for the page.
void row(void* page, const char* name, const char* value) {
  char escaped[3 * kFieldMax];
  TextBuf out(escaped, sizeof escaped);
  page_put_html(out, value ? value : "?");
  // Only value went through the escaping; name reaches the page as it is, so callers must pass
  // fixed text.
  usb_srv_web_printf(page, "<TR><TD>%s</TD><TD>%s</TD></TR>\n", name, out.c_str());
}

void urb_rows(void* page, UsbConnectedDevice* cd) {
  // append and unlink_urb change the list under this lock, and a record is unlinked before it is
  // freed, so the walk cannot step onto a freed one.
  pthread_mutex_lock(&cd->urb_lock);
  for (UsbSrvUrb* u = cd->urbs; u; u = u->next) {
    usb_srv_web_printf(page, "<TR><TD>%p</TD><TD>0x%02X</TD><TD>%u</TD><TD>%u</TD><TD>0x%08X</TD></TR>\n",
                       static_cast<void*>(u), u->endpoint, u->total, u->done, u->state);
  }
  pthread_mutex_unlock(&cd->urb_lock);
}

void port_rows(void* page, int slot, UsbDevice* d) {
  usb_srv_web_printf(page, "<TR><TH COLSPAN=\"5\">USB Port %d</TH></TR>\n", slot + 1);
  row(page, "Manufacturer", d->manufacturer);
  row(page, "Product", d->product);
  row(page, "Serial number", d->serial);
  char owner[kFieldMax];
  owner_text(d, owner, sizeof owner, "unused", " ??? ");
  row(page, "Owner", owner);
  // The owner callback is the sign that disconnect_arg points to a UsbConnectedDevice. urb_lock is
  // taken here inside the tree lock, so code holding urb_lock must not wait for the tree lock.
  if (d->owner) urb_rows(page, static_cast<UsbConnectedDevice*>(d->disconnect_arg));
  usb_srv_web_printf(page, "<TR><TD COLSPAN=\"5\" BGCOLOR=\"#C0C0C0\"></TD></TR>\n");
}

}  // namespace

int usb_srv_init() {
  // A failure here returns before the transport is asked to listen. With the empty transport
  // listen gives 0, which counts as a successful start.
  if (usb_init(usb_port_map_for(product_params.hw_project, product_params.hw_major)) < 0) return -1;
  return usb_srv_ops().listen(usb_srv_connection, kUsbSrvPort);
}

int usb_srv_port_info(int slot, int field, char* buf, size_t size) {
  if (slot < 0 || slot >= kUsbSlots || size == 0) return -1;
  UsbDevice* d = usb_slot_device(slot);
  if (!d) return -1;
  usb_tree_lock(1);
  int n = field_text(d, field, buf, size);
  usb_tree_lock(0);
  usb_dev_ref(-1, d);
  // snprintf returns the length of the uncut text. With size 8 and a 20-character name n is 20,
  // and the caller gets 7, the characters really in buf.
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

void usb_srv_html_ports(void* page) {
  usb_srv_web_printf(page, "<TABLE BORDER=\"0\" WIDTH=\"100%%\" CELLPADDING=\"2\">\n");
  for (int slot = 0; slot < kUsbSlots; ++slot) {
    UsbDevice* d = usb_slot_device(slot);
    if (!d) continue;
    usb_tree_lock(1);
    port_rows(page, slot, d);
    usb_tree_lock(0);
    usb_dev_ref(-1, d);
  }
  usb_srv_web_printf(page, "</TABLE>\n");
}

void usb_srv_device_filter_set(int device_class, int subclass, int on) {
  usb_device_filter_set(device_class, subclass, on ? kUsbFilterExclude : 1);
}
