// The processing stages of a logical printer, run as one stream: each
// stage hands its output to the next, the last one fills port buffers,
// which go to the port whenever the list of them is full and at the end.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "print/lp_internal.h"
#include "print/port.h"

namespace {

constexpr int32_t kStageBufferSize = 1024;
constexpr int32_t kStageBufferFill = 943;  // more than this starts a new buffer
constexpr int kStageBuffers = 70;          // written out whenever this many are held
constexpr int kMaxStages = kSearchTerms + 6;
constexpr int kPsLineStep = 13;
constexpr int kPsBottom = 12;
constexpr int kPsLeft = 30;
constexpr int kDplRowStep = 10;
constexpr int kDplColumn = 10;
constexpr int kZplLineStep = 21;
constexpr int kEplLineStep = 24;
constexpr int kGsLinesPerPiece = 60;
constexpr size_t kGsPieceMax = 8192;       // a piece without enough line feeds is cut here
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kGsByte = 0x1D;
constexpr size_t kPieceText = 128;

// The search terms and their replacements, decoded.
struct Terms {
  uint8_t search[kSearchTextMax];
  uint8_t replace[kSearchTextMax];
  // For each search byte: the longest proper prefix of its term that ends
  // there too, so a broken partial match falls back to the match it holds.
  uint8_t border[kSearchTextMax];
  struct Pair {
    const uint8_t* term;
    const uint8_t* border;
    size_t term_len;
    const uint8_t* rep;
    size_t rep_len;
  } pairs[kSearchTerms];
  int count = 0;
};

// Split raw at ";;" and decode each piece into store; returns the count.
int split_terms(const char* raw, uint8_t* store, const uint8_t** at, size_t* len) {
  size_t used = 0;
  int n = 0;
  const char* p = raw ? raw : "";
  while (n < kSearchTerms) {
    const char* end = strstr(p, ";;");
    size_t raw_len = end ? static_cast<size_t>(end - p) : strlen(p);
    at[n] = store + used;
    len[n] = escape_decode(store + used, kSearchTextMax - used, p, raw_len);
    used += len[n];
    ++n;
    if (!end) break;
    p = end + 2;
  }
  return n;
}

// The term's border table: border[i] is the length of the longest proper
// prefix of term[0..i] that is also its suffix.
void fill_borders(const uint8_t* term, size_t len, uint8_t* border) {
  size_t k = 0;
  if (len > 0) border[0] = 0;
  for (size_t i = 1; i < len; ++i) {
    while (k > 0 && term[i] != term[k]) k = border[k - 1];
    if (term[i] == term[k]) ++k;
    border[i] = static_cast<uint8_t>(k);
  }
}

void decode_terms(int row, Terms* t) {
  const uint8_t* term_at[kSearchTerms];
  size_t term_len[kSearchTerms];
  const uint8_t* rep_at[kSearchTerms];
  size_t rep_len[kSearchTerms] = {};
  int terms = split_terms(lp_search_text(row), t->search, term_at, term_len);
  int reps = split_terms(lp_replace_text(row), t->replace, rep_at, rep_len);
  for (int i = 0; i < terms; ++i) {
    uint8_t* border = t->border + (term_at[i] - t->search);
    fill_borders(term_at[i], term_len[i], border);
    t->pairs[i] = {term_at[i], border, term_len[i], i < reps ? rep_at[i] : t->replace, i < reps ? rep_len[i] : 0};
  }
  t->count = terms;
}

// Output buffers of the last stage.
class Sink {
public:
  explicit Sink(int port) : port_(port) {}
  ~Sink() { drop(); }
  void put(const uint8_t* p, size_t n);
  // Write every held buffer in order; 0 when a write failed.
  int flush();
  bool failed() const { return failed_; }

private:
  void drop();
  IoBuffer list_[kStageBuffers];
  int count_ = 0;
  int port_;
  bool failed_ = false;
};

void Sink::drop() {
  for (int i = 0; i < count_; ++i) list_[i].release();
  count_ = 0;
}

int Sink::flush() {
  for (int i = 0; i < count_ && !failed_; ++i) {
    if (list_[i].length == 0) {
      list_[i].release();
    } else if (!port_write(port_, &list_[i])) {
      failed_ = true;
      list_[i].release();
    }
    list_[i] = IoBuffer{};
  }
  drop();
  return failed_ ? 0 : 1;
}

void Sink::put(const uint8_t* p, size_t n) {
  while (n > 0 && !failed_) {
    IoBuffer* cur = count_ > 0 ? &list_[count_ - 1] : nullptr;
    size_t room = cur ? static_cast<size_t>(cur->capacity - cur->length) : 0;
    bool whole_fits_new = n <= static_cast<size_t>(kStageBufferSize);
    if (!cur || cur->length > kStageBufferFill || room == 0 || (n > room && whole_fits_new)) {
      if (count_ == kStageBuffers && !flush()) return;
      if (!list_[count_].alloc(kStageBufferSize)) {
        failed_ = true;
        return;
      }
      cur = &list_[count_++];
      room = static_cast<size_t>(kStageBufferSize);
    }
    size_t k = n < room ? n : room;
    memcpy(cur->cursor + cur->length, p, k);
    cur->length += static_cast<int32_t>(k);
    p += k;
    n -= k;
  }
}

class Pipeline;
using StageFeed = void (*)(Pipeline&, int at, const uint8_t* p, size_t n);
using StageEnd = void (*)(Pipeline&, int at);
struct Stage {
  StageFeed feed;
  StageEnd end;  // at the end of each write; may be null
  int arg;
  StageEnd job_end;  // at the job's end, before its end block; may be null
};

class Pipeline {
public:
  Pipeline(PortSession& session, const LogicalPrinter& row, int port) : s(session), lp(row), sink(port) {}
  void add(StageFeed feed, StageEnd end, int arg = 0, StageEnd job_end = nullptr) {
    stages[count++] = {feed, end, arg, job_end};
  }
  // Hand bytes to stage at (past the last: the sink).
  void emit(int at, const uint8_t* p, size_t n) {
    if (at == count) {
      sink.put(p, n);
    } else if (n > 0) {
      stages[at].feed(*this, at, p, n);
    }
  }
  void emit_byte(int at, uint8_t b) { emit(at, &b, 1); }
  __attribute__((format(printf, 3, 4))) void emit_text(int at, const char* fmt, ...);
  // In stage order, so what one stage let go passes the later ones first.
  void job_end() {
    for (int i = 0; i < count; ++i)
      if (stages[i].job_end) stages[i].job_end(*this, i);
  }
  int finish() {
    for (int i = 0; i < count; ++i)
      if (stages[i].end) stages[i].end(*this, i);
    return sink.failed() ? 0 : sink.flush();
  }

