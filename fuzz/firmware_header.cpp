// A firmware image as an upload brings it: header, body and signature
// trailer, fed in pieces of the size the first byte names.
#include "core/flash.h"
#include "core/fw_image.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_start();
  if (size < 1) return 0;
  size_t piece = data[0] + 1u;
  ++data;
  --size;
  FwHeader header;
  if (size >= kFwHeaderSize) fw_header_parse(data, &header);
  int fd = flash_open(FLASH_IMAGE);
  if (fd < 0) return 0;
  for (size_t at = 0; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    if (flash_write(fd, data + at, n) < 0) break;
  }
  uint8_t copy[kFwHeaderSize];
  flash_ioctl(fd, 2, copy);
  flash_close(fd);
  flash_unlock();
  return 0;
}
