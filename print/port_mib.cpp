// SNMP and PML requests to a printer over a port channel. Every read and
// write has a time limit, every field read from the reply is checked against
// the bytes actually received, and repeated rounds are bounded.
#include "print/port_mib.h"

#include <cstdlib>

#include "print/peripheral.h"
#include "print/port.h"
#include "print/port_config.h"
#include "print/ports/port_stack.h"

namespace {

// Encodes and decodes OIDs and values for both protocols, and is null until port_mib_set_codec
// installs it. PeripheralIO::snmp_exchange and pml_request test it on entry and answer
// kSnmpNoSuchName without it; the helpers they call use it unchecked, so a new way into those
// helpers needs the same test.
const MibCodec* codec;
Semaphore query_lock;  // one management-channel request in flight
// One counter shared by the SNMP requests of all ports; PML requests carry no id.
uint8_t request_id;

// Keeps ids in 0..127, which fit the one content byte of ber_put_small_integer. An id of 128 would
// be read back by ber_get_integer as -128 and match no request.
constexpr uint8_t kRequestIdMask = 0x7F;
constexpr uint8_t kBerInteger = 0x02;
constexpr uint8_t kBerSequence = 0x30;
constexpr uint8_t kBerLongLength = 0x80;
// Also the size of the smallest acceptable reply: 2 bytes of tag and length and three integers of
// 3 bytes each. The first read therefore does not wait for bytes beyond the end of a short reply.
constexpr int kPduHeadBytes = 11;  // read before the PDU length is known

// PML request codes; a reply carries the code with kPmlReply added.
constexpr uint8_t kPmlGet = 0;
constexpr uint8_t kPmlGetNext = 1;
constexpr uint8_t kPmlSet = 4;
// A GETNEXT request 0x01, for example, is answered with 0x81; any other code in the reply is
// treated as an error.
constexpr uint8_t kPmlReply = 0x80;
constexpr int kPmlReplyHead = 4;  // code, status, OID length (2 bytes)
constexpr uint8_t kPmlOk = 0x00;
constexpr uint8_t kPmlStatusError = 0x80;  // statuses below this are success
constexpr uint8_t kPmlNoSuchObject = 0x83;
constexpr uint8_t kPmlTryNext = 0x84;
constexpr uint8_t kPmlBadType = 0x85;
constexpr uint8_t kPmlEndOfMib = 0x86;
constexpr uint8_t kPmlBadType2 = 0x88;
// The upper six bits of a type byte are the type; the lower two are the top bits of a ten-bit
// length, whose rest is in the next byte.
constexpr uint8_t kPmlTypeMask = 0xFC;
constexpr uint8_t kPmlErrorCode = 0x18;
constexpr uint8_t kPmlNoType = 0;
// Types a SET value is offered in, in order, until the printer takes one.
constexpr uint8_t kPmlSetTypes[] = {0x08, 0x10, 0x20, 0x14, 0x04, 0x0C};

// Lengths below 128 take one byte, larger ones the three-byte form even where two would do: 200
// becomes 82 00 C8. Gives the bytes written, or -1 when they do not fit in room or the length
// needs more than 16 bits.
int ber_put_length(uint8_t* out, int room, int length) {
  if (length < kBerLongLength) {
    if (room < 1) return -1;
    out[0] = static_cast<uint8_t>(length);
    return 1;
  }
  if (room < 3 || length > 0xFFFF) return -1;
  out[0] = kBerLongLength | 2;
  out[1] = static_cast<uint8_t>(length >> 8);
  out[2] = static_cast<uint8_t>(length);
  return 3;
}

// A tag and length at in; the header size, or -1 when the header or its
// content runs past the available bytes.
int ber_get_header(const uint8_t* in, int available, uint8_t* tag, int* length) {
  if (available < 2) return -1;
  *tag = in[0];
  int n = in[1];
  int head = 2;
  // In the long form the low bits count the length bytes that follow: 82 01 2C gives 300 with a
  // header of 4. A count of 0, the indefinite form, and counts above 2 are refused.
  if (n & kBerLongLength) {
    int bytes = n & ~kBerLongLength;
    if (bytes < 1 || bytes > 2 || available < 2 + bytes) return -1;
    n = 0;
    for (int i = 0; i < bytes; ++i) n = (n << 8) | in[2 + i];
    head += bytes;
  }
  *length = n;
  // The content length is not compared with available here, because snmp_read_reply calls this
  // with just the first bytes in hand. Each caller must check head + length against its own limit.
  return head;
}

int ber_get_integer(const uint8_t* in, int available, int* value) {
  uint8_t tag;
  int length;
  int head = ber_get_header(in, available, &tag, &length);
  if (head < 0 || tag != kBerInteger || length < 1 || length > 4 || head + length > available) return -1;
  // The first byte carries the sign and the rest are shifted in below it: FF 38 starts as -1 and
  // becomes -200. The shift is done unsigned because shifting a negative int is not portable.
  int v = static_cast<int8_t>(in[head]);
  for (int i = 1; i < length; ++i) v = static_cast<int>(static_cast<unsigned>(v) << 8 | in[head + i]);
  *value = v;
  return head + length;
}

// The value must be below 128, as the single byte would otherwise be read as negative. Writes 3
// bytes without a room check.
int ber_put_small_integer(uint8_t* out, uint8_t value) {
  out[0] = kBerInteger;
  out[1] = 1;
  out[2] = value;
  return 3;
}

// Fill buf up to want bytes with reads of at most kMibWaitTicks each.
int read_fill(PeripheralIO* device, int handle, uint8_t* buf, int have, int want) {
  while (have < want) {
    // The time limit holds for each read, so a reply arriving in pieces may take longer in total.
    // A read that gives nothing ends the whole fill with -1.
    int n = device->read(handle, buf + have, want - have, kMibWaitTicks);
    if (n <= 0) return -1;
    have += n;
  }
  return have;
}

int write_view(PeripheralIO* device, int handle, uint8_t* data, int length) {
  IoBuffer view = IoBuffer::view(data, length);
  return device->write(handle, &view, kMibWaitTicks);
}

// The request PDU; its length, or -1 when it does not fit.
int snmp_build(uint8_t* out, uint8_t type, uint8_t id, const SnmpOid* oid, const SnmpValue* value) {
  // Lengths stand before their contents, so the PDU is built from the inside out: binding, then
  // body, then the outer header. The body opens with the id and two zeros in the places where a
  // reply has its error status and index. With a 14-byte binding the body is 9 + 2 + 14 = 25 bytes
  // and the PDU 27.
  uint8_t body[kMibBufferSize];
  int n = ber_put_small_integer(body, id);
  n += ber_put_small_integer(body + n, 0);
  n += ber_put_small_integer(body + n, 0);
  uint8_t binding[kMibBufferSize];
  // Just a SET sends the caller's value; for the other types value is purely an output, and its
  // content must not go into the request.
  int b = codec->ber_encode_varbind(binding, sizeof binding, oid, type == kPduSet ? value : nullptr);
  if (b < 0) return -1;
  body[n++] = kBerSequence;
  int l = ber_put_length(body + n, static_cast<int>(sizeof body) - n, b);
  if (l < 0 || n + l + b > static_cast<int>(sizeof body)) return -1;
  n += l;
  for (int i = 0; i < b; ++i) body[n + i] = binding[i];
  n += b;
  out[0] = type;
  l = ber_put_length(out + 1, kMibBufferSize - 1, n);
  // Checked before the copy, since out has room for kMibBufferSize bytes and the header comes on
  // top of a body that may fill its own buffer.
  if (l < 0 || 1 + l + n > kMibBufferSize) return -1;
  for (int i = 0; i < n; ++i) out[1 + l + i] = body[i];
  return 1 + l + n;
}

// The bindings point into the buffer given to snmp_read_reply, so they must be decoded before that
// buffer is read into again or freed.
struct SnmpReply {
  int id;
  int status;
  const uint8_t* bindings;
  int binding_bytes;
};

// Read one reply PDU into buf and split it; 0 when none came or it is
// malformed.
int snmp_read_reply(PeripheralIO* device, int handle, uint8_t* buf, SnmpReply* reply) {
  int have = read_fill(device, handle, buf, 0, kPduHeadBytes);
  if (have < 0) return 0;
  uint8_t tag;
  int length;
  int head = ber_get_header(buf, have, &tag, &length);
  // The size is checked before the rest is read, as it comes from the printer and buf holds
  // kMibBufferSize bytes.
  if (head < 0 || tag != kPduResponse || head + length > kMibBufferSize) return 0;
  int total = head + length;
  if (total > have && read_fill(device, handle, buf, have, total) < 0) return 0;
  int at = head;
  int error_index;
  // Each integer is limited to the bytes left of the PDU, so at cannot pass total.
  int used = ber_get_integer(buf + at, total - at, &reply->id);
  if (used < 0) return 0;
  at += used;
  if ((used = ber_get_integer(buf + at, total - at, &reply->status)) < 0) return 0;
  at += used;
  // The error index is read merely to step over it to the bindings.
  if ((used = ber_get_integer(buf + at, total - at, &error_index)) < 0) return 0;
  at += used;
  reply->bindings = buf + at;
  reply->binding_bytes = total - at;
  return 1;
}

}  // namespace

