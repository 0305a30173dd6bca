// Binary and tagged binary communications protocols: switching a port in
// and out of them, encoding print data, decoding the back channel.
#include "print/filters.h"

#include <cstring>
#include <new>

#include "core/kernel.h"
#include "print/lp.h"

namespace {

// Switches a printer port into and out of a binary protocol and translates the bytes both ways.
// filters_on reads the session's flags, sends the matching start text and hangs a BcpDecoder on
// the device; the decoder then replaces each received view with its decoded bytes. tbcp_encode
// does the quoting for the outgoing data. The decoding state lives in a table by port rather than
// in the decoder, so it outlasts both views and sessions.
constexpr char kBcp1Setup[] =
    "%!PS-Adobe-3.0 ExitServer\r%%Title: (Set up Binary Protocol - Level 1)\r%%EndComments\r"
    "%%BeginExitServer: 0\rserverdict begin 0 exitserver\r%%EndExitServer\rstatusdict begin\r"
    "/setsoftwareiomode known {100 setsoftwareiomode}\rend\r%EOF\r";
constexpr char kBcp1End[] =
    "%!PS-Adobe-3.0 ExitServer\r%%Title: (Return to Standard Protocol - Level 1)\r%%EndComments\r"
    "%%BeginExitServer: 0\rserverdict begin 0 exitserver\r%%EndExitServer\rstatusdict begin\r"
    "/setsoftwareiomode known {0 setsoftwareiomode}\rend\r%EOF\r";
constexpr char kBcp2Setup[] =
    "%!PS-Adobe-3.0\r%%Title: (Set up Binary Protocol - Level 2)\r%%EndComments\rcurrentsysparams\r"
    "/CurInputDevice 2 copy known {\rget % (%Device%)\r<</Protocol /Binary>> setdevparams\r}{\r"
    "pop pop\r} ifelse\r%EOF\r";
constexpr char kBcp2End[] =
    "%!PS-Adobe-3.0\r%%Title: (Set up Standard Protocol - Level 2)\r%%EndComments\rcurrentsysparams\r"
    "/CurInputDevice 2 copy known {\rget % (%Device%)\r<</Protocol /Normal /Interpreter /PostScript>> "
    "setdevparams\r}{\rpop pop\r} ifelse\r%EOF\r";
constexpr char kUel[] = "\033%-12345X";
constexpr char kTbcpStart[] = "\033%-12345X\001M";
// sizeof counts the closing zero: 10 - 1 = 9 bytes, from ESC to X.
constexpr size_t kUelLength = sizeof kUel - 1;

constexpr uint8_t kQuote = 0x01;
constexpr uint8_t kQuoteBit = 0x40;
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kEndOfJob = 0x04;
constexpr uint8_t kTbcpMode = 'M';
constexpr int32_t kRoomLeft = 16;  // the output grows when less is left

enum Mode { kPlain = 0, kAfterUel = 1, kTagged = 2 };

struct DecoderState {
  int mode;
  uint8_t quote;
  size_t uel;  // UEL bytes matched so far
};
// A UEL or a quoted pair may be split between two views; what was seen of it waits here for the
// next one.
DecoderState state[kPortCount];
BcpDecoder* installed[kPortCount];

// 0x1C is quoted whatever the flags; the other control bytes need kLpTbcp, so with kLpBcp1 alone a
// 0x04 passes unchanged.
bool quoted(uint8_t b, uint32_t flags) {
  if (b == 0x1C) return true;
  if (!(flags & kLpTbcp)) return false;
  switch (b) {
    case 0x01: case 0x03: case 0x04: case 0x05: case 0x11: case 0x13: case 0x14: case 0x1B: return true;
    default: return false;
  }
}

// The text a session's protocol starts or ends with; null without one.
const char* protocol_text(uint32_t flags, bool on) {
  // The order decides when several flags are set: level 1 before level 2, and both before tagged.
  if (flags & kLpBcp1) return on ? kBcp1Setup : kBcp1End;
  if (flags & kLpBcp2) return on ? kBcp2Setup : kBcp2End;
  if (flags & kLpTbcp) return on ? kTbcpStart : kUel;
  return nullptr;
}

void write_text(PeripheralIO* device, int handle, const char* text) {
  IoBuffer view = IoBuffer::view(text, static_cast<int32_t>(strlen(text)));
  device->write(handle, &view, 0);
}

// A growing output block.
class Output {
public:
  int start(int32_t n) { return buf_.alloc(n); }
  int put(uint8_t b) {
    // Twice the input is not always enough: a single byte that breaks a match of 8 held UEL bytes
    // puts out 9.
    if (buf_.capacity - buf_.length < kRoomLeft && !grow()) return 0;
    buf_.cursor[buf_.length++] = b;
    return 1;
  }
  IoBuffer& buffer() { return buf_; }

private:
  int grow() {
    IoBuffer bigger;
    if (!bigger.alloc(buf_.capacity * 2)) return 0;
    memcpy(bigger.cursor, buf_.cursor, static_cast<size_t>(buf_.length));
    bigger.length = buf_.length;
    buf_.release();
    buf_ = bigger;
    return 1;
  }
  IoBuffer buf_;
};

// One received byte through the port's decoder state; 0 when out of memory.
int decode_byte(int port, uint8_t c, Output* out) {
  DecoderState& st = state[port];
  if (c == kEsc) {
    st.uel = 1;
    return 1;
  }
  if (st.uel > 0) {
    if (c == static_cast<uint8_t>(kUel[st.uel])) {
      if (++st.uel == kUelLength) {
        st.uel = 0;
        st.mode = kAfterUel;
      }
      return 1;
    }
    // The held bytes were data after all: ESC, %, A breaks the match at A and puts out all three.
    for (size_t i = 0; i < st.uel; ++i)
      if (!out->put(static_cast<uint8_t>(kUel[i]))) return 0;
    st.uel = 0;
    return out->put(c);
  }
  if (c == kQuote) {
    st.quote = 1;
    return 1;
  }
  // This tests the raw byte. A 0x04 meant as data arrives as 0x01 0x44, so it passes by here and
  // is unquoted at the end.
  if (c == kEndOfJob) {
    int owner = lp_session_owner(port);
    if (owner >= 0) task_post(owner, EV_PRINTER_EOJ);
    return 1;
  }
  if (st.mode == kAfterUel) {
    // The printer's answer is 0x01 then M, and the 0x01 has already set quote. Unquoting M (0x4D)
    // would put a stray 0x0D into the data, so the mode is checked first.
    if (c == kTbcpMode) {
      st.quote = 0;
      st.mode = kTagged;
      return 1;
    }
    st.mode = kPlain;
    // No mode answer followed the UEL, so the quote byte held back earlier goes out again with its
    // successor, both unchanged.
    if (st.quote) {
      st.quote = 0;
      return out->put(kQuote) && out->put(c);
    }
    return out->put(c);
  }
  uint8_t b = st.quote ? static_cast<uint8_t>(c & ~kQuoteBit) : c;
  st.quote = 0;
  return out->put(b);
}

}  // namespace