  PortSession& s;
  const LogicalPrinter& lp;
  Terms terms;
  Stage stages[kMaxStages];
  int count = 0;
  Sink sink;
  uint8_t* gs_piece = nullptr;
  size_t gs_len = 0;
  int gs_lines = 0;
};

void Pipeline::emit_text(int at, const char* fmt, ...) {
  char text[kPieceText];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  emit(at, reinterpret_cast<const uint8_t*>(text), len);
}

bool is_control(uint8_t c) { return c < 0x20 || c == 0x7F; }

// a. Search and replace, one stage per term. A byte that breaks a partial
// match lets go only of the held bytes that can no longer start one, so
// "abc" is found in "aabc". A partial match is held across the job's
// writes, so how the data came in pieces does not decide what is replaced.
void search_feed(Pipeline& pl, int at, const uint8_t* p, size_t n) {
  const Terms::Pair& pair = pl.terms.pairs[pl.stages[at].arg];
  int& k = pl.s.search_progress[pl.stages[at].arg];
  if (static_cast<size_t>(k) >= pair.term_len) k = 0;  // the term changed during the job
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    while (k > 0 && c != pair.term[k]) {
      int keep = pair.border[k - 1];
      pl.emit(at + 1, pair.term, static_cast<size_t>(k - keep));
      k = keep;
    }
    if (c != pair.term[k]) {
      pl.emit_byte(at + 1, c);
      continue;
    }
    if (static_cast<size_t>(++k) == pair.term_len) {
      pl.emit(at + 1, pair.rep, pair.rep_len);
      k = 0;
    }
  }
}

// At the job's end a partial match is data like any other.
void search_flush(Pipeline& pl, int at) {
  const Terms::Pair& pair = pl.terms.pairs[pl.stages[at].arg];
  int& k = pl.s.search_progress[pl.stages[at].arg];
  size_t held = static_cast<size_t>(k) < pair.term_len ? static_cast<size_t>(k) : pair.term_len;
  if (held > 0) pl.emit(at + 1, pair.term, held);
  k = 0;
}

// b. Line ends.
void crlf_feed(Pipeline& pl, int at, const uint8_t* p, size_t n) {
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != '\n') continue;
    pl.emit(at + 1, p + run, i - run);
    pl.emit(at + 1, reinterpret_cast<const uint8_t*>("\r\n"), 2);
    run = i + 1;
  }
  pl.emit(at + 1, p + run, n - run);
}

// c. Hex dump.
void hex_feed(Pipeline& pl, int at, const uint8_t* p, size_t n) {
  PortSession& s = pl.s;
  for (size_t i = 0; i < n; ++i) {
    s.hex_line[s.hex_pending++] = p[i];
    if (s.hex_pending < kHexLineBytes) continue;
    uint8_t line[kPieceText];
    ByteBuf out(line, sizeof line);
    lp_hex_line(out, s.hex_addr, s.hex_line, kHexLineBytes);
    s.hex_addr += kHexLineBytes;
    s.hex_pending = 0;
    pl.emit(at + 1, out.data(), out.length());
  }
}

