// The ThinPrint client: a ThinPrint server connects to tp_port, asks for the
// printer list, the version or the bandwidth, or sends a job as zlib blocks.
// A job's blocks are inflated into the shared buffer pool and handed to the
// port by a second task, "Thp-printer", while the connection keeps reading.
#pragma once
#include "services/service_table.h"

constexpr int kThinPrintMaxConnections = 8;
constexpr int kThinPrintStackUnits = 2048;
// job_write runs the logical printer's filters on this stack, as the raw
// port's task does on one of the same size.
constexpr int kThpPrinterStackUnits = 2048;

// A connection to the ThinPrint service.
ConnectionEnd thinprint_connection(ConnectionStream& stream, TcpSocket& client, int);
