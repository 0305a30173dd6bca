// The LPD server (line printer daemon protocol, TCP 515): the queue name
// picks a logical printer and each data file becomes one job (the copies
// its control file asks for follow as another when the data file came
// first). Also the banner page that LPD and mail printing put before a job.
#pragma once
#include <cstddef>
#include <cstdint>

#include "services/service_table.h"

struct IoBuffer;

constexpr int kLpdPort = 515;
constexpr int kLpdMaxConnections = 8;
constexpr int kLpdStackUnits = 2048;
constexpr int kLpdSlots = 8;
constexpr size_t kLpdNameSize = 32;         // queue and file names: 31 characters
constexpr size_t kLpdControlLineSize = 129;  // a control file line: 128 characters
constexpr uint8_t kLpdAck = 0;
constexpr uint8_t kLpdRefuse = 255;

// Session states (0 is an empty slot on the info page).
enum LpdState : int {
  LPD_CLOSED = 1,
  LPD_CONNECTED = 2,
  LPD_RCV_PRJOB = 3,
  LPD_RCV_DATAFILE = 4,
};

// A connection to the LPD service.
ConnectionEnd lpd_connection(ConnectionStream& stream, TcpSocket& client, int);

// The banner page for a job, in the printer language of a print mode, into
// a new buffer that goes with the IoBuffer (empty when out of memory).
// Texts from clients are made safe for the language and cut to
// kBannerFieldMax characters.
constexpr size_t kBannerSize = 1024;
constexpr size_t kBannerFieldMax = 64;
void build_banner(IoBuffer* out, int mode, const char* job, int64_t size, const char* sender,
                  const char* date);

// The "LPR slots" section of the information pages (section 2 only): the
// length written, else 0.
constexpr int kLpdInfoSection = 2;
size_t lpd_info_html(char* buffer, size_t size, int section);

// An unsigned decimal number: -1 when a character is not a digit or the
// value does not fit, 0 for an empty text.
int64_t parse_decimal(const char* text);