// d. Text to PostScript.
void ps_feed(Pipeline& pl, int at, const uint8_t* p, size_t n) {
  PortSession& s = pl.s;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c == '\n' && s.line_pos - kPsLineStep > kPsBottom) {
      s.line_pos -= kPsLineStep;
      pl.emit_text(at + 1, ") show\n%d %d moveto\n(", kPsLeft, s.line_pos);
    } else if (c == '\n' || c == '\f') {
      s.line_pos = kPsTop;
      pl.emit_text(at + 1, ") show\nshowpage\n%d %d moveto\n(", kPsLeft, kPsTop);
    } else if (c == '\r') {
      continue;
    } else if (c == '\\' || c == '(' || c == ')') {
      uint8_t quoted[2] = {'\\', c};
      pl.emit(at + 1, quoted, 2);
    } else {
      pl.emit_byte(at + 1, is_control(c) ? '.' : c);
    }
  }
}

// e. Label printer DPL.
void dpl_feed(Pipeline& pl, int at, const uint8_t* p, size_t n) {
  PortSession& s = pl.s;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c != '\n') {
      pl.emit_byte(at + 1, is_control(c) ? '.' : c);
      continue;
    }
    s.dpl_row -= kDplRowStep;
    if (s.dpl_row >= 0) {
      pl.emit_text(at + 1, "\r%d%d11000%04d%04d", 1, 2, s.dpl_row, kDplColumn);
      continue;
    }
    s.dpl_row = kDplTop;
    pl.emit_text(at + 1, "\rQ0001\rE\r");
    pl.emit_text(at + 1, "%cM1500\r%cL\rn\nD11\r%d%d11000%04d%04d", kStx, kStx, 1, 2, kDplTop, kDplColumn);
  }
}

// f. Label printer ZPL or EPL.
void zpl_epl_feed(Pipeline& pl, int at, const uint8_t* p, size_t n) {
  PortSession& s = pl.s;
  bool zpl = pl.lp.trailer_zpl;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c == '\f') continue;
    if (c != '\n') {
      pl.emit_byte(at + 1, c);
    } else if (zpl) {
      pl.emit_text(at + 1, "^FS\r\n^FT15,%d\r\n^ADN,18,10^FD", s.line_pos);
      s.line_pos += kZplLineStep;
    } else {
      pl.emit_text(at + 1, "\"\nA15,%d,0,2,1,1,N,\"", s.line_pos);
      s.line_pos += kEplLineStep;
    }
  }
}

// g. GS framing: pieces of 60 lines, each behind a header with its length.
void gs_piece_out(Pipeline& pl, int at) {
  if (pl.gs_len == 0) return;
  uint8_t header[kPieceText];
  ByteBuf out(header, sizeof header);
  out.put_byte(kGsByte);
  out.printf("%zueps{IN", pl.gs_len + 6);
  out.put("\0\0\0", 3);
  out.put_byte(static_cast<uint8_t>(pl.gs_len >> 8));
  out.put_byte(static_cast<uint8_t>(pl.gs_len & 0xFF));
  pl.emit(at + 1, out.data(), out.length());
  pl.emit(at + 1, pl.gs_piece, pl.gs_len);
  pl.gs_len = 0;
  pl.gs_lines = 0;
}

void gs_feed(Pipeline& pl, int at, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    pl.gs_piece[pl.gs_len++] = p[i];
    if (p[i] == '\n') ++pl.gs_lines;
    if (pl.gs_lines == kGsLinesPerPiece || pl.gs_len == kGsPieceMax) gs_piece_out(pl, at);
  }
}

void gs_end(Pipeline& pl, int at) { gs_piece_out(pl, at); }

}  // namespace

int lp_process(PortSession& s, int row, int port, const uint8_t* data, size_t length, bool job_end) {
  Pipeline pl(s, lp_row(row), port);
  decode_terms(row, &pl.terms);
  for (int i = 0; i < pl.terms.count; ++i)
    if (pl.terms.pairs[i].term_len > 0) pl.add(search_feed, nullptr, i, search_flush);
  const LogicalPrinter& lp = pl.lp;
  if (lp.crlf) pl.add(crlf_feed, nullptr);
  if (lp.hexdump) pl.add(hex_feed, nullptr);
  if (lp.ascii_ps) pl.add(ps_feed, nullptr);
  if (lp.trailer_dpl) pl.add(dpl_feed, nullptr);
  if (lp.trailer_zpl || lp.trailer_epl) pl.add(zpl_epl_feed, nullptr);
  if (lp.trailer_gs) {
    pl.gs_piece = static_cast<uint8_t*>(malloc(kGsPieceMax));
    if (!pl.gs_piece) return 0;
    pl.add(gs_feed, gs_end);
  }
  pl.emit(0, data, length);
  if (job_end) pl.job_end();
  int ok = pl.finish();
  free(pl.gs_piece);
  return ok;
}
