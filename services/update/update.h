// The update client: task "update" fetches the firmware image named by
// dyn_update_url at start-up, over HTTP (directly or through an HTTP proxy)
// or anonymous FTP, and feeds it to the flash writer through the firmware
// stream receiver. Only an image newer than the running firmware is taken,
// so the same file is not flashed again at every start.
#pragma once
#include <cstdint>

#include "core/buffer.h"
#include "core/timer.h"

class ConnectionStream;
class Socket;

constexpr int kUpdateStackUnits = 2048;
constexpr Ticks kUpdateReplyTicks = 1000;     // each reply or data block
constexpr Ticks kUpdateDhcpWaitTicks = 500;   // for a leased address
constexpr Ticks kUpdateAddressWaitTicks = 60 * kTicksPerSecond;

// Create task "update" when dyn_update is on.
void dyn_update_start();
void dyn_update_task(intptr_t, intptr_t);
constexpr int kUpdateReplySize = 512;

// The update client's FTP control connection: its socket, the bytes read
// past the last reply (the start of the next one, which the server may send
// in the same segment) and the last reply's final line.
struct UpdateControl {
  Socket* socket;
  IoBuffer unread;
  char reply[kUpdateReplySize];
};

// Send one FTP command line (none when line is null) and read the reply
// code within kUpdateReplyTicks: the code when it is code_a or code_b, -2
// when no reply came in time, else -1 (also when the send or the read
// failed). The caller releases control->unread once the session is over.
int dyn_update_command(UpdateControl* control, const char* line, int code_a, int code_b);
// The head of the update server's HTTP answer: 200, else -1; the body's
// announced length (or -1) in *length. The head may come in any number of
// blocks.
int dyn_update_http_head(ConnectionStream& stream, int64_t* length);
// The data port of a 227 reply's line (0 .. 65535), or -1; its address is
// ignored: data comes only from the server the control connection reached.
int dyn_update_pasv_port(const char* reply);
