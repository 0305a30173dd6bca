// The FTP server: "ftpd" on port 21 (explicit TLS by AUTH) and "ftpsd" on
// port 990 (implicit TLS). It has no file system: a fixed table of virtual
// files can be listed and fetched, and a STOR to a virtual name prints on a
// logical printer, loads a parameter file or loads a firmware image. No name
// from a client reaches a path of the host.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/timer.h"
#include "services/service_table.h"

class ConnectionStream;
class Socket;
class TcpSocket;
struct PrintJob;

constexpr int kFtpPort = 21;
constexpr int kFtpsPort = 990;
constexpr int kFtpDataPort = 20;
constexpr int kFtpsDataPort = 989;
constexpr int kFtpMaxConnections = 8;
constexpr int kFtpStackUnits = 4096;
constexpr size_t kFtpWordSize = 256;   // a command word or argument: 255 characters
constexpr size_t kFtpReplySize = 256;
constexpr size_t kFtpUserSize = 16;    // the user name keeps 15 characters
constexpr size_t kFtpParamLineSize = 656;
// A parameter file larger than this is refused: the device writes none
// near it.
constexpr size_t kFtpParamFileMax = 65536;
constexpr size_t kFtpDropChunk = 1024;  // the unread rest of a file that did not print
constexpr int kFtpIdleSeconds = 900;
constexpr int kFtpIdleMinSeconds = 30;
constexpr int kFtpIdleMaxSeconds = 5400;
// How long a passive data port waits for the client's connection.
constexpr Ticks kFtpDataWaitTicks = 30 * kTicksPerSecond;
// While it waits, how often it looks whether the control connection closed.
constexpr Ticks kFtpControlCheckTicks = kTicksPerSecond;
// The time from the connection to a login: a client that never logs in
// cannot keep a session slot for the idle timeout.
constexpr int kFtpLoginSeconds = 30;
// Active data connections below this port are refused (no bounce to a
// privileged service).
constexpr int kFtpLowestDataPort = 1024;

// A command line that came during a print, held to run after it.
struct FtpHeldCommand {
  char words[3][kFtpWordSize];
  int argc;
};
// How many commands a client may send during one print and still have its
// ABOR heard at once; more are read only after the print.
constexpr int kFtpHeldCommands = 4;

enum FtpState : int { kFtpWaitUser = 2, kFtpWaitPass = 3, kFtpLoggedIn = 4 };
enum FtpType : int { kFtpAscii = 0, kFtpBinary = 1 };
constexpr int kFtpControlTls = 0x1;
constexpr int kFtpPbszSeen = 0x4;
constexpr int kFtpDataTls = 0x100;

struct FtpSession {
  FtpSession(ConnectionStream& control_stream, TcpSocket& client_socket)
      : control(control_stream), client(client_socket) {}

  ConnectionStream& control;
  TcpSocket& client;
  int state = kFtpWaitUser;
  int type = kFtpAscii;
  char reply[kFtpReplySize] = {};
  char words[3][kFtpWordSize] = {};  // the command and up to two arguments
  int argc = 0;
  char user[kFtpUserSize] = {};
  Socket* data = nullptr;  // the data connection in preparation or established
  bool passive = false;    // data was accepted on a passive port
  int idle_seconds = kFtpIdleSeconds;
  int result_action = 4;   // the request_shutdown code when the session ends; 4 none
  int flags = 0;
  int data_port = kFtpDataPort;
  bool quit = false;
  int failed_logins = 0;
  // After EPSV ALL only EPSV sets up a data connection.
  bool epsv_all = false;
  // During a print: the client sent on the control connection or closed it.
  bool control_stirred = false;
  // Commands that came during a print, read to see whether one was ABOR,
  // and run in order once the print has its reply.
  FtpHeldCommand held[kFtpHeldCommands] = {};
  int held_count = 0;
  // The settings a parameter file set values they refuse.
  char refused[kFtpReplySize - 64] = {};
};

// The connection handler of both services; arg 1 is implicit TLS.
ConnectionEnd ftpd_connection(ConnectionStream& stream, TcpSocket& client, int implicit_tls);

