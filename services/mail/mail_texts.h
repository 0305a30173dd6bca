// The fixed texts of the replies to mail commands.
#pragma once
#include <cstddef>

extern const char kMailHelpText[];
extern const char kMailPasswordReply[];
extern const char kMailNoPasswordReply[];
extern const char kMailDoneReply[];
extern const char kMailFailedReply[];
// Followed by the names of the refused settings.
extern const char kMailRefusedSettings[];
// The reply to a mail over the size limit (both in bytes).
void mail_size_reply(char* out, size_t size, long mail_size, long limit);

// Results of a firmware update by mail.
enum FirmwareResult : int {
  kFirmwareDone = 0,
  kFirmwareSaveFailed = 13,
  kFirmwareOpenFailed = 100,
  kFirmwareNoPart = 101,
  kFirmwareWrongId = 255,
};
constexpr size_t kFirmwareReplySize = 768;

// The reply to a firmware update with that result.
void mail_firmware_reply(char* out, size_t size, int code);
