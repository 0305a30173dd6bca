// Encoding and decoding of the USB server's requests and replies.
#include "usbserver/usb_srv_wire.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

// Translates between raw bytes and the structs of the server's messages, reading and writing
// multi-byte numbers as big-endian. The parsers test the length before reading and return false on
// a mismatch; the encoders rely on the caller for an output array of the full fixed size. A filter
// block is first parsed into entries, and usb_srv_filter_accepts then matches a slot and its key
// against them.
constexpr size_t kFilterHead = 4;  // form (3 bytes) and count
// An entry is the slot followed by the key: 1 + 11 bytes in this form, 2 + 20 in the longer one.
constexpr size_t kDesEntry = 12;
constexpr size_t kShaEntry = 22;
constexpr size_t kDesKey = 11;
constexpr size_t kDesKeyOffset = 2;  // where the 11 bytes start in the hook's key
constexpr uint8_t kOwnerIpv4 = 3;
constexpr uint8_t kOwnerIpv4Length = 4;

void read_entry(const uint8_t* p, bool sha1, UsbSrvFilter::Entry* e) {
  // The short form fills 11 of the 20 key bytes; the rest stay zero.
  memset(e->key, 0, sizeof e->key);
  if (sha1) {
    e->slot = get_be16(p);
    memcpy(e->key, p + 2, kUsbSrvKeyMax);
  } else {
    e->slot = p[0];
    memcpy(e->key, p + 1, kDesKey);
  }
}

}  // namespace

bool usb_srv_parse_header(const uint8_t* raw, size_t length, UsbSrvHeader* out) {
  if (length < kUsbSrvHeaderSize) return false;
  *out = UsbSrvHeader{get_be32(raw), get_be32(raw + 4), get_be32(raw + 8),
                      get_be32(raw + 12)};
  return true;
}

void usb_srv_encode_reply(const UsbSrvReply& r, uint8_t out[kUsbSrvReplySize]) {
  const uint32_t words[] = {r.handle, r.code, r.tag, r.length, r.status, r.error};
  for (size_t i = 0; i < 6; ++i) put_be32(out + 4 * i, words[i]);
}

bool usb_srv_parse_transfer(const uint8_t* raw, size_t length, UsbSrvTransfer* out) {
  // Only the size of the raw block is checked; the two lengths inside it are limited by
  // usb_srv_transfer.
  if (length < kUsbSrvTransferSize) return false;
  *out = UsbSrvTransfer{raw[0], raw[1], raw[2], raw[3], get_be32(raw + 4), get_be32(raw + 8)};
  return true;
}

bool usb_srv_parse_setup(const uint8_t* raw, size_t length, UsbSrvSetup* out) {
  if (length < kUsbSrvSetupSize) return false;
  *out = UsbSrvSetup{raw[0], raw[1], get_be16(raw + 2), get_be16(raw + 4),
                     get_be16(raw + 6)};
  return true;
}

bool usb_srv_parse_filter(const uint8_t* raw, size_t length, UsbSrvFilter* out) {
  if (length < kFilterHead || raw[0] != 'Q' || raw[1] != 'V') return false;
  if (raw[2] != 'N' && raw[2] != 'n') return false;
  // The case of the third letter picks the form: n has 20-byte keys, N has 11-byte ones.
  out->sha1 = raw[2] == 'n';
  out->count = raw[3];
  size_t entry = out->sha1 ? kShaEntry : kDesEntry;
  // Keeps the loop below inside the fixed entries array.
  if (out->count > kUsbSrvFilterEntries) return false;
  // The match must be exact: two short entries need 4 + 24 = 28 bytes, eight long ones 4 + 176 =
  // 180, which is kUsbSrvFilterMax.
  if (length != kFilterHead + static_cast<size_t>(out->count) * entry) return false;
  for (int i = 0; i < out->count; ++i) read_entry(raw + kFilterHead + i * entry, out->sha1, &out->entries[i]);
  return true;
}

bool usb_srv_filter_accepts(const UsbSrvFilter& filter, int slot, const uint8_t* key) {
  if (!key) return false;
  // The short form compares bytes 2 to 12 of the key, so key must hold at least 13 bytes there and
  // 20 in the long form.
  const uint8_t* compared = filter.sha1 ? key : key + kDesKeyOffset;
  size_t size = filter.sha1 ? kUsbSrvKeyMax : kDesKey;
  for (int i = 0; i < filter.count; ++i) {
    const UsbSrvFilter::Entry& e = filter.entries[i];
    if (e.slot == slot && memcmp(e.key, compared, size) == 0) return true;
  }
  return false;
}

void usb_srv_encode_list_entry(const UsbDeviceDescriptor& d, uint8_t devnum, uint8_t bus_index,
                               uint8_t out[kUsbSrvListEntrySize]) {
  out[0] = devnum;
  out[1] = bus_index;
  // The descriptor takes the 18 bytes after the two address bytes. answer_descriptor depends on
  // this, sending entry + 2 as a bare device descriptor.
  uint8_t* p = out + 2;
  p[0] = d.length;
  p[1] = d.type;
  put_be16(p + 2, d.bcd_usb);
  p[4] = d.device_class;
  p[5] = d.subclass;
  p[6] = d.protocol;
  p[7] = d.max_packet;
  put_be16(p + 8, d.vendor);
  put_be16(p + 10, d.product);
  put_be16(p + 12, d.bcd_device);
  p[14] = d.manufacturer_index;
  p[15] = d.product_index;
  p[16] = d.serial_index;
  p[17] = d.config_count;
}

void usb_srv_encode_owner(const uint8_t address[4], uint8_t out[kUsbSrvOwnerRecordSize]) {
  out[0] = kOwnerIpv4;
  out[1] = kOwnerIpv4Length;
  // These three bytes put the address at offset 5, where owner_text reads it, and bring the record
  // to 9 bytes.
  out[2] = out[3] = out[4] = 0;
  memcpy(out + 5, address, 4);
}