// Replies by their number in the server's reply table; number fills the
// replies that show a port or a wait in seconds.
enum FtpReply : int {
  kFtpReady = 0, kFtpNeedPass = 1, kFtpLoggedInReply = 2, kFtpOk = 3, kFtpDone = 4,
  kFtpGoodbye = 6, kFtpOpening = 7, kFtpNoFile = 8, kFtpHelp = 9, kFtpUnknown = 10,
  kFtpNotAccepted = 11, kFtpTypeSet = 12, kFtpModeSet = 13, kFtpLoginFirst = 14, kFtpBadSequence = 15,
  kFtpTimeout = 16, kFtpMissing = 17, kFtpNoPrintSlot = 20, kFtpStruSet = 21, kFtpNoData = 22,
  kFtpNoFiles = 23, kFtpIdleNow = 24, kFtpIdleSet = 25, kFtpIdleRange = 26, kFtpSiteHelp = 27,
  kFtpAborted = 28, kFtpAbortOk = 29, kFtpOk225 = 30, kFtpResetting = 31, kFtpOk250 = 32, kFtpPwd = 33,
  kFtpJobCanceled = 34, kFtpInvalid = 35, kFtpNeedBinary = 36, kFtpLoginIncorrect = 37, kFtpBiosDone = 38,
  kFtpDownloadFailed = 39, kFtpDownloadDone = 40, kFtpBadDownload = 41, kFtpFlashError = 42,
  kFtpParamsWritten = 43, kFtpSyntax = 44, kFtpPassive = 45, kFtpBadProtocol = 46,
  kFtpExtPassive = 47, kFtpFeatures = 48, kFtpOk234 = 49, kFtpPbsz0 = 50, kFtpPbszIs0 = 51,
  kFtpInsecure = 52, kFtpNeedPbsz = 53, kFtpProt504 = 54, kFtpProt536 = 55, kFtpSystem = 56,
  kFtpTooManyTries = 57, kFtpNotAfterEpsvAll = 58, kFtpParamsTooLarge = 59, kFtpParamsRefused = 60,
  kFtpParamsNotStored = 61, kFtpParamsShutOut = 62, kFtpPrintBusy = 63, kFtpNotImplemented = 64,
  kFtpSuperfluous = 65, kFtpReplyCount = 66,
};
// What reply 46 (522) tells the client to use: the network protocols by
// their EPRT and EPSV numbers (1 IPv4, 2 IPv6), or EPSV in place of PASV.
enum FtpUse : int { kFtpUseIpv4OrIpv6 = 0, kFtpUseIpv4 = 1, kFtpUseIpv6 = 2, kFtpUseEpsv = 3 };
// Format reply `index` into the session's reply buffer (cut, never past it)
// and send it on the control connection.
void ftp_reply(FtpSession& s, int index, int number = 0);
// The text of a reply as it would be sent; for tests.
const char* ftp_reply_text(FtpSession& s, int index, int number = 0);

// Read the next command line into the words: false when none came.
bool ftp_read_words(FtpSession& s);
// Hold the command line just read, to run once the print under way has its
// reply; the caller sees that there is room.
void ftp_hold_command(FtpSession& s);

// Data connections (ftp_data.cpp).
void ftp_data_drop(FtpSession& s);
void ftp_cmd_port(FtpSession& s);
void ftp_cmd_eprt(FtpSession& s);
void ftp_cmd_pasv(FtpSession& s);
void ftp_cmd_epsv(FtpSession& s);
// Connect the prepared data connection, announce it (reply 7) and attach
// it to stream, which owns the socket then; TLS on it when the client asked
// for protection. 0 when that failed (reply 22 or 28 sent).
int ftp_data_open(FtpSession& s, ConnectionStream& stream, const char* caller);

// Transfers (ftp_transfer.cpp).
void ftp_cmd_list(FtpSession& s);
void ftp_cmd_retr(FtpSession& s);
void ftp_cmd_stor(FtpSession& s);

// The virtual files (ftp_vfs.cpp).
// 1 for a name of the table other than the print targets' row.
int vfs_exists(const char* name);
// The listing into stream, long (LIST) or names only (NLST): 0 when no file
// is listed.
int vfs_list(ConnectionStream& stream, int long_form);
int vfs_count_listed();
void vfs_retrieve(ConnectionStream& stream, const char* name);
// The built-in printing scripts: their text by file name, null for others.
const char* ftp_script(const char* name);

// Remove leading and trailing white space in place; returns the start.
char* trim(char* text);
