// The flash device: parameter partition access and firmware image upload.
#include "core/flash.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/fw_image.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "core/wake.h"
#include "platform/paths.h"

namespace {

constexpr const char* kFirmwareLock = "/flash/firmware.LCK";
constexpr int kParamHandle = 1;
constexpr size_t kWritePiece = 65536;
constexpr Ticks kRestartDelayTicks = 200;
constexpr int kKivotStackUnits = 2048;

struct ImageUpload {
  uint8_t header[kFwHeaderSize];
  size_t header_have;
  FwHeader fields;
  uint8_t* buffer;        // header and body
  size_t size;            // kFwHeaderSize + body length
  size_t have;
  uint8_t sig_head[kFwSigHeadSize];
  size_t sig_head_have;
  uint8_t sig[kFwSigMax];
  size_t sig_len;
  size_t sig_have;
  bool sig_absent;        // the body was followed by something else
};

struct FlashState {
  int open_count;
  int mode;
  ImageUpload image;
  int header_error;
  uint32_t newer_than;  // a release word the image must be newer than, 0 any
  std::atomic<int> progress;
  std::atomic<int> writer_status;
  int receive_state;
  int watcher = -1;  // the task told when the writer ends
  pthread_mutex_t writer_mutex = PTHREAD_MUTEX_INITIALIZER;
} flash;

void image_reset() {
  free(flash.image.buffer);
  memset(&flash.image, 0, sizeof flash.image);
}

void release_device() {
  image_reset();
  flash.open_count = 0;
  flash.mode = 0;
}

void refuse_image() {
  if (!flash.header_error) flash.header_error = FLASH_REFUSED;
  release_device();
}

uint32_t release_word(const FwHeader& h) {
  return uint32_t{h.version_major} << 24 | uint32_t{h.version_minor} << 16 | h.version_build;
}

// Check a complete header: magic, type, this hardware and, when asked,
// a newer release; then take it. 0, or the refusal's header error.
int accept_header() {
  ImageUpload& im = flash.image;
  fw_header_parse(im.header, &im.fields);
  uint32_t hw_version = product_params.hw_major * 16 + product_params.hw_minor;
  if (!fw_magic_ok(im.header)) {
    fprintf(stderr, "incompatible\n");
    return FLASH_REFUSED;
  }
  if (im.fields.type != kFwTypeRootfs) {
    fprintf(stderr, "incompatible type:%d\n", static_cast<int>(im.fields.type));
    return FLASH_REFUSED;
  }
  if (!fw_header_compatible(im.header, product_params.hw_project, hw_version)) {
    fprintf(stderr, "incompatible software prj:%d hw:%#x\n", static_cast<int>(product_params.hw_project),
            hw_version);
    return FLASH_REFUSED;
  }
  // The length comes from outside: bound it before allocating anything.
  if (static_cast<size_t>(im.fields.length) > kImageMaxBody) {
    fprintf(stderr, "incompatible length:%u\n", im.fields.length);
    return FLASH_REFUSED;
  }
  // An update fetched at every start would otherwise flash the same image
  // again and again.
  if (flash.newer_than && release_word(im.fields) <= flash.newer_than) {
    fprintf(stderr, "not newer: Version:%d.%d.%d\n", im.fields.version_major, im.fields.version_minor,
            im.fields.version_build);
    return FLASH_NOT_NEWER;
  }
  fprintf(stderr, "%s ok Prj:%d HwV:%#x Version:%d.%d.%d\n", "check_sys",
          static_cast<int>(product_params.hw_project), hw_version, im.fields.version_major,
          im.fields.version_minor, im.fields.version_build);
  im.size = kFwHeaderSize + im.fields.length;
  im.buffer = static_cast<uint8_t*>(malloc(im.size));
  if (!im.buffer) return FLASH_REFUSED;
  memcpy(im.buffer, im.header, kFwHeaderSize);
  im.have = kFwHeaderSize;
  int lock = open(PlatformPath(kFirmwareLock), O_CREAT | O_EXCL | O_WRONLY, 0644);
  if (lock >= 0) close(lock);
  return 0;
}

size_t take(uint8_t* dst, size_t* have, size_t want, const uint8_t* src, size_t n) {
  size_t k = want - *have < n ? want - *have : n;
  memcpy(dst + *have, src, k);
  *have += k;
  return k;
}

bool image_complete(const ImageUpload& im) {
  return im.buffer && im.have == im.size &&
         (im.sig_absent || (im.sig_head_have == kFwSigHeadSize && im.sig_have == im.sig_len));
}

// The signature trailer's head: its magic and the signature's length.
void check_sig_head(ImageUpload& im) {
  uint32_t magic = get_be32(im.sig_head);
  uint32_t len = get_be32(im.sig_head + 4);
  if (magic != kFwSigMagic || len == 0 || len > kFwSigMax) {
    im.sig_absent = true;
    return;
  }
  im.sig_len = len;
}

// Feed one piece; returns the bytes used (less than n when the image is
// complete and the rest belongs to a following image), or -1.
long image_feed(const uint8_t* data, size_t n) {
  ImageUpload& im = flash.image;
  size_t used = 0;
  while (used < n && !image_complete(im)) {
    if (im.header_have < kFwHeaderSize) {
      used += take(im.header, &im.header_have, kFwHeaderSize, data + used, n - used);
      if (im.header_have == kFwHeaderSize && (flash.header_error = accept_header()) != 0) return -1;
    } else if (im.have < im.size) {
      used += take(im.buffer, &im.have, im.size, data + used, n - used);
    } else if (im.sig_head_have < kFwSigHeadSize) {
      size_t k = take(im.sig_head, &im.sig_head_have, kFwSigHeadSize, data + used, n - used);
      if (im.sig_head_have == kFwSigHeadSize) {
        check_sig_head(im);
        // No trailer: the image ends here (and is refused when closed).
        if (im.sig_absent) return static_cast<long>(used);
      }
      used += k;
    } else {
      used += take(im.sig, &im.sig_have, im.sig_len, data + used, n - used);
    }
  }
  return static_cast<long>(used);
}

bool image_valid(const ImageUpload& im) {
  if (!image_complete(im) || im.fields.type != kFwTypeRootfs) return false;
  if (crc32_raw(0, im.buffer + kFwHeaderSize, im.fields.length) != im.fields.crc) {
    fprintf(stderr, "firmware: CRC error\n");
    return false;
  }
  if (im.sig_absent || !fw_signature_ok(im.buffer, im.size, im.sig, im.sig_len, kFwVerifyKeyPath)) {
    fprintf(stderr, "firmware: signature missing or not valid\n");
    return false;
  }
  return true;
}

// Writes header and body to the image partition behind an erased boot
// status word, then marks the word BS_UPDATE. Touches only the image buffer
// and the two status words.
int write_image() {
  const ImageUpload& im = flash.image;
  time_t started = time(nullptr);
  PlatformPath path(kImagePartitionPath);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC, 0644);
  uint8_t word[4];
  put_be32(word, BS_ERASED);
  if (fd < 0 || !write_all(fd, word, 4)) {
    if (fd >= 0) close(fd);
    return FLASH_WRITE_FAILED;
  }
  for (size_t done = 0; done < im.size;) {
    size_t piece = im.size - done < kWritePiece ? im.size - done : kWritePiece;
    if (!write_all(fd, im.buffer + done, piece)) {
      close(fd);
      return FLASH_WRITE_FAILED;
    }
    done += piece;
    flash.progress = static_cast<int>(100 - 100 * (im.size - done) / im.size);
    sched_yield();
  }
  printf("KRPS_TYPE_INITRAMFS dt:%d written to:%s size:%d \n", static_cast<int>(time(nullptr) - started),
         kImagePartitionPath, static_cast<int>(im.size));
  put_be32(word, BS_UPDATE);
  if (lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, word, 4)) {
    close(fd);
    return FLASH_WRITE_FAILED;
  }
  printf("KRPS_TYPE_INITRAMFS write BootStatus %s = BS_UPDATE (%#x)\n", kImagePartitionPath, BS_UPDATE);
  fflush(stdout);
  close(fd);
  return FLASH_WRITTEN;
}

