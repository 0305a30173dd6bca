// Raw TCP print ports: one connection is one job on a logical printer, and
// the direct path into a kernel print channel node.
#pragma once
#include <cstdint>

#include "print/kernel_channels.h"
#include "services/service_table.h"

class ConnectionStream;
class Socket;
class TcpSocket;
struct PrintJob;

constexpr int kRawStackUnits = 2048;
constexpr int kRawMaxConnections = 1;
// Whether logical printer lp has a raw port on this device.
bool raw_port_offered(int lp);
// A connection to the raw port of logical printer lp (0..7).
ConnectionEnd tcpd_connection(ConnectionStream& stream, TcpSocket& client, int lp);

// Copy the client's bytes straight into a kernel channel node, what the
// stream already holds first; with bidirectional also the channel's
// answers back to the client.
void raw_splice(ConnectionStream& stream, TcpSocket* client, Socket* channel, PrintJob* job, int bidirectional);
