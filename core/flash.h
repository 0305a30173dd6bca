// The flash device: one client at a time, either the parameter store on the
// parameter partition or a firmware image upload that is checked, held in
// memory and written to the image partition by a writer thread.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int FLASH_PARAMS = 0x80;
constexpr int FLASH_IMAGE = 0x40;
constexpr const char* kImagePartitionPath = "/dev/mtdblock1";
constexpr const char* kSystemPartitionPath = "/dev/mtdblock0";

// Largest image body accepted: the image partition's size.
constexpr size_t kImageMaxBody = 32u * 1024 * 1024;

// flash_ioctl requests (image mode).
constexpr int FLASH_CTL_NEWER_ONLY = 1;  // before the header: take only an image newer than *(uint32_t*)out
constexpr int FLASH_CTL_HEADER = 2;      // copy the accepted header to out

// flash_header_error values besides 0.
constexpr int FLASH_NOT_NEWER = 14;  // refused after FLASH_CTL_NEWER_ONLY
constexpr int FLASH_REFUSED = 255;   // header, CRC or signature refused

// flash_writer_status values.
enum FlashWriterStatus : int {
  FLASH_RECEIVE_FAILED = 0,
  FLASH_WRITE_FAILED = 1,
  FLASH_RECEIVING = 2,
  FLASH_WRITING = 3,
  FLASH_WRITTEN = 4,
};

// Boot status words (each step only clears bits).
constexpr uint32_t BS_ERASED = 0xFFFFFFFF;
constexpr uint32_t BS_UPDATE = 0xA0FFFFF0;
constexpr uint32_t BS_FAIL = 0xA0FFFF00;
constexpr uint32_t BS_OK = 0xA0FFF000;
constexpr uint32_t BS_BACKUP = 0xA0FF0000;

// -1 when the device is held by another client. FLASH_PARAMS: a handle for
// the parameter store, which reads and writes the partition itself; any
// other mode starts an image upload and returns 0.
int flash_open(int mode);
// The parameter store claims the device through these (its flash hooks)
// before it touches the partition, so it and an image upload never
// overlap: 0 when taken, -1 when busy.
int flash_claim_params();
void flash_release_params();
// Image mode: feed the next piece; the bytes taken, or -1 (image refused).
int flash_write(int fd, const uint8_t* data, size_t length);
// A FLASH_CTL_* request: 0, or -1 when it does not apply now.
int flash_ioctl(int fd, int request, void* out);
// Parameter mode: release. Image mode: check the whole image and start the
// writer, or release a refused one.
int flash_close(int fd);
int flash_is_open();
void flash_unlock();

// Writer state as tasks and pages see it.
int flash_writer_status();
void flash_set_writer_status(int status);
int flash_progress();
// The firmware receive state of the stream receivers: one image at a time,
// whatever its source.
enum FlashReceiveState : int {
  FLASH_RECEIVE_IDLE = 0,    // free again (also after an image was refused)
  FLASH_RECEIVE_ERROR = 1,   // the last reception or writing failed
  FLASH_RECEIVE_BUSY = 3,    // an image is being received or written
};
int flash_receive_state();
void flash_set_receive_state(int state);
// Why the image was refused (FLASH_NOT_NEWER, FLASH_REFUSED), 0 otherwise.
int flash_header_error();

// Confirm a good boot on the boot status words, once per run: 0, or -1.
int boot_status_confirm();