// The watching task hears of the end through the loop's wake-up, so it
// sleeps while the partition is written.
void* writer_thread(void*) {
  flash.writer_status = write_image();
  loop_wake_task(flash.watcher, EV_FLASH_WRITER);
  return nullptr;
}

bool start_writer() {
  if (pthread_mutex_trylock(&flash.writer_mutex) != 0) return false;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, writer_thread, nullptr) != 0) {
    pthread_mutex_unlock(&flash.writer_mutex);
    return false;
  }
  pthread_detach(thread);
  return true;
}

// Task "Flash Kivot": starts the writer thread and watches it.
void flash_kivot_task(intptr_t, intptr_t) {
  flash.watcher = task_self();
  if (!start_writer()) {
    flash_unlock();
    flash.writer_status = FLASH_WRITE_FAILED;
    flash.receive_state = FLASH_RECEIVE_ERROR;
    release_device();
    task_exit();
  }
  while (flash.writer_status == FLASH_WRITING) task_wait(EV_FLASH_WRITER, 0);
  flash_unlock();
  release_device();
  pthread_mutex_unlock(&flash.writer_mutex);
  // The receiver left its state busy for the writer; a failed write frees
  // it too, or no image could ever be sent again without a restart.
  flash.receive_state = flash.writer_status == FLASH_WRITTEN ? FLASH_RECEIVE_IDLE : FLASH_RECEIVE_ERROR;
  if (flash.writer_status == FLASH_WRITTEN) {
    flash.progress = 101;
    task_wait(0, kRestartDelayTicks);
    request_shutdown(0);
  }
  task_exit();
}

