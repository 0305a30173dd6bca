// Firmware images through the flash device into a temporary device root.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/flash.h"
#include "core/fw_image.h"
#include "core/product.h"
#include "daemon/mainloop.h"
#include "daemon/startup.h"
#include "kernel_fixture.h"
#include "platform/paths.h"
#include "temp_root.h"

namespace {

constexpr uint32_t kProject = 301;
constexpr uint32_t kHwVersion = 0x12;

// A file that cannot be opened reads as an empty string, so a missing partition shows up as a
// failed comparison.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class FlashTest : public KernelTest {
protected:
  // The key comes last because its public half is written below the new root. The hardware version
  // 0x12 is split into major 1 and minor 2, matching what image() puts in the header.
  void SetUp() override {
    KernelTest::SetUp();
    startup_link_hooks();  // a written image ends in task "shutdown"
    temp_.emplace(std::initializer_list<const char*>{"etc/certs", "dev", "flash"});
    root_ = temp_->path().string();
    // The partition starts with sixteen 0xff bytes; tests of refused images compare against this
    // content.
    std::ofstream(root_ + "/dev/mtdblock1") << std::string(16, '\xff');
    product_params.hw_project = kProject;
    product_params.hw_major = kHwVersion >> 4;
    product_params.hw_minor = kHwVersion & 0xF;
    make_key();
  }
  void TearDown() override {
    KernelTest::TearDown();
    EVP_PKEY_free(key_);
    temp_.reset();
  }

  // Makes an Ed25519 pair. The public half goes to the device as fw_verify.pem, and key_ keeps the
  // private half with which append_signature() signs.
  void make_key() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    FILE* f = fopen((root_ + "/etc/certs/fw_verify.pem").c_str(), "w");
    PEM_write_PUBKEY(f, key_);
    fclose(f);
  }

  // Header, body and (unless unsigned) the signature trailer.
  std::vector<uint8_t> image(const std::string& body, uint32_t project = kProject, bool sign = true) {
    std::vector<uint8_t> img(kFwHeaderSize);
    fw_header_init(img.data(), kFwMagic, kFwTypeRootfs);
    // The checksum covers the body alone, while the signature covers header and body.
    put_be32(&img[8], crc32_raw(0, reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    put_be32(&img[12], static_cast<uint32_t>(body.size()));
    img[32] = 2;
    img[33] = 7;
    // For project 301 (0x12D) and hardware 0x12 this is 0x1200012D. It is stored low byte first at
    // offsets 80 to 83, as 2D 01 00 12, unlike the big-endian fields above.
    uint32_t compat = project | kHwVersion << 24;
    for (int i = 0; i < 4; ++i) img[68 + 4 * 3 + i] = static_cast<uint8_t>(compat >> (8 * i));
    img.insert(img.end(), body.begin(), body.end());
    if (sign) append_signature(&img, img);
    return img;
  }

  // signed_part is taken by value because callers pass the same vector for both arguments: the
  // bytes to sign must not change while the trailer is appended.
  void append_signature(std::vector<uint8_t>* img, std::vector<uint8_t> signed_part) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named, since Ed25519 does its own hashing and signs in a single call. The first
    // EVP_DigestSign just asks for the signature's length, the second one signs.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    size_t len = 0;
    EVP_DigestSign(ctx, nullptr, &len, signed_part.data(), signed_part.size());
    std::vector<uint8_t> sig(len);
    EVP_DigestSign(ctx, sig.data(), &len, signed_part.data(), signed_part.size());
    EVP_MD_CTX_free(ctx);
    uint8_t head[8];
    // The trailer is the magic, the signature's length, both big-endian, and then the signature.
    put_be32(head, kFwSigMagic);
    put_be32(head + 4, static_cast<uint32_t>(len));
    img->insert(img->end(), head, head + 8);
    img->insert(img->end(), sig.begin(), sig.end());
  }

  // Feed the stream in pieces as a receiver would, then close.
  int upload(const std::vector<uint8_t>& stream, size_t piece) {
    int fd = flash_open(FLASH_IMAGE);
    // Descriptor 0 is valid, as it is the one the image device returns, so only a negative value
    // is a failure.
    if (fd < 0) return -1;
    for (size_t at = 0; at < stream.size(); at += piece) {
      size_t n = std::min(piece, stream.size() - at);
      if (flash_write(fd, stream.data() + at, n) < 0) {
        // The device admits one client at a time, so it must be closed after a refused piece too,
        // or the next open would fail. The result is -1 whether a piece or the final close refuses
        // the image.
        flash_close(fd);
        return -1;
      }
    }
    return flash_close(fd);
  }

  std::string partition() { return slurp(root_ + "/dev/mtdblock1"); }

  std::optional<TempRoot> temp_;
  std::string root_;
  EVP_PKEY* key_ = nullptr;
};

}  // namespace

TEST(FwImage, Crc32FromZero) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // This is not the familiar CRC-32 of "abc", 0x352441C2: the register starts at 0 and the result
  // is not inverted.
  EXPECT_EQ(crc32_raw(0, abc, 3), 0xCA6598D0u);
}

