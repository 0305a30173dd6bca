// Raw TCP print ports: one connection is one job on a logical printer, and
// the direct path into a kernel print channel node.
#pragma once
#include <cstdint>

#include "services/service_table.h"

class Socket;
class TcpSocket;
struct PrintJob;

constexpr int kRawStackUnits = 2048;
constexpr int kRawMaxConnections = 1;
// Whether logical printer lp has a raw port on this device.
bool raw_port_offered(int lp);
// A connection to the raw port of logical printer lp (0..7).
ConnectionEnd tcpd_connection(ConnectionStream& stream, TcpSocket& client, int lp);

// What raw_splice records of the client of a kernel print channel; the
// kernel channel port clears `open` when it closes the channel.
struct ChannelClient {
  int open;
  uint32_t ipv4;  // network order
  uint16_t port;  // host order
  uint32_t last_transfer;  // low 32 bits of the tick
};
constexpr int kChannelClients = 8;  // the print channel's and one per channel index
ChannelClient* channel_client(int index);

// Copy the client's bytes straight into a kernel channel node; with
// bidirectional also the channel's answers back to the client.
void raw_splice(TcpSocket* client, Socket* channel, PrintJob* job, int bidirectional);
