// Logical printers and port sessions: lp_open takes a port's session for a
// job, lp_write passes data through the logical printer's processing to the
// port, lp_close writes the trailers and frees the session.
#pragma once
#include <cstdint>

#include "print/buffer.h"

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

// Returns the row (or port), -1 when refused.
int lp_open(int row, uint32_t flags, int job_id);
int lp_write(int row, IoBuffer* buffer);
int lp_close(int row, int direct);
// lp1..lp8, LPT1..3 and COM1 (several ports), the redirect: a row or -1.
int lp_by_name(const char* name);

// The open session's flags, owner task (-1 free) and the port's status word
// as last seen by the status poll.
uint32_t lp_session_flags(int port);
int lp_session_owner(int port);
uint16_t lp_last_status(int port);
void lp_sessions_reset();

// Set row up for printing a page on port in the port's printer language
// (no hex dump or banner, the language's conversion on), and put it back.
void lp_page_setup(int row, int port, int printer_language);
void lp_page_restore(int row);

// Print the service page of row.
void print_service_page(int row);
