// The tasks that serve IEEE 1284.4 channels the printer side drives: the
// echo of socket 7, and the relay between a network client and the
// printer's own web server on the HTTP channel.
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/timer.h"
#include "net/security/tls.h"
#include "net/socket.h"
#include "print/port.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/ports/port_stack.h"

namespace {

constexpr int kEchoChunk = 256;
constexpr Ticks kRelayClientWait = 5;
constexpr Ticks kRelayPrinterWait = 10;
// A send to a client that does not read ends after this, or at once on the
// takedown's cancel, which waits for every task inside the transport.
constexpr Ticks kRelaySendLimit = 3000;
// A relay with no traffic either way for this long gives the channel up.
constexpr Ticks kRelayIdleLimit = 3000;

bool is_top(const PeripheralIO* device) {
  for (int j = 0; j < kPortCount; ++j)
    if (port_top[j] == device) return true;
  return false;
}

// Each echo goes out in a buffer of its own: the lower device may still
// hold it when the next read comes in.
bool echo_back(Ieee1284_Dot4* t, int handle, const uint8_t* data, int n) {
  IoBuffer b;
  if (!b.alloc(n)) return false;
  memcpy(b.cursor, data, static_cast<size_t>(n));
  b.length = n;
  if (t->write(handle, &b, kDot4PeerWait)) return true;
  b.release();
  return false;
}

int client_send(Socket* client, TlsSession* tls, const uint8_t* data, int n) {
  uint32_t cancel = EV_ABORT;
  return tls ? ssl_send(tls, data, n, 0, kRelaySendLimit, &cancel)
             : client->write(data, n, 0, kRelaySendLimit, &cancel);
}

}  // namespace

void dot4echo_task(intptr_t transport, intptr_t) {
  auto* t = reinterpret_cast<Ieee1284_Dot4*>(transport);
  if (!is_top(t)) task_exit();
  int h = t->open_socket(kDot4EchoSocket, kDot4TransactionTimeout, 1);
  if (h > 0) {
    uint8_t data[kEchoChunk];
    int n;
    while ((n = t->read(h, data, kEchoChunk, kDot4PeerWait)) > 0 && echo_back(t, h, data, n)) {
    }
    t->close(h);
  }
  task_exit();
}

// Client data goes to the printer as it comes; between client reads, what
// the printer has is sent back, until either side ends or both stay silent
// for the idle limit. 0 when the client side fails.
int Ieee1284_Dot4::relay_connection(Socket* client, TlsSession* tls) {
  Inside inside(this);
  if (!http_channel) return 0;
  int handle = channel_index(http_channel) + 1;
  int size = http_channel->max_in;
  auto* relay = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  if (!relay) return 0;
  int result = 1;
  Ticks last_traffic = ticks_now();
  while (http_channel && result && ticks_now() - last_traffic < kRelayIdleLimit) {
    IoBuffer in;
    uint32_t extra = EV_PORT_INPUT | EV_ABORT | EV_DOT4_CREDIT;
    int got = tls ? ssl_recv(tls, &in, kRelayClientWait, &extra) : client->receive(&in, kRelayClientWait, &extra);
    if (got > 0) {
      last_traffic = ticks_now();
      if (!write(handle, &in, 0)) {
        in.release();
        break;
      }
    } else if (got < 0 && got != kSockTimedOut) {
      in.release();
      result = 0;
      break;
    }
    int n = 0;
    while (http_channel && (n = read(handle, relay, size, kRelayPrinterWait)) > 0) {
      last_traffic = ticks_now();
      if (client_send(client, tls, relay, n) != n) {
        result = 0;
        break;
      }
    }
    if (n < 0) break;
  }
  free(relay);
  return result;
}
