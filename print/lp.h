// Logical printers and port sessions: lp_open takes a port's session for a
// job, lp_write passes data through the logical printer's processing to the
// port, lp_close writes the trailers and frees the session. The logical
// printers themselves are the lp1..lp8 rows of the parameter values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "print/port_config.h"

// Session flags.
constexpr uint32_t kLpBackChannel = 0x1;
constexpr uint32_t kLpBcp1 = 0x2;
constexpr uint32_t kLpBcp2 = 0x4;
constexpr uint32_t kLpTbcp = 0x8;
constexpr uint32_t kLpBinaryProtocols = kLpBcp1 | kLpBcp2 | kLpTbcp;
constexpr uint32_t kLpBinaryJob = 0x10;
constexpr uint32_t kLpBinaryPs = kLpTbcp | kLpBinaryJob;
constexpr uint32_t kLpDirect = 0x10000000;      // the argument is a port index
constexpr uint32_t kLpNoOwnerCheck = 0x40000000;
constexpr uint32_t kLpProbe = 0x80000000;       // test the session, take nothing

constexpr int kNoJobId = -1;
// Printer languages beyond the print modes of the parameter table.
constexpr int kPrinterLanguageGs = 8;
constexpr int kPrinterLanguageEpl = 9;
constexpr int kSearchTerms = 16;
constexpr int kHexLineBytes = 16;
// Longest decoded search (or replace) text: the row's longest value.
constexpr size_t kSearchTextMax = 256;

// The state of the one job that holds a port.
struct PortSession {
  int owner = -1;             // task, -1 free
  uint8_t first_write = 0;    // the start framing is still to be sent
  uint32_t flags = 0;
  uint16_t last_status = 0;   // as last seen by the status poll
  uint8_t printer_seen = 0;   // identified since start: its changes are news
  int lp = -1;                // row that opened the session
  int line_pos = 0;           // PostScript y, or ZPL / EPL label y
  uint32_t hex_addr = 0;
  uint8_t hex_line[kHexLineBytes] = {};
  int hex_pending = 0;
  uint8_t processing = 0;
  uint8_t data_stages = 0;    // some stage reads the data; else it passes whole
  uint8_t end_sent = 0;       // the end block went out with the last data
  uint8_t pjl_job = 0;        // the start block named the job to a PJL printer
  uint16_t copies = 1;        // the start block asks a PJL printer for this many
  int search_progress[kSearchTerms] = {};
  int dpl_row = 0;
  int job_id = kNoJobId;
};

// The session of a port; null above the port tables.
PortSession* lp_session(int port);

// Returns the row (or port), -1 when refused.
int lp_open(int row, uint32_t flags, int job_id);
// The open job on the row's port is to print copies times (1 to
// kLpCopiesMax): a printer that speaks PJL is asked so in the job's start
// block. True when it will be, which is only before the job's first data;
// else the caller sends the data again itself.
constexpr int kLpCopiesMax = 999;
bool lp_set_copies(int row, int copies);
// 1 when the buffer was taken (and will be released), 0 on failure (the
// caller keeps it).
int lp_write(int row, IoBuffer* buffer);
// The same for the job's last data: where the data passes whole, the end
// block (trailers, job-end string, PJL end) goes out with it, and
// lp_close has none left to send.
int lp_write_last(int row, IoBuffer* buffer);
// 0 when the printer lost data of the session.
int lp_close(int row, int direct);
// Waits until the printer has taken the session's data, where all that
// lp_close has left to write is the end block (trailers, job-end string,
// PJL end); 0 where data stages still hold data or the device cannot
// tell.
int lp_data_taken(int row, int direct);
// True when the printer will report the end of the session's job: the job
// went to it framed in PJL under its id, and it was asked to report jobs.
bool lp_reports_end(int row, int direct);
// 1 when no session is open on the row's port.
int lp_port_free(int row);
// The printer port of a logical printer, -1 when the row is none.
int lp_port_of(int row);
// lp1..lp8, LPT1..3 and COM1 (several ports), the redirect: a row or -1.
int lp_by_name(const char* name);
// Copy text, each backslash and three decimal digits turned into that byte;
// writes at most size bytes and returns the count.
size_t escape_decode(uint8_t* out, size_t size, const char* text, size_t length);
// The first port whose printer is made by EPSON, -1 when none.
int port_find_epson();
// Copy data into a fresh buffer and print it on row; 1 when taken.
int lp_print_buffer(int row, const void* data, size_t size);

// The open session's flags, owner task (-1 free) and the port's status word
// as last seen by the status poll.
uint32_t lp_session_flags(int port);
int lp_session_owner(int port);
uint16_t lp_last_status(int port);
void lp_sessions_reset();

// The names of the set status bits, comma separated, cut to size.
size_t status_flags_text(uint32_t status, char* out, size_t size);
// One status line per port; nothing with silent.
size_t ports_status_text(char* out, size_t size, int silent);

// Set row up for printing a page on port in the port's printer language,
// and put it back. The service page also drops the row's search and
// replace terms and its own conversions.
enum class LpPage { kStatus, kService };
void lp_page_setup(int row, int port, int printer_language, LpPage page);
void lp_page_restore(int row);

// Print the service page of row.
void print_service_page(int row);

// Start-up of the port layer: job list, port tables, sessions, port devices.
void ports_init();
void ports_create();
