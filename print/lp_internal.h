// Shared between the logical printer units; not for others.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/params.h"
#include "print/lp.h"

// A bounded byte writer over a caller's buffer: what does not fit is cut,
// nothing is ever written past the end. Bytes may be 0.
class ByteBuf {
public:
  ByteBuf(uint8_t* buffer, size_t size) : buf_(buffer), size_(size) {}
  void put(const void* data, size_t n);
  void put_byte(uint8_t b) { put(&b, 1); }
  __attribute__((format(printf, 2, 3))) void printf(const char* fmt, ...);
  size_t length() const { return len_; }
  const uint8_t* data() const { return buf_; }

private:
  uint8_t* buf_;
  size_t size_;
  size_t len_ = 0;
};

// The logical printer row as the session sees it (page prints change it).
LogicalPrinter& lp_row(int row);
// The row's search and replace texts ("" while a service page prints).
const char* lp_search_text(int row);
const char* lp_replace_text(int row);
// 1 when the port's printer speaks PJL (its top device has a PJL parser).
int lp_port_has_pjl(int port);

// The job start and end blocks (framing, layouts, trailers, PJL).
size_t lp_start_block(uint8_t* out, size_t size, const PortSession& s, int row, int port);
size_t lp_end_block(uint8_t* out, size_t size, PortSession& s, int row, int port);
// One hex dump line of n (1..16) bytes at addr: a full line ends with CR
// LF, a short one (the last of a job) is padded and ends without.
void lp_hex_line(ByteBuf& out, uint32_t addr, const uint8_t* bytes, int n);

// Pass data through the row's processing stages and write the result to
// the port: 1, or 0 when a buffer could not be had or a write failed. At
// the job's end (job_end) what the stages hold back goes out after it.
int lp_process(PortSession& s, int row, int port, const uint8_t* data, size_t length, bool job_end = false);

// Block sizes: the start and end blocks hold the longest configured start
// or end string together with the framing around it.
constexpr size_t kLpBlockSize = 640;
// Layout start positions.
constexpr int kPsTop = 800;
constexpr int kZplTop = 61;
constexpr int kEplTop = 48;
constexpr int kDplTop = 370;
