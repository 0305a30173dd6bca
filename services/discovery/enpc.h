// The vendor configuration protocol (ENPC, UDP 3289) that EPSON's tools
// speak to a network interface: identity, address settings, password and
// lock, restart, and the device ID and status of the EPSON printer.
//
// Requests come from the raw IPv4/UDP input (enpc_post) to task "Enpc";
// replies go out as raw frames built from the request's own headers.
#pragma once
#include <cstdint>

#include "core/timer.h"

class Socket;
struct FrameBuffer;
struct UdpDatagram;

constexpr int kEnpcHeaderSize = 14;
constexpr int kEnpcReplyMax = 512;
constexpr int kEnpcPasswordMax = 64;
constexpr int kEnpcPieces = 4;
constexpr Ticks kEnpcUnlockMaxSeconds = 64;
constexpr uint32_t kEnpcPacketType = 0x800000;
constexpr uint16_t kEnpcPacketKey = 0x6000;
constexpr int kEnpcStackUnits = 1024;

// Message fields.
constexpr int kEnpcLetter = 5, kEnpcCategory = 6, kEnpcZero = 7, kEnpcCommand = 8, kEnpcStatus = 10,
              kEnpcLength = 12;

// What follows a reply.
enum EnpcDeferred : int { kEnpcNothing = 0, kEnpcRestart = 1, kEnpcFactoryReset = 2 };

// The service's state: the reply buffer (with its leading zero byte), the
// last password text, and the unlock, bound to the host that asked for it.
struct EnpcState {
  uint8_t lead;  // always 0: command 0x13 sends it in front of its reply
  uint8_t reply[kEnpcReplyMax];
  char password[kEnpcPasswordMax + 1];
  Ticks unlocked_until;
  uint32_t unlocked_ip;
  uint8_t unlocked_mac[6];
};

// One answer: the payload as pieces in wire order (each pointing into the
// state, the request or a printer text), and what follows it.
struct EnpcAnswer {
  struct Piece {
    const uint8_t* data;
    int length;
  } pieces[kEnpcPieces];
  int count;
  int deferred;
};

// The sender of a request.
struct EnpcSender {
  uint32_t ip;  // network order
  const uint8_t* mac;
  bool broadcast = false;  // sent to 255.255.255.255, so from the link
};

void enpc_reset(EnpcState* state);
// Answer one request of length bytes (header and payload) for the EPSON
// port: 1 when a reply is to be sent (header changed in place, pieces in
// answer), 0 when the request is dropped.
int enpc_answer(EnpcState* state, uint8_t* message, int length, const EnpcSender& sender, int port,
                EnpcAnswer* answer);

// The raw UDP input's handler of port 3289: 0 when the datagram was queued
// for the task (which frees its frame), 1 when it was not.
int enpc_post(FrameBuffer* frame, const UdpDatagram& datagram);
// Body of the "Enpc" service task; never returns.
void enpc_task(Socket& socket, int);
