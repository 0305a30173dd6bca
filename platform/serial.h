// Serial devices ("/dev/ttyS<n>"): opened once with the port's line
// settings, then read and written without waiting.
//
// On the device the node is the UART's terminal; under a simulated root it
// is a pseudo-terminal of the printer simulator. Both are terminals, so one
// implementation (termios) serves both.
#pragma once
#include <cstddef>
#include <cstdint>

// The line settings of a port's serial parameters.
struct SerialSettings {
  int32_t baudrate;
  int databits;
  int stopbits;
  const char* parity;       // "even", "odd", ... (first letter counts)
  const char* flowcontrol;  // "both" or "xon": XON/XOFF
};

// Open a node (a platform path) and apply the settings: a descriptor >= 0
// that the poller may watch, or -1 when the node is missing or is no
// terminal.
int serial_open(const char* path, const SerialSettings& settings);
void serial_close(int fd);
// Bytes read or written, 0 when nothing is waiting or nothing is taken now,
// -1 with errno on failure (a line that hung up fails with EIO).
int serial_read(int fd, void* buffer, size_t size);
int serial_write(int fd, const void* data, size_t size);