int tbcp_encode(IoBuffer* out, const uint8_t* data, int32_t length, uint32_t flags) {
  *out = IoBuffer{};
  // At worst each byte becomes two. With kLpTbcp, 0x41 0x04 becomes 0x41 0x01 0x44, and length
  // ends as 3.
  if (length < 0 || !out->alloc(length * 2)) return 0;
  uint8_t* w = out->cursor;
  for (int32_t i = 0; i < length; ++i) {
    uint8_t b = data[i];
    if (quoted(b, flags)) {
      *w++ = kQuote;
      *w++ = static_cast<uint8_t>(b | kQuoteBit);
    } else {
      *w++ = b;
    }
  }
  out->length = static_cast<int32_t>(w - out->cursor);
  return 1;
}

BcpDecoder::BcpDecoder(int port_index, PeripheralIO* owner_device) : port(port_index), device(owner_device) {}

BcpDecoder::~BcpDecoder() {
  // A decoder on another device may have taken over this port's entry since; that one must stay.
  if (installed[port] == this) installed[port] = nullptr;
}

void BcpDecoder::input(IoBuffer* view) {
  if (view->length <= 0) return;
  Output out;
  if (!out.start(view->length * 2)) return;
  for (int32_t i = 0; i < view->length; ++i) {
    if (!decode_byte(port, view->cursor[i], &out)) {
      out.buffer().release();  // passed on undecoded
      return;
    }
  }
  // The view's old block is given back before the view is overwritten with the output, which may
  // be empty if all bytes were protocol.
  view->release();
  *view = out.buffer();
}

int bcp_decoder_mode(int port) { return port >= 0 && port < kPortCount ? state[port].mode : kPlain; }

void bcp_decoder_reset() {
  for (DecoderState& st : state) st = DecoderState{};
}

void PeripheralIO::filters_on(int handle, int port_index) {
  if (port_index < 0 || port_index >= kPortCount) return;
  uint32_t flags = lp_session_flags(port_index);
  const char* text = protocol_text(flags, true);
  if (!text) return;
  // The tagged start text contains a UEL, so the decoder expects the printer's M next. With a BCP
  // flag set as well, protocol_text picks another text and the mode stays as it was.
  if ((flags & kLpTbcp) && !(flags & (kLpBcp1 | kLpBcp2))) state[port_index].mode = kAfterUel;
  write_text(this, handle, text);
  BcpDecoder* current = installed[port_index];
  // The decoder from an earlier session on this device is still listening; a second one would
  // unquote the data twice.
  if (current && current->device == this) return;
  auto* decoder = new (std::nothrow) BcpDecoder(port_index, this);
  if (!decoder) return;
  if (!add_listener(decoder)) {
    delete decoder;
    return;
  }
  installed[port_index] = decoder;
}

void PeripheralIO::filters_off(int handle, int port_index) {
  if (port_index < 0 || port_index >= kPortCount) return;
  // The end text depends on the session's flags, so call this while they are still those
  // filters_on saw. The decoder stays installed for the next session.
  const char* text = protocol_text(lp_session_flags(port_index), false);
  if (text) write_text(this, handle, text);
}