void port_mib_set_codec(const MibCodec* installed) { codec = installed; }
const MibCodec* port_mib_codec() { return codec; }

// Works on a channel the caller has opened. The value is input for a SET and output for a good
// reply, and the oid is handed to the decoder for GETNEXT alone. A missing codec, lack of memory,
// a timeout or a malformed reply all give kSnmpNoSuchName; an error status from the printer is
// passed on as it is.
int PeripheralIO::snmp_exchange(int handle, uint8_t pdu_type, SnmpOid* oid, SnmpValue* value) {
  if (!codec) return kSnmpNoSuchName;
  auto* request = static_cast<uint8_t*>(malloc(kMibBufferSize));
  auto* reply_buf = static_cast<uint8_t*>(malloc(kMibBufferSize));
  int result = kSnmpNoSuchName;
  request_id = (request_id + 1) & kRequestIdMask;
  int n = request && reply_buf ? snmp_build(request, pdu_type, request_id, oid, value) : -1;
  if (n > 0 && write_view(this, handle, request, n)) {
    SnmpReply reply;
    for (int round = 0; round < kMibMaxRounds; ++round) {
      if (!snmp_read_reply(this, handle, reply_buf, &reply)) break;
      // A reply to a request that had timed out may still be waiting in the channel. While 9 is
      // awaited, a reply 8 is dropped and the next one read without sending again; a reply 10 ends
      // the exchange.
      if (reply.id < request_id) continue;  // an old reply
      if (reply.id > request_id) break;
      if (reply.status != kSnmpNoError) {
        result = reply.status;
      } else if (codec->ber_decode_varbinds(reply.bindings, reply.binding_bytes,
                                            pdu_type == kPduGetNext ? oid : nullptr, value)) {
        result = kSnmpNoError;
      }
      break;
    }
  }
  // Either pointer may be null here when its allocation failed, which free accepts.
  free(request);
  free(reply_buf);
  return result;
}

