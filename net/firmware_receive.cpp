// The one receiver of firmware images that arrive as a stream: the FTP
// upload, the web upload, mail and the update client all feed the flash
// device through it, so only one image is taken at a time.
#include <cstdint>

#include "core/flash.h"
#include "core/kernel.h"
#include "net/stream.h"

namespace {

constexpr int kYieldEveryBuffers = 10;
static_assert(kFirmwareNotNewer == FLASH_NOT_NEWER && kFirmwareRefused == FLASH_REFUSED);

// Feed the stream's bytes until it ends, the limit is reached or the image
// is refused: 0 or a result code.
int feed_stream(ConnectionStream& s, int fd, int64_t length) {
  int64_t left = length;
  for (int buffers = 0;;) {
    if (s.buffer.length == 0) {
      if (left == 0 || s.end_of_stream || !s.refill() || s.buffer.length == 0) return 0;
      if (++buffers % kYieldEveryBuffers == 0) task_yield();
    }
    int64_t n = s.buffer.length;
    if (left >= 0 && n > left) n = left;
    if (n > 0 && flash_write(fd, s.buffer.cursor, static_cast<size_t>(n)) < 0) {
      // Bytes after a complete image are refused while it is written.
      if (flash_writer_status() == FLASH_WRITING) return 0;
      return flash_header_error() ? flash_header_error() : kFirmwareRefused;
    }
    s.skip(static_cast<int>(n));
    if (left >= 0) left -= n;
    if (left == 0) return 0;
  }
}

}  // namespace

int ConnectionStream::receive_firmware(int* restart_code, int64_t length, uint32_t newer_than) {
  if (flash_receive_state() == FLASH_RECEIVE_BUSY) return kFirmwareBusy;
  flash_set_receive_state(FLASH_RECEIVE_BUSY);
  flash_set_writer_status(FLASH_RECEIVING);
  *restart_code = kFirmwareNoRestart;
  int fd = flash_open(FLASH_IMAGE);
  if (fd < 0) {
    flash_set_receive_state(FLASH_RECEIVE_ERROR);
    flash_set_writer_status(FLASH_WRITE_FAILED);
    return kFirmwareOpenFailed;
  }
  if (newer_than) flash_ioctl(fd, FLASH_CTL_NEWER_ONLY, &newer_than);
  int result = feed_stream(*this, fd, length);
  // Closing checks the whole image and starts the writer; an image given up
  // part way is incomplete and refused there.
  if (flash_close(fd) != 0 && result == 0) result = flash_header_error() ? flash_header_error() : kFirmwareNoWriter;
  if (result != 0 && flash_writer_status() != FLASH_WRITING) {
    bool refused = result == kFirmwareRefused || result == kFirmwareNoWriter || result == kFirmwareNotNewer;
    flash_set_receive_state(refused ? FLASH_RECEIVE_IDLE : FLASH_RECEIVE_ERROR);
    flash_set_writer_status(FLASH_RECEIVE_FAILED);
  }
  return result;
}