TEST_F(FlashTest, GoodImageIsWrittenAndTheDaemonStops) {
  std::vector<uint8_t> img = image(std::string(200000, 'F'));
  // The statement runs in a child process. Its memory is lost, but the partition is a file, so the
  // parent can inspect it afterwards. Exit codes 10 and 11 tell a refused upload from a daemon
  // that did not stop in time.
  EXPECT_EXIT(
      {
        // Header split across pieces (127 bytes, then the rest).
        int fd = flash_open(FLASH_IMAGE);
        flash_write(fd, img.data(), 127);
        flash_write(fd, img.data() + 127, img.size() - 127);
        if (flash_close(fd) != 0) exit(10);
        // The writer thread takes real time: the fake clock moves only
        // while the loop also gives it some.
        for (int i = 0; i < 600000; ++i) {  // a minute at most
          usleep(100);
          ticks_advance_fake(10);
          main_loop_step();
        }
        exit(11);
      },
      testing::ExitedWithCode(2), "check_sys ok Prj:301 HwV:0x12 Version:2.7.0");
  std::string written = partition();
  // Four status bytes, header and body: the signature trailer is checked but not stored. The size
  // is asserted first so that the comparisons below work on a complete image.
  ASSERT_EQ(written.size(), 4 + kFwHeaderSize + 200000);
  EXPECT_EQ(written.substr(0, 4), std::string("\xA0\xFF\xFF\xF0", 4));
  EXPECT_EQ(written.substr(4, kFwHeaderSize + 200000),
            std::string(img.begin(), img.begin() + kFwHeaderSize + 200000));
}

// A stream that goes on after a complete image: the image is written, the
// bytes after it are refused while the writer has it, and closing the
// device then leaves the image to the writer.
TEST_F(FlashTest, BytesAfterACompleteImageLeaveItToTheWriter) {
  std::vector<uint8_t> img = image(std::string(1000, 'T'));
  std::vector<uint8_t> stream = img;
  stream.insert(stream.end(), {'m', 'o', 'r', 'e'});
  EXPECT_EXIT(
      {
        int fd = flash_open(FLASH_IMAGE);
        if (flash_write(fd, stream.data(), stream.size()) != -1) exit(10);
        if (flash_write(fd, stream.data(), 4) != -1) exit(11);
        if (flash_close(fd) != 0) exit(12);
        for (int i = 0; i < 600000; ++i) {
          usleep(100);
          ticks_advance_fake(10);
          main_loop_step();
        }
        exit(13);
      },
      testing::ExitedWithCode(2), "");
  std::string written = partition();
  ASSERT_EQ(written.size(), 4 + kFwHeaderSize + 1000);
  EXPECT_EQ(written.substr(4), std::string(img.begin(), img.begin() + kFwHeaderSize + 1000));
}

// Not a speed test: a loop that spins while the device is held uses a
// whole core, one that sleeps next to nothing.
TEST_F(FlashTest, LoopSleepsWhileAnImageIsHalfReceived) {
  std::vector<uint8_t> img = image(std::string(200000, 'H'));
  EXPECT_EXIT(
      {
        int fd = flash_open(FLASH_IMAGE);
        if (fd < 0 || flash_write(fd, img.data(), img.size() / 2) < 0) exit(10);
        std::thread judge([] {
          std::this_thread::sleep_for(std::chrono::seconds(2));
          rusage used = {};
          getrusage(RUSAGE_SELF, &used);
          double seconds = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
          fprintf(stderr, "cpu %.3f s\n", seconds);
          // Half a second within two seconds is far below the full core a spinning loop would use,
          // yet leaves room for a slow machine. _exit ends the process from this thread without
          // running exit handlers while the loop is still active.
          _exit(seconds < 0.5 ? 0 : 1);
        });
        for (;;) main_loop_step();
      },
      testing::ExitedWithCode(0), "cpu");
}

