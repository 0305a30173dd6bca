// Port sessions: opening a port for a job, passing its data through the
// logical printer, closing it with the trailers; names of the queues.
#include "print/lp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "print/lp_internal.h"
#include "print/port.h"
#include "print/ports/pjl_parser.h"
#include "print/ports/port_stack.h"

namespace {

PortSession sessions[kPortCount];

// What a page print changed in a row, to put back afterwards. The text
// values are never swapped: a setting changed meanwhile would free them.
struct PageSave {
  bool active;
  bool no_search;
  uint8_t prt_port, crlf, hexdump, banner, ascii_ps;
  uint8_t trailer_dpl, trailer_zpl, trailer_epl, trailer_gs;
};
PageSave page_save[kLogicalPrinters];

bool row_valid(int row) { return row >= 0 && row < kLogicalPrinters; }
bool port_valid(int port) { return port >= 0 && port < printer_port_count(); }
bool empty(const char* text) { return !text || !*text; }

int session_port(int row, int direct) { return direct ? row : lp_port_of(row); }

bool any_trailer(const LogicalPrinter& lp) {
  return lp.trailer_dpl || lp.trailer_zpl || lp.trailer_epl || lp.trailer_gs;
}

// Stages that read or change the data itself.
bool needs_data_stages(int row) {
  const LogicalPrinter& lp = lp_row(row);
  return !empty(lp_search_text(row)) || lp.crlf || lp.ascii_ps || any_trailer(lp) || lp.hexdump;
}

bool needs_processing(int row, int port) {
  return !empty(lp_row(row).job_start) || needs_data_stages(row) || lp_port_has_pjl(port);
}

void start_layout(PortSession& s, int row) {
  const LogicalPrinter& lp = lp_row(row);
  s.processing = needs_processing(row, lp_port_of(row)) ? 1 : 0;
  s.data_stages = needs_data_stages(row) ? 1 : 0;
  s.first_write = 1;
  s.end_sent = 0;
  s.pjl_job = 0;
  s.copies = 1;
  s.lp = row;
  s.line_pos = lp.trailer_zpl ? kZplTop : lp.trailer_epl ? kEplTop : kPsTop;
  s.dpl_row = kDplTop;
  s.hex_addr = 0;
  s.hex_pending = 0;
  for (int& p : s.search_progress) p = 0;
}

// Write a block as one buffer of its own: 1, or 0 when it was refused.
int write_block(int port, const uint8_t* data, size_t n) {
  IoBuffer b;
  if (!b.alloc(static_cast<int32_t>(n))) return 0;
  memcpy(b.cursor, data, n);
  b.length = static_cast<int32_t>(n);
  if (port_write(port, &b)) return 1;
  b.release();
  return 0;
}

// Data up to this size goes out in one transfer with the start block (a
// small job then costs the printer one transfer less).
constexpr int32_t kJoinedDataMax = 16 * 1024;

// Data that passes whole, with the start block before it (head) and the
// end block after it (tail) when given. Blocks join the data in one
// transfer where that is cheap: small data is copied behind the start
// block, the end block goes into the room after the data. *tail_sent
// tells whether the end block went out. 1, or 0 when a write was refused
// (the data stays with its owner).
int write_framed(int port, IoBuffer* data, const uint8_t* head, size_t head_n, const uint8_t* tail,
                 size_t tail_n, bool* tail_sent) {
  *tail_sent = false;
  size_t length = static_cast<size_t>(data->length);
  size_t room = static_cast<size_t>(data->capacity - (data->cursor - data->base)) - length;
  bool join_head = head_n > 0 && data->length <= kJoinedDataMax;
  bool join_tail = tail_n > 0 && (join_head || tail_n <= room);
  if (head_n > 0 && !join_head && !write_block(port, head, head_n)) return 0;
  if (join_head) {
    IoBuffer b;
    if (!b.alloc(static_cast<int32_t>(head_n + length + (join_tail ? tail_n : 0)))) return 0;
    memcpy(b.cursor, head, head_n);
    memcpy(b.cursor + head_n, data->cursor, length);
    if (join_tail) memcpy(b.cursor + head_n + length, tail, tail_n);
    b.length = static_cast<int32_t>(head_n + length + (join_tail ? tail_n : 0));
    if (!port_write(port, &b)) {
      b.release();
      return 0;
    }
    data->release();
  } else {
    if (join_tail) {
      memcpy(data->cursor + length, tail, tail_n);
      data->length += static_cast<int32_t>(tail_n);
    }
    if (!port_write(port, data)) {
      data->length = static_cast<int32_t>(length);
      return 0;
    }
  }
  *tail_sent = join_tail;
  return 1;
}

int decimal_escape(const char* p, size_t left) {
  if (left < 4 || p[0] != '\\') return -1;
  int v = 0;
  for (int i = 1; i <= 3; ++i) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v <= 0xFF ? v : -1;
}

// "LPT1".."LPT3" and "COM1" name ports 0..3 on a device with several.
int port_by_alias(const char* name) {
  static constexpr const char* kAliases[] = {"LPT1", "LPT2", "LPT3", "COM1"};
  for (int i = 0; i < static_cast<int>(sizeof kAliases / sizeof kAliases[0]); ++i)
    if (strcmp(name, kAliases[i]) == 0) return i;
  return -1;
}

int lowest_row_on(int port) {
  for (int row = 0; row < kLogicalPrinters; ++row)
    if (param_values.lp[row].prt_port == port) return row;
  return -1;
}

}  // namespace

