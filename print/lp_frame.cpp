// The blocks around a job's data: PJL job framing, the configured start and
// end strings, the page layouts' openings and closings, hex dump remains.
#include <cstring>

#include "print/lp_internal.h"
#include "print/port.h"
#include "print/ports/port_stack.h"

namespace {

constexpr const char* kUel = "\033%-12345X";
constexpr const char* kPjl = "@PJL";
constexpr const char* kJobName = "NAME=\"JoBiD: ";
constexpr const char* kNoJobName = "NAME=\"NoJoBiD";
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kGs = 0x1D;
constexpr int kPsLeft = 30;
constexpr int kPsFontSize = 11;
constexpr int kDplColumn = 10;
constexpr size_t kGsNameWidth = 64;
constexpr int kHexGroup = 8;

// Printers of these makers want the UEL again after the PJL lines.
bool uel_after_pjl(int port) {
  // Both frame blocks call pjl_frame only after lp_port_has_pjl accepted the port, which keeps
  // this index in range.
  int maker = port_top[port]->maker;
  return maker == kMakerDromsel || maker == kMakerUtax;
}

// "@PJL JOB" or "@PJL EOJ" with the job id, or without one; a job of
// several copies asks for them as collated copies of the whole job.
void pjl_frame(ByteBuf& out, const char* verb, int job_id, int port, int copies = 1) {
  // Job 42 gives NAME="JoBiD: 42", no id gives NAME="NoJoBiD"; both constants open a quote that
  // the formats close.
  if (job_id != kNoJobId) {
    out.printf("%s%s\r\n@PJL %s %s%d\"\r\n", kUel, kPjl, verb, kJobName, job_id);
  } else {
    out.printf("%s%s\r\n@PJL %s %s\"\r\n", kUel, kPjl, verb, kNoJobName);
  }
  if (copies > 1) out.printf("@PJL SET QTY=%d\r\n", copies);
  if (uel_after_pjl(port)) out.printf("%s\r\n", kUel);
}

void put_decoded(ByteBuf& out, const char* text) {
  if (!text || !*text) return;
  // Escapes are decimal and only shrink the text: \027 becomes the single byte 27. The result may
  // hold zero bytes, so it goes out by count, not as a string.
  uint8_t decoded[kLpBlockSize];
  out.put(decoded, escape_decode(decoded, sizeof decoded, text, strlen(text)));
}

void gs_job_header(ByteBuf& out) {
  out.put_byte(kGs);
  out.put("68eps{I@", 8);
  out.put("\0\0\0", 3);
  char name[kGsNameWidth];
  memset(name, ' ', sizeof name);
  memcpy(name, "NetworkStatusSheet", 18);
  out.put(name, sizeof name);
}

}  // namespace

// Missing bytes are padded with three blanks each, so the text column starts at offset 61 (10 + 48
// + 1 + 2) in short lines too. n must not exceed 16, since the text loop runs to n unchecked.
void lp_hex_line(ByteBuf& out, uint32_t addr, const uint8_t* bytes, int n) {
  out.printf("%08x  ", addr);
  for (int i = 0; i < kHexLineBytes; ++i) {
    if (i < n) {
      out.printf("%.2x ", bytes[i]);
    } else {
      out.put("   ", 3);
    }
    if (i == kHexGroup - 1) out.put_byte(' ');
  }
  out.put("  ", 2);
  for (int i = 0; i < n; ++i) out.put_byte(bytes[i] >= 0x20 && bytes[i] <= 0x7E ? bytes[i] : '.');
  if (n == kHexLineBytes) out.put("\r\n", 2);
}

// Nests from the outside in: PJL, the configured start string, then the page layout. The
// PostScript, ZPL and EPL openings stop inside an unfinished text field, so the job's data becomes
// its content until lp_end_block closes it.
size_t lp_start_block(uint8_t* buffer, size_t size, const PortSession& s, int row, int port) {
  const LogicalPrinter& lp = lp_row(row);
  ByteBuf out(buffer, size);
  if (lp_port_has_pjl(port)) pjl_frame(out, "JOB", s.job_id, port, s.copies);
  put_decoded(out, lp.job_start);
  if (lp.ascii_ps) {
    out.printf("%%!PS\n/%s findfont %d scalefont setfont\n%d %d moveto\n(", "Courier", kPsFontSize, kPsLeft,
               s.line_pos);
  }
  if (lp.trailer_dpl) out.printf("%cM1500\r%cL\rn\rD11\r%d%d11000%04d%04d", kStx, kStx, 1, 2, s.dpl_row, kDplColumn);
  // ZPL wins when both label flags are set; start_layout and lp_end_block choose in the same
  // order, so opening, position and closing match.
  if (lp.trailer_zpl) {
    out.printf("^XA\r\n^JMA\r\n^JZY\r\n^LH0,0\r\n^XZ\r\n^XA\r\n^FT15,40\r\n^CI0\r\n^ADN,18,10^FD");
  } else if (lp.trailer_epl) {
    out.printf("N\nA15,24,0,2,1,1,N,\"");
  }
  if (lp.trailer_gs) gs_job_header(out);
  return out.length();
}

// Closes in the reverse order of lp_start_block, with the PJL end last. The session is writable
// because the held hex bytes are flushed here and must not be printed twice.
size_t lp_end_block(uint8_t* buffer, size_t size, PortSession& s, int row, int port) {
  const LogicalPrinter& lp = lp_row(row);
  ByteBuf out(buffer, size);
  if (lp.hexdump) {
    if (s.hex_pending > 0) lp_hex_line(out, s.hex_addr, s.hex_line, s.hex_pending);
    out.put("\f\r", 2);
    s.hex_pending = 0;
  }
  if (lp.ascii_ps) {
    // PostScript positions count down from 800, so a position still at the top gets no showpage.
    if (s.line_pos < kPsTop) {
      out.printf(") show\nshowpage\n%c", kEot);
    } else {
      out.printf(") show\n%c", kEot);
    }
  }
  if (lp.trailer_dpl) out.printf("\rQ0001\rE\r");
  if (lp.trailer_zpl) {
    out.printf("^PQ1,0,1,Y\r\n^XZ\r\n");
  } else if (lp.trailer_epl) {
    out.printf("\"\nP1\n");
  }
  if (lp.trailer_gs) {
    out.put_byte(kGs);
    out.put("2eps{IA", 7);
    out.put_byte(0);
  }
  put_decoded(out, lp.job_end);
  if (lp_port_has_pjl(port)) pjl_frame(out, "EOJ", s.job_id, port);
  return out.length();
}
