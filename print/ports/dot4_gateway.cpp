// The GGW gateway session and channel relay over an IEEE 1284.4 transport.
#include "print/ports/dot4_gateway.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "net/socket.h"
#include "print/port.h"
#include "print/ports/ieee1284_dot4.h"
#include "print/ports/port_stack.h"

namespace {

constexpr char kGreeting[] = "220 JetDirect GGW server (version 2.0) ready\r\n";
constexpr Ticks kClientIdle = 30000;  // a silent client gives the gateway up
constexpr Ticks kRelayStep = 1;
constexpr int kRelayBuffer = 2048;
constexpr int kWordMax = 16;  // of a command word echoed in a failure reply
constexpr int kReplySize = 600;
constexpr int kOpenMode = kOpenRead | kOpenWrite;

SmallSemaphore gateway_lock;

Ieee1284_Dot4* transport_of(int port) {
  if (port < 0 || port >= kPortCount || port_top[port]->kind != kKindDot4) return nullptr;
  return static_cast<Ieee1284_Dot4*>(port_top[port]);
}

// The transport a gateway connection serves. The port monitor deletes it
// when it takes the stack down, and the connection, which may hold no
// channel and so hear no cancel, waits on its client meanwhile: after every
// such wait it asks whether the stack it started on still stands.
struct GatewayStack {
  Ieee1284_Dot4* device;
  int port;
  uint32_t generation;
  bool stands() const { return port_top[port] == device && port_generation[port] == generation; }
};

void reply(Socket& client, const char* text) { client.write(text, static_cast<int>(strlen(text)), 0); }

struct GgwSession {
  Socket& client;
  GatewayStack stack;
  Ieee1284_Dot4* device = stack.device;
  int handle = -1;
  bool data_mode = false;

  // One command line; false when the command failed.
  bool command(const char* word, const char* argument, char* out) {
    long n = strtol(argument, nullptr, 10);
    if (strcmp(word, "DEVI") == 0) {
      snprintf(out, kReplySize, "255 %s\r\n", device->device_id.c_str());
    } else if (strcmp(word, "SKID") == 0 && n > 0) {
      Dot4ServiceName q{static_cast<int>(n), nullptr};
      if (device->control(-1, kCtlServiceName, reinterpret_cast<intptr_t>(&q)) != 0) return false;
      snprintf(out, kReplySize, "250 %d %s\r\n", q.socket_id, q.name);
    } else if (strcmp(word, "TIME") == 0) {
      snprintf(out, kReplySize, "200 OK\r\n");
    } else if (strcmp(word, "OPEN") == 0 && handle <= 0 && n > 0) {
      handle = device->open(kOpenMode, static_cast<int>(n));
      if (handle <= 0) return false;
      snprintf(out, kReplySize, "200 OK\r\n");
    } else if (strcmp(word, "DATA") == 0 && handle > 0) {
      data_mode = true;
      snprintf(out, kReplySize, "200 OK\r\n");
    } else {
      return false;
    }
    return true;
  }

  void line(const IoBuffer& buffer) {
    char word[kWordMax + 1];
    int at = 0, w = 0;
    while (at < buffer.length && buffer.cursor[at] >= '!' && w < kWordMax) word[w++] = static_cast<char>(buffer.cursor[at++]);
    word[w] = '\0';
    while (at < buffer.length && buffer.cursor[at] >= '!') ++at;
    while (at < buffer.length && buffer.cursor[at] == ' ') ++at;
    char argument[kWordMax + 1];
    int a = 0;
    while (at < buffer.length && buffer.cursor[at] >= '!' && a < kWordMax) argument[a++] = static_cast<char>(buffer.cursor[at++]);
    argument[a] = '\0';
    char out[kReplySize];
    if (!command(word, argument, out)) snprintf(out, sizeof out, "450 Command failed (%s)\r\n", word);
    reply(client, out);
  }

  void run() {
    reply(client, kGreeting);
    for (;;) {
      IoBuffer buffer;
      uint32_t extra = EV_ABORT | EV_PORT_INPUT;
      int n = client.receive(&buffer, kClientIdle, &extra);
      if (n < 0 || (n == 0 && (extra & EV_ABORT)) || !stack.stands()) {
        buffer.release();
        break;
      }
      if (n == 0) continue;
      if (data_mode) {
        if (!device->write(handle, &buffer, 0)) buffer.release();
        continue;
      }
      line(buffer);
      buffer.release();
    }
    if (handle > 0 && stack.stands()) device->close(handle);
  }
};

// What the channel has goes to the client, until it has nothing more.
bool relay_to_client(Socket& client, const GatewayStack& stack, int handle, uint8_t* buffer) {
  int n = 0;
  while (stack.stands() && (n = stack.device->read(handle, buffer, kRelayBuffer, kRelayStep)) > 0) {
    if (client.write(buffer, n, 0) != n) return false;
  }
  return stack.stands() && n == 0;
}

void relay(Socket& client, const GatewayStack& stack) {
  Ieee1284_Dot4* device = stack.device;
  int handle = device->open(kOpenMode, kServiceScan);
  if (handle <= 0) return;
  reply(client, "00");
  auto* buffer = static_cast<uint8_t*>(malloc(kRelayBuffer));
  for (Ticks idle = 0; buffer && idle < kClientIdle;) {
    IoBuffer in;
    uint32_t extra = EV_PORT_INPUT;
    int n = client.receive(&in, kRelayStep, &extra);
    if (!stack.stands()) {
      in.release();
      break;
    }
    if (n > 0) {
      idle = 0;
      if (!device->write(handle, &in, 0)) in.release();
    } else if (n != kSockTimedOut && n != 0) {
      in.release();
      break;
    } else {
      idle += kRelayStep;
    }
    if (!relay_to_client(client, stack, handle, buffer)) break;
  }
  free(buffer);
  if (stack.stands()) device->close(handle);
}

// The lock admits one gateway connection; a connection that cannot get it
// in time is closed. The transport is looked up once the lock is ours: the
// one standing before the wait may be gone.
template <typename Body>
void with_gateway(int port, Body body) {
  if (!transport_of(port) || !gateway_lock.acquire(kClientIdle)) return;
  if (Ieee1284_Dot4* device = transport_of(port)) body(GatewayStack{device, port, port_generation[port]});
  gateway_lock.signal();
}

}  // namespace

void ggw_serve(Socket& client, int port) {
  with_gateway(port, [&](const GatewayStack& stack) { GgwSession{client, stack}.run(); });
}

void ggw_relay_serve(Socket& client, int port) {
  with_gateway(port, [&](const GatewayStack& stack) { relay(client, stack); });
}
