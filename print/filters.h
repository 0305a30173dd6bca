// Print-data filters for PostScript printers on a bidirectional port: the
// binary communications protocols quote control bytes in the print data so
// that the printer does not take them as channel commands, and the printer
// quotes its answers the same way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/events.h"
#include "print/peripheral.h"

// Encode data for a session with these flags into a new buffer that owns
// its block: 1, or 0 when no memory could be had (out then holds nothing).
int tbcp_encode(IoBuffer* out, const uint8_t* data, int32_t length, uint32_t flags);

// Undoes the printer's quoting in the back channel of one port. One per
// device and port: a second would read a quoted byte twice.
class BcpDecoder : public PortListener {
public:
  BcpDecoder(int port, PeripheralIO* device);
  ~BcpDecoder() override;
  void input(IoBuffer* view) override;

  const int port;
  PeripheralIO* const device;
};

// Decoder state of a port (kept across sessions): 0 plain, 1 after a UEL or
// at the start of a tagged session, 2 after the printer's "M".
int bcp_decoder_mode(int port);
// Forget every port's decoder state.
void bcp_decoder_reset();
