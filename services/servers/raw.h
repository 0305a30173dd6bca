// Raw TCP print ports: one connection is one job on a logical printer, and
// the direct path into a kernel print channel node.
#pragma once
#include <cstdint>

#include "core/kernel.h"

class Socket;
class TcpSocket;
struct PrintJob;

constexpr int kRawStackUnits = 2048;
constexpr int kRawMaxConnections = 1;
// The edition flag of the baseline product: one raw port, no LPD.
constexpr int kEditionBaseline = 13;
// The raw port of a logical printer (0: none); the service table's rows.
int raw_service_port(int lp);
// Connection task of a raw port: socket, logical printer index 0..7.
void tcpd_task(intptr_t socket, intptr_t lp);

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
