// Task "Enpc": takes the datagrams that the raw UDP input queues for it and
// sends each reply as a raw frame built in the request's own headers.
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "net/frame.h"
#include "net/if.h"
#include "net/ipv4.h"
#include "print/lp.h"
#include "services/discovery/enpc.h"
#include "services/service_table.h"

namespace {

// A queued request is the UDP payload of a frame with a plain 20-byte IPv4
// header; the headers lie in front of it.
constexpr int kIpAt = -(kIpv4HeaderMin + kUdpHeaderSize);
constexpr int kUdpAt = -kUdpHeaderSize;
constexpr int kEthSourceAt = kIpAt - kEthHeaderSize + kEthAddrSize;
constexpr int kHeadersSize = kIpv4HeaderMin + kUdpHeaderSize + kEnpcHeaderSize;
constexpr uint8_t kTimeToLive = 64;
// How long a reply may wait for the previous one to leave, and how long
// the task sleeps between looks at an idle packet ring.
constexpr int kSendWaitYields = 100;
constexpr Ticks kIdleWait = 6000;
constexpr uint16_t kFirstToolPort = 1024;

EnpcState state;


// The request's IPv4 and UDP headers turned round for a payload of n bytes.
void turn_headers(uint8_t* payload, int n) {
  uint8_t* ip = payload + kIpAt;
  uint8_t* udp = payload + kUdpAt;
  memcpy(udp + 2, udp, 2);  // destination port := the request's source port
  put_be16(udp, kEnpcPort);
  put_be16(udp + 4, static_cast<uint16_t>(n + kUdpHeaderSize + kEnpcHeaderSize));
  put_be16(udp + 6, 0);
  memcpy(ip + 16, ip + 12, 4);
  uint32_t own = net_ipv4_addr();
  memcpy(ip + 12, &own, 4);
  put_be16(ip + 4, static_cast<uint16_t>(ticks_now() & 0xFFFF));
  ip[8] = kTimeToLive;
  ip[9] = kIpProtoUdp;
  put_be16(ip + 2, static_cast<uint16_t>(n + kHeadersSize));
  put_be16(ip + 10, 0);
  put_be16(ip + 10, static_cast<uint16_t>(~ipv4_sum(ip, kIpv4HeaderMin, 0)));
}

// The previous reply must have left before the descriptor is reused.
bool desc_free(FrameDesc* desc) {
  for (int i = 0; i < kSendWaitYields && desc->queued; ++i) task_yield();
  if (desc->queued) return false;
  frame_desc_reset(desc);
  return true;
}

int enpc_send_reply(FrameDesc* desc, IoBuffer* request, const EnpcAnswer& answer) {
  int payload = 0;
  for (int i = answer.count - 1; i >= 0; --i) {
    desc->segments[++desc->count] = {answer.pieces[i].data, static_cast<size_t>(answer.pieces[i].length)};
    payload += answer.pieces[i].length;
  }
  uint8_t* message = request->cursor;
  turn_headers(message, payload);
  desc->segments[++desc->count] = {message + kIpAt, static_cast<size_t>(kHeadersSize)};
  return frame_send(desc, message + kEthSourceAt, kEthTypeIpv4) ? 0 : -1;
}

void serve(FrameDesc* desc, IoBuffer* request, int port) {
  uint8_t* message = request->cursor;
  EnpcSender sender;
  memcpy(&sender.ip, message + kIpAt + 12, 4);
  sender.mac = message + kEthSourceAt;
  sender.broadcast = get_be32(message + kIpAt + 16) == INADDR_BROADCAST;
  EnpcAnswer answer;
  if (!enpc_answer(&state, message, request->length, sender, port, &answer)) return;
  if (enpc_send_reply(desc, request, answer) < 0) return;
  if (answer.deferred == kEnpcRestart) store_net_settings(0x100, 0);
  if (answer.deferred == kEnpcFactoryReset) store_net_settings(-1, 0);
}

bool enpc_offered(int) { return product_params.hw_project == 303 || product_params.hw_project == 304; }
int enpc_port(int) { return kEnpcPort; }

constexpr int kEnpcTableOrder = 90;
const ServiceRow kEnpcServices[] = {
    {.task_name = "Enpc",
     .port = enpc_port,
     .enabled = enpc_offered,
     .stack_units = kEnpcStackUnits,
     .on_datagrams = enpc_task},
};
ServiceTable enpc_services(kEnpcServices, kEnpcTableOrder);

// Tools ask from a port of their own above the well-known ones. A datagram
// from port 3289 is another device's answer, and one from a well-known port
// a service's (echo and the like): a '*' answer is itself a '*' request, so
// answering either lets one datagram with a forged sender go back and forth
// between two devices, or a device and an echo service, for ever.
bool from_tool_port(uint16_t port) { return port >= kFirstToolPort && port != kEnpcPort; }

}  // namespace

int enpc_post(FrameBuffer* frame, const UdpDatagram& datagram) {
  // Requests with IP options are not answered: the reply is built in the
  // request's headers, which must have the plain layout.
  if (!frame || datagram.payload + kIpAt != frame->frame + kEthHeaderSize) return 1;
  if (!from_tool_port(datagram.source_port)) return 1;
  int task = task_by_ptype(kEnpcPacketType, kEnpcPacketKey);
  if (task < 0 || datagram.length <= 0) return 1;
  IoBuffer b = IoBuffer::view(datagram.payload, datagram.length);
  b.flags = kBufFrame;
  return task_post_packet(task, &b) ? 0 : 1;
}

void enpc_task(Socket&, int) {
  enpc_reset(&state);
  task_set_ptype(kEnpcPacketType, kEnpcPacketKey);
  udp_set_enpc_handler(enpc_post);
  FrameDesc* desc = task_slot(task_self())->frame;
  IoBuffer sent;  // the last request, whose headers the reply still uses
  for (;;) {
    task_wait(EV_PACKET, kIdleWait);
    int port = port_find_epson();
    IoBuffer request;
    while (task_get_packet(&request)) {
      if (port < 0 || !desc || !desc_free(desc)) {
        request.release();
        continue;
      }
      sent.release();
      serve(desc, &request, port);
      sent = request;
    }
  }
}
