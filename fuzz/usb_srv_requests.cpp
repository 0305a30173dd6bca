// A USB server client's request stream: headers, fixed payloads, filter
// blocks and transfer requests, fed through the server's receive path over
// a transport that reads the input and throws the replies away. No device
// is present, so every device command takes its failure path.
#include "usb_srv_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  usb_srv_serve_input(data, size);
  return 0;
}