void ByteBuf::put(const void* data, size_t n) {
  size_t room = size_ - len_;
  if (n > room) n = room;
  memcpy(buf_ + len_, data, n);
  len_ += n;
}

void ByteBuf::printf(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  put(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

LogicalPrinter& lp_row(int row) { return param_values.lp[row]; }
const char* lp_search_text(int row) { return page_save[row].no_search ? "" : lp_row(row).search; }
const char* lp_replace_text(int row) { return page_save[row].no_search ? "" : lp_row(row).replace; }
int lp_port_of(int row) { return row_valid(row) ? lp_row(row).prt_port : -1; }
int lp_port_has_pjl(int port) { return port_valid(port) && port_top[port]->parser() ? 1 : 0; }

PortSession* lp_session(int port) { return port >= 0 && port < kPortCount ? &sessions[port] : nullptr; }

int lp_open(int row, uint32_t flags, int job_id) {
  if (!row_valid(row) && !(flags & kLpDirect)) return -1;
  int port = session_port(row, flags & kLpDirect);
  if (!port_valid(port)) return -1;
  // A printer that went away waits for the port monitor to stand its
  // successor (or the placeholder) there: a job opened on the gone one
  // would fail at its first write although the printer may be back.
  if (!port_attached(port) || port_status(port) & param_values.pp[port].critical_error) return -1;
  PortSession& s = sessions[port];
  if (!(flags & kLpNoOwnerCheck) && s.owner >= 0) return -1;
  if (flags & kLpProbe) return row;
  s.owner = task_self();
  s.flags = flags;
  if (!port_open(port)) {
    s.owner = -1;
    return -1;
  }
  port_filters_on(port);
  s.job_id = job_id;
  s.processing = 0;
  if (!(flags & kLpDirect)) start_layout(s, row);
  return row;
}

bool lp_set_copies(int row, int copies) {
  int port = lp_port_of(row);
  if (!port_valid(port) || copies < 1 || copies > kLpCopiesMax) return false;
  PortSession& s = sessions[port];
  if (s.owner != task_self() || !s.processing || !s.first_write || !lp_port_has_pjl(port)) return false;
  s.copies = static_cast<uint16_t>(copies);
  return true;
}

namespace {

int write_data(int row, IoBuffer* buffer, bool last) {
  int port = lp_port_of(row);
  if (!port_valid(port)) return 0;
  PortSession& s = sessions[port];
  if (!s.processing) return port_write(port, buffer);
  uint8_t head[kLpBlockSize];
  size_t head_n = 0;
  if (s.first_write) {
    head_n = lp_start_block(head, sizeof head, s, row, port);
    s.pjl_job = lp_port_has_pjl(port) && s.job_id != kNoJobId;
    s.first_write = 0;
  }
  if (s.data_stages) {
    if (head_n > 0 && !write_block(port, head, head_n)) return 0;
    if (!lp_process(s, row, port, buffer->cursor, static_cast<size_t>(buffer->length))) return 0;
    buffer->release();
    return 1;
  }
  // Framing alone (PJL, start and end strings) leaves the data as it came.
  uint8_t tail[kLpBlockSize];
  size_t tail_n = last ? lp_end_block(tail, sizeof tail, s, row, port) : 0;
  bool tail_sent = false;
  int ok = write_framed(port, buffer, head, head_n, tail, tail_n, &tail_sent);
  if (tail_sent) s.end_sent = 1;
  return ok;
}

}  // namespace

int lp_write(int row, IoBuffer* buffer) { return write_data(row, buffer, false); }
int lp_write_last(int row, IoBuffer* buffer) { return write_data(row, buffer, true); }

int lp_close(int row, int direct) {
  int port = session_port(row, direct);
  if (!port_valid(port) || sessions[port].owner < 0) return 1;
  PortSession& s = sessions[port];
  s.flags &= ~kLpBackChannel;
  if (!direct) {
    // A job-end string goes out even when nothing else needed processing
    // and no data came.
    if (!empty(lp_row(row).job_end)) s.first_write = 0;
    if (!s.first_write && !s.end_sent) {
      // A partial search match held across the writes goes before the end block.
      if (s.data_stages) lp_process(s, row, port, nullptr, 0, true);
      uint8_t block[kLpBlockSize];
      size_t n = lp_end_block(block, sizeof block, s, row, port);
      if (n > 0) write_block(port, block, n);  // a refused trailer is dropped
    }
  }
  port_filters_off(port);
  int whole = port_close(port);
  s.flags = 0;
  s.processing = 0;
  s.owner = -1;
  task_broadcast(EV_PORT_FREED);
  return whole;
}

int lp_data_taken(int row, int direct) {
  int port = session_port(row, direct);
  if (direct || !port_valid(port) || sessions[port].owner < 0 || sessions[port].data_stages) return 0;
  return port_drain(port);
}

bool lp_reports_end(int row, int direct) {
  int port = session_port(row, direct);
  if (direct || !port_valid(port) || sessions[port].owner < 0 || !sessions[port].pjl_job) return false;
  const PJL_Parser* parser = port_top[port]->parser();
  return parser && parser->reports_jobs();
}

int lp_port_free(int row) {
  int port = lp_port_of(row);
  return port_valid(port) && sessions[port].owner < 0 ? 1 : 0;
}

int lp_by_name(const char* name) {
  if (!name) return -1;
  if (name[0] == 'l' && name[1] == 'p' && name[2] >= '1' && name[2] <= '8' && name[3] == '\0') return name[2] - '1';
  bool several = printer_port_count() >= 2;
  if (several) {
    int port = port_by_alias(name);
    if (port >= 0) {
      int row = lowest_row_on(port);
      if (row >= 0) return row;
      return param_values.lp_redirect ? 0 : -1;
    }
  }
  if (!param_values.lp_redirect) return -1;
  int row = several ? lowest_row_on(0) : -1;
  return row >= 0 ? row : 0;
}

size_t escape_decode(uint8_t* out, size_t size, const char* text, size_t length) {
  size_t n = 0;
  for (size_t i = 0; i < length && n < size; ++n) {
    int v = decimal_escape(text + i, length - i);
    if (v >= 0) {
      out[n] = static_cast<uint8_t>(v);
      i += 4;
    } else {
      out[n] = static_cast<uint8_t>(text[i++]);
    }
  }
  return n;
}

int port_find_epson() {
  for (int port = 0; port < printer_port_count(); ++port)
    if (strstr(port_manufacturer(port), "EPSON")) return port;
  return -1;
}

int lp_print_buffer(int row, const void* data, size_t size) {
  IoBuffer b;
  if (!b.alloc(static_cast<int32_t>(size))) return 0;
  memcpy(b.cursor, data, size);
  b.length = static_cast<int32_t>(size);
  if (lp_write(row, &b)) return 1;
  b.release();
  return 0;
}

uint32_t lp_session_flags(int port) { return lp_session(port) ? sessions[port].flags : 0; }
int lp_session_owner(int port) { return lp_session(port) ? sessions[port].owner : -1; }
uint16_t lp_last_status(int port) { return lp_session(port) ? sessions[port].last_status : 0; }

void lp_sessions_reset() {
  for (PortSession& s : sessions) s = PortSession{};
  for (int row = 0; row < kLogicalPrinters; ++row) lp_page_restore(row);
}

void lp_page_setup(int row, int port, int printer_language, LpPage page) {
  if (!row_valid(row)) return;
  LogicalPrinter& lp = lp_row(row);
  PageSave& save = page_save[row];
  save = {true,           page == LpPage::kService, lp.prt_port,    lp.crlf,        lp.hexdump,    lp.banner,
          lp.ascii_ps,    lp.trailer_dpl,           lp.trailer_zpl, lp.trailer_epl, lp.trailer_gs};
  lp.prt_port = static_cast<uint8_t>(port);
  lp.hexdump = lp.banner = 0;
  if (page == LpPage::kService) {
    lp.ascii_ps = lp.trailer_dpl = lp.trailer_zpl = lp.trailer_epl = lp.trailer_gs = 0;
    lp.crlf = 1;
  }
  switch (printer_language) {
    case kModePostScript: lp.ascii_ps = 1; break;
    case kModeDatamax: lp.trailer_dpl = 1; break;
    case kModeTaldrixZ: lp.trailer_zpl = 1; break;
    case kPrinterLanguageEpl: lp.trailer_epl = 1; break;
    case kPrinterLanguageGs:
      lp.trailer_gs = 1;
      if (page == LpPage::kService) lp.crlf = 0;
      break;
    default:
      if (page == LpPage::kStatus) lp.crlf = 1;
      break;
  }
}

void lp_page_restore(int row) {
  if (!row_valid(row) || !page_save[row].active) return;
  LogicalPrinter& lp = lp_row(row);
  const PageSave& save = page_save[row];
  lp.prt_port = save.prt_port;
  lp.crlf = save.crlf;
  lp.hexdump = save.hexdump;
  lp.banner = save.banner;
  lp.ascii_ps = save.ascii_ps;
  lp.trailer_dpl = save.trailer_dpl;
  lp.trailer_zpl = save.trailer_zpl;
  lp.trailer_epl = save.trailer_epl;
  lp.trailer_gs = save.trailer_gs;
  page_save[row] = PageSave{};
}