// The writer took the image; the device stays held until it is done.
bool image_handed_over() { return flash.mode == FLASH_IMAGE && flash.writer_status == FLASH_WRITING; }

int image_close() {
  if (flash.header_error || !image_valid(flash.image)) {
    flash_unlock();
    refuse_image();
    return -1;
  }
  flash.writer_status = FLASH_WRITING;
  if (task_create(flash_kivot_task, kKivotStackUnits, flash.image.fields.length, 0, "Flash Kivot") < 0) {
    flash_unlock();
    flash.writer_status = FLASH_WRITE_FAILED;
    release_device();
    return -1;
  }
  return 0;
}

int read_boot_word(const char* path, uint32_t* out) {
  int fd = open(PlatformPath(path), O_RDONLY);
  if (fd < 0) return -1;
  uint8_t b[4];
  ssize_t n = read(fd, b, 4);
  close(fd);
  if (n != 4) return -1;
  *out = get_be32(b);
  return 0;
}

int write_boot_word(const char* path, uint32_t value) {
  int fd = open(PlatformPath(path), O_WRONLY);
  if (fd < 0) return -1;
  uint8_t b[4];
  put_be32(b, value);
  bool ok = write_all(fd, b, 4);
  close(fd);
  return ok ? 0 : -1;
}

}  // namespace

int flash_open(int mode) {
  if (flash.open_count) return -1;
  flash.open_count = 1;
  if (mode == FLASH_PARAMS) {
    flash.mode = FLASH_PARAMS;
    return kParamHandle;
  }
  image_reset();
  flash.header_error = 0;
  flash.newer_than = 0;
  flash.progress = 0;
  flash.mode = FLASH_IMAGE;
  return 0;
}

int flash_write(int, const uint8_t* data, size_t length) {
  if (flash.mode != FLASH_IMAGE || flash.header_error || image_handed_over()) return -1;
  size_t done = 0;
  while (done < length) {
    long used = image_feed(data + done, length - done);
    if (used < 0) return -1;  // the header's refusal is noted
    done += static_cast<size_t>(used);
    if (done == length) break;
    // The rest begins a new image; while the first is written the device
    // stays held and the follower is refused as busy.
    if (image_close() != 0 || flash_open(FLASH_IMAGE) != 0) return -1;
  }
  return static_cast<int>(length);
}

int flash_ioctl(int, int request, void* out) {
  if (flash.mode != FLASH_IMAGE) return -1;
  if (request == FLASH_CTL_NEWER_ONLY && flash.image.header_have == 0) {
    memcpy(&flash.newer_than, out, sizeof flash.newer_than);
    return 0;
  }
  if (request != FLASH_CTL_HEADER || !flash.image.buffer) return -1;
  memcpy(out, flash.image.header, kFwHeaderSize);
  return 0;
}

int flash_close(int fd) {
  if (!flash.open_count) return -1;
  if (image_handed_over()) return 0;  // an image complete before the end is being written
  if (flash.mode == FLASH_PARAMS) {
    release_device();
    return fd == kParamHandle ? 0 : -1;
  }
  return image_close();
}

int flash_is_open() { return flash.open_count; }

int flash_claim_params() { return flash_open(FLASH_PARAMS) < 0 ? -1 : 0; }
void flash_release_params() { flash_close(kParamHandle); }

void flash_unlock() {
  if (unlink(PlatformPath(kFirmwareLock)) != 0 && errno != ENOENT) perror("unlink");
}

int flash_writer_status() { return flash.writer_status; }
void flash_set_writer_status(int status) { flash.writer_status = status; }
int flash_progress() { return flash.progress; }
int flash_receive_state() { return flash.receive_state; }
void flash_set_receive_state(int state) { flash.receive_state = state; }
int flash_header_error() { return flash.header_error; }

int boot_status_confirm() {
  static bool confirmed;
  if (confirmed) return 0;
  confirmed = true;
  printf("SYSTEM_BOOT_OK\n");
  uint32_t system_word, image_word;
  if (read_boot_word(kSystemPartitionPath, &system_word) != 0) return -1;
  if (system_word == BS_FAIL) {
    if (write_boot_word(kSystemPartitionPath, BS_OK) != 0) return -1;
    system_word = BS_OK;
    printf("%s BS_FAIL->BS_OK\n", kSystemPartitionPath);
  } else if (system_word == BS_ERASED || system_word == BS_UPDATE) {
    printf("ERROR: BOOT STATUS OF %s==%x not as EXPECTED\n", kSystemPartitionPath, system_word);
  }
  if (read_boot_word(kImagePartitionPath, &image_word) != 0) return -1;
  if (image_word == BS_OK && system_word != BS_BACKUP) {
    if (write_boot_word(kImagePartitionPath, BS_BACKUP) != 0) return -1;
    printf("%s BS_OK->BS_BACKUP\n", kImagePartitionPath);
  }
  return 0;
}