namespace {

// One open management channel with its request and reply buffers.
struct PmlChannel {
  PeripheralIO* device;
  int handle;
  uint8_t* request;
  uint8_t* reply;
  // Kept after the send because pml_getnext looks back into the request to compare the OID asked
  // for with the one returned.
  int request_length;
};

// On success the caller holds query_lock, the open handle and the buffers until pml_close. On
// failure all that was taken is given back here, so pml_close must not follow.
int pml_open(PeripheralIO* device, PmlChannel* ch) {
  if (!query_lock.acquire(kMibWaitTicks)) return 0;
  ch->device = device;
  // One block holds both buffers, the reply in its second half, so freeing request frees both.
  ch->request = static_cast<uint8_t*>(malloc(2 * kMibBufferSize));
  ch->reply = ch->request ? ch->request + kMibBufferSize : nullptr;
  ch->handle = ch->request ? device->open(kOpenRead | kOpenWrite, kServiceMib) : -1;
  if (ch->handle > 0) return 1;
  free(ch->request);
  query_lock.signal();
  return 0;
}

void pml_close(PmlChannel* ch) {
  // The channel is closed before the lock is released, so the next task does not open the
  // management service while this one still has it.
  ch->device->close(ch->handle);
  free(ch->request);
  query_lock.signal();
}

constexpr int kPmlNoForm = -2;  // the value cannot be written in the type

// Send one request and read the reply; the reply length (at least the
// code and status bytes), kPmlNoForm, or -1.
int pml_round(PmlChannel* ch, uint8_t code, const SnmpOid* oid, const SnmpValue* value, uint8_t type) {
  ch->request[0] = code;
  int n = codec->pml_encode_request(ch->request + 1, kMibBufferSize - 1, oid, value, type);
  if (n < 0) return -1;
  // A 0 from the encoder is kept apart from a failure, so that pml_set can go on to the next type
  // without anything having been sent.
  if (n == 0) return kPmlNoForm;
  ch->request_length = n + 1;
  if (!write_view(ch->device, ch->handle, ch->request, ch->request_length)) return -1;
  int got = ch->device->read(ch->handle, ch->reply, kMibBufferSize, kMibWaitTicks);
  // Callers read the code and status bytes without a further length check, which this minimum of 2
  // allows.
  return got >= 2 ? got : -1;
}

// Where the value starts in a reply, or -1 when the OID runs past it.
int pml_value_at(const uint8_t* reply, int length) {
  if (length < kPmlReplyHead) return -1;
  // The OID length's low byte is enough for the OIDs handled here: a length of 6 puts the value at
  // offset 10. An offset equal to the length is allowed and means that the reply has no value
  // bytes.
  int at = kPmlReplyHead + reply[3];
  return at <= length ? at : -1;
}

int pml_get(PmlChannel* ch, SnmpOid* oid, SnmpValue* value) {
  int r = pml_round(ch, kPmlGet, oid, nullptr, kPmlNoType);
  if (r < 0) return kSnmpNoSuchName;
  const uint8_t* reply = ch->reply;
  if (reply[0] != (kPmlGet | kPmlReply)) return kSnmpGenErr;
  if (reply[1] == kPmlNoSuchObject) return kSnmpNoSuchName;
  // Stricter than pml_set: a GET takes status 0 alone, not the other statuses below
  // kPmlStatusError.
  if (reply[1] != kPmlOk) return kSnmpGenErr;
  int at = pml_value_at(reply, r);
  if (at < 0 || !codec->pml_decode_value(reply + at, r - at, value)) return kSnmpGenErr;
  return kSnmpNoError;
}

int pml_getnext(PmlChannel* ch, SnmpOid* oid, SnmpValue* value) {
  // A round is repeated just for kPmlTryNext, each time with a raised OID; the limit stops a
  // printer that would answer so without end.
  for (int round = 0; round < kMibMaxRounds; ++round) {
    int r = pml_round(ch, kPmlGetNext, oid, nullptr, kPmlNoType);
    if (r < 0) return kSnmpNoSuchName;
    const uint8_t* reply = ch->reply;
    if (reply[0] != (kPmlGetNext | kPmlReply)) return kSnmpGenErr;
    uint8_t status = reply[1];
    if (status == kPmlEndOfMib) return kSnmpNoSuchName;
    if (status == kPmlTryNext) {
      // The printer has nothing to give at this OID but the walk is not over, so the last
      // component is raised and the request sent again. When it cannot be raised the walk ends.
      if (!codec->oid_raise_last(oid)) return kSnmpNoSuchName;
      continue;
    }
    if (status != kPmlOk) return kSnmpGenErr;
    // More than the four head bytes are needed because the first OID byte, reply[4], is read next.
    // Bits set in the low part of reply[2] would mean an OID of 256 bytes or more, which is
    // refused.
    if (r <= kPmlReplyHead || (reply[2] & 0x3)) return kSnmpGenErr;
    // The OID starts at byte 3 of the request but at byte 4 of the reply, which has a status byte
    // as well. Asked for an OID starting with 1, a reply starting with 2 ends the walk. A request
    // without OID bytes counts as 0.
    uint8_t asked_first = ch->request_length > 3 ? ch->request[3] : 0;
    if (asked_first < reply[4]) return kSnmpNoSuchName;  // walked out of the subtree
    int at = pml_value_at(reply, r);
    // The type and length bytes go to the codec together with the OID. The caller's oid becomes
    // the one found, ready for the next step of the walk.
    if (at < 0 || !codec->pml_oid_to_ber(reply + 2, at - 2, oid)) return kSnmpGenErr;
    if (!codec->pml_decode_value(reply + at, r - at, value)) return kSnmpGenErr;
    return kSnmpNoError;
  }
  return kSnmpNoSuchName;
}

int pml_set(PmlChannel* ch, SnmpOid* oid, SnmpValue* value) {
  // The printer's type for the object is not known beforehand, so the types are tried in turn.
  // Both a value that has no form in a type and a printer that refuses the type lead to the next
  // one; any other failure ends the SET.
  for (uint8_t type : kPmlSetTypes) {
    int r = pml_round(ch, kPmlSet, oid, value, type);
    if (r == kPmlNoForm) continue;
    if (r < 0) return kSnmpNoSuchName;
    const uint8_t* reply = ch->reply;
    if (reply[0] != (kPmlSet | kPmlReply)) return kSnmpGenErr;
    uint8_t status = reply[1];
    if (status == kPmlBadType || status == kPmlBadType2) continue;
    if (status == kPmlNoSuchObject) return kSnmpNoSuchName;
    if (status >= kPmlStatusError) return kSnmpGenErr;
    int at = pml_value_at(reply, r);
    if (at < 0) return kSnmpGenErr;
    // Some replies put an error-code item ahead of the value; it is skipped by its 2-byte header
    // and ten-bit length. Bytes 18 02 move on by 4, and 19 04 by 2 + 260.
    if (at + 2 <= r && (reply[at] & kPmlTypeMask) == kPmlErrorCode) {
      at += 2 + ((reply[at] & 0x3) << 8 | reply[at + 1]);
    }
    // A reply that ends here has no value to decode; the SET still succeeds and the caller's value
    // stays as it was.
    if (at < r && !codec->pml_decode_value(reply + at, r - at, value)) return kSnmpGenErr;
    return kSnmpNoError;
  }
  return kSnmpNoSuchName;
}

using PmlOperation = int (*)(PmlChannel*, SnmpOid*, SnmpValue*);

// PML goes over the IEEE 1284.4 management channel of HP printers only.
bool speaks_pml(const PeripheralIO* device) { return device->kind == kKindDot4 && device->maker == kMakerHp; }

// Opens and closes the channel around the operation, so the operations can return from any point
// without releasing the lock or the buffers themselves.
int pml_request(PeripheralIO* device, PmlOperation operation, SnmpOid* oid, SnmpValue* value) {
  if (!codec || !speaks_pml(device)) return kSnmpNoSuchName;
  PmlChannel ch;
  if (!pml_open(device, &ch)) return kSnmpNoSuchName;
  int result = operation(&ch, oid, value);
  pml_close(&ch);
  return result;
}

PeripheralIO* mib_device(int port) { return port >= 0 && port < kPortCount ? port_top[port] : nullptr; }

}  // namespace