TEST_F(FlashTest, RefusedImagesLeaveThePartitionUntouched) {
  std::string before = partition();
  std::vector<uint8_t> good = image("firmware body");

  std::vector<uint8_t> flipped = good;
  // The header keeps the checksum and the signature of the unchanged body, so neither matches any
  // more.
  flipped[kFwHeaderSize + 3] ^= 1;
  std::vector<uint8_t> foreign = image("firmware body", kProject + 1);
  // Keeps 5 of the 13 body bytes and no trailer, so the image is still incomplete when the device
  // is closed.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + kFwHeaderSize + 5);
  std::vector<uint8_t> huge = image("x");
  // So close to the 32-bit limit that adding the header size in 32 bits would wrap to a small
  // number.
  put_be32(&huge[12], 0xFFFFFFF0);
  std::vector<uint8_t> unsigned_image = image("firmware body", kProject, false);
  std::vector<uint8_t> bad_signature = good;
  bad_signature.back() ^= 0x40;
  std::vector<uint8_t> signed_by_other = image("firmware body", kProject, false);
  EVP_PKEY* mine = key_;
  // Cleared so that EVP_PKEY_keygen allocates a new key; given the old pointer it would overwrite
  // the fixture's key. The original is put back afterwards because TearDown() frees it.
  key_ = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key_);
  EVP_PKEY_CTX_free(ctx);
  append_signature(&signed_by_other, signed_by_other);
  EVP_PKEY_free(key_);
  key_ = mine;

  struct Case {
    const char* what;
    const std::vector<uint8_t>* stream;
  } cases[] = {
      {"flipped body byte", &flipped},   {"other product", &foreign},
      {"truncated stream", &truncated},  {"huge length", &huge},
      {"no signature", &unsigned_image}, {"altered signature", &bad_signature},
      {"signed by another key", &signed_by_other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upload(*c.stream, 1000), -1) << c.what;
    // Lets the tasks run before looking, so that a write started by mistake would show in the
    // partition. The device must also be free again and no lock file left.
    run();
    EXPECT_EQ(flash_is_open(), 0) << c.what;
    EXPECT_EQ(partition(), before) << c.what;
    EXPECT_EQ(access((root_ + "/flash/firmware.LCK").c_str(), F_OK), -1) << c.what;
  }

  // Without the verification key even a well signed image is refused.
  unlink((root_ + "/etc/certs/fw_verify.pem").c_str());
  // The same image that is otherwise valid, so the missing key is what makes the difference.
  EXPECT_EQ(upload(good, 4096), -1);
  EXPECT_EQ(partition(), before);
}

// The update client's image must be newer than the running release
// (asked for before the header); other uploads take any release.
TEST_F(FlashTest, NewerOnlyRefusesAnImageNoNewerThanTheRelease) {
  std::vector<uint8_t> img = image("firmware body");  // release 2.7.0
  const struct {
    uint32_t running;
    bool taken;
  } cases[] = {{0x02070000, false}, {0x02080000, false}, {0x0206FFFF, true}};
  for (const auto& c : cases) {
    // The release is packed with the major number in the top byte and the minor in the next: 2.7.0
    // is 0x02070000. An equal release is refused, and 0x0206FFFF is the highest value below it
    // that still lets the image in.
    uint32_t release = c.running;
    int fd = flash_open(FLASH_IMAGE);
    ASSERT_EQ(flash_ioctl(fd, FLASH_CTL_NEWER_ONLY, &release), 0);
    // An accepted header returns its byte count. A refusal comes with the header itself, before a
    // single body byte is sent.
    EXPECT_EQ(flash_write(fd, img.data(), kFwHeaderSize), c.taken ? static_cast<int>(kFwHeaderSize) : -1) << c.running;
    EXPECT_EQ(flash_header_error(), c.taken ? 0 : FLASH_NOT_NEWER) << c.running;
    EXPECT_EQ(flash_ioctl(fd, FLASH_CTL_NEWER_ONLY, &release), -1) << "only before the header";
    EXPECT_EQ(flash_close(fd), -1);  // refused, or incomplete
    EXPECT_EQ(flash_is_open(), 0);
  }
  EXPECT_EQ(access((root_ + "/flash/firmware.LCK").c_str(), F_OK), -1);
}

TEST_F(FlashTest, OneClientAtATime) {
  int params = flash_open(FLASH_PARAMS);
  // The parameter device has a descriptor above 0 and the image device has 0, which the literal in
  // flash_close(0) below depends on.
  ASSERT_GT(params, 0);
  EXPECT_EQ(flash_open(FLASH_IMAGE), -1);
  EXPECT_EQ(flash_close(params), 0);
  EXPECT_EQ(flash_open(FLASH_IMAGE), 0);
  EXPECT_EQ(flash_open(FLASH_PARAMS), -1);
  EXPECT_EQ(flash_close(0), -1);  // nothing was fed: refused and released
  EXPECT_EQ(flash_is_open(), 0);
}

TEST_F(FlashTest, BootStatusConfirmedOncePerRun) {
  // The length is given because the status contains a zero byte, at which a plain literal would
  // end.
  std::ofstream(root_ + "/dev/mtdblock0") << std::string("\xA0\xFF\xFF\x00", 4);
  std::ofstream(root_ + "/dev/mtdblock1") << std::string("\xA0\xFF\xF0\x00", 4);
  testing::internal::CaptureStdout();
  // One call changes both partitions: the third byte of the first goes from FF to F0, that of the
  // second from F0 to 00. Both steps merely clear bits, and the other bytes must stay as they
  // were.
  EXPECT_EQ(boot_status_confirm(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("/dev/mtdblock0 BS_FAIL->BS_OK"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/mtdblock1 BS_OK->BS_BACKUP"), std::string::npos) << out;
  EXPECT_EQ(slurp(root_ + "/dev/mtdblock0"), std::string("\xA0\xFF\xF0\x00", 4));
  EXPECT_EQ(slurp(root_ + "/dev/mtdblock1"), std::string("\xA0\xFF\x00\x00", 4));
}