// The order of the tests decides who answers: a device with SNMP of its own comes first, even for
// an EPSON printer. Next come the EPSON emulation, then the control item of devices other than
// IEEE 1284.4, and last PML, which pml_request limits to HP printers.
int port_mib_get(SnmpOid* oid, SnmpValue* value, int port) {
  PeripheralIO* device = mib_device(port);
  if (!device) return kSnmpNoSuchName;
  if (device->has_snmp()) return device->snmp_get(oid, value);
  if (device->maker == kMakerEpson) return print_hooks.printer_mib_emulate(oid, value, port);
  if (device->kind != kKindDot4) {
    MibQuery query{oid, value};
    // The query lies on this stack and is passed by address, so it is good for the length of the
    // call. A negative answer means the device has none; others are returned as the SNMP status.
    int r = device->control(port_handle[port], kCtlMibQuery, reinterpret_cast<intptr_t>(&query));
    return r < 0 ? kSnmpNoSuchName : r;
  }
  return pml_request(device, pml_get, oid, value);
}

int port_mib_getnext(SnmpOid* oid, SnmpValue* value, int port) {
  PeripheralIO* device = mib_device(port);
  if (!device) return kSnmpNoSuchName;
  if (device->has_snmp()) return device->snmp_getnext(oid, value);
  // There is no emulation or control item for GETNEXT: without SNMP on the device, anything but an
  // HP printer on IEEE 1284.4 gets kSnmpNoSuchName here.
  return pml_request(device, pml_getnext, oid, value);
}

int port_mib_set(SnmpOid* oid, SnmpValue* value, int port) {
  PeripheralIO* device = mib_device(port);
  if (!device) return kSnmpNoSuchName;
  if (device->has_snmp()) return device->snmp_set(oid, value);
  return pml_request(device, pml_set, oid, value);
}

// Tells of the device alone: the three calls above still prefer has_snmp where the device has it,
// and an absent codec does not change this answer.
bool port_mib_uses_pml(int port) {
  PeripheralIO* device = mib_device(port);
  return device && speaks_pml(device);
}
