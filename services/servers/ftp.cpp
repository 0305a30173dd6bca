// The FTP control connection: the reply table, the command table and the
// session loop of "ftpd" and "ftpsd".
#include "services/servers/ftp.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/params.h"
#include "core/secret.h"
#include "core/shutdown.h"
#include "net/idle_slots.h"
#include "net/if.h"
#include "net/login_throttle.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/utils.h"
#include "print/port.h"

namespace {

constexpr const char* kSupportMail = "ps-support@example.net";
constexpr int kPortsPerDigit = 8;
constexpr int kFtpTableOrder = 60;

// What fills a reply's conversions.
enum class Fill {
  kNone, kLiteral, kSysName, kArg1, kArg2, kUser, kCommand, kLoginHint, kIdle, kIdleNow, kIdleRange,
  kTransfer, kSyntax, kPassive, kPort, kNumber, kHelp, kSiteHelp, kUseInstead, kRefused, kClient,
};

struct ReplyRow {
  const char* text;
  Fill fill;
};

const ReplyRow kReplies[kFtpReplyCount] = {
    {"220 %s FTP server ready.\r\n", Fill::kSysName},
    {"331 Password required for %s.\r\n", Fill::kArg1},
    {"230 User %s logged in.\r\n", Fill::kUser},
    {"200 %s command successful.\r\n", Fill::kCommand},
    {"226 Transfer complete.\r\n", Fill::kNone},
    {"501 Cannot open file to write, check for valid name.\r\n", Fill::kNone},
    {"221 Goodbye.\r\n", Fill::kNone},
    {"150 %s data connection for %s (%s,%d).\r\n", Fill::kTransfer},
    {"550 %s: No such file or directory.\r\n", Fill::kArg1},
    {"214-The following commands are recognized.\r\n"
     "    ABOR  CWD   EPRT  EPSV  HELP  LIST  MODE  NLST  NOOP  PAS.\r\n"
     "    PASV  PORT  PWD   RETR  SITE  STOR  STRU  TYPE  QUIT  USE.\r\n"
     "214 Direct comments and bugs to %s.\r\n",
     Fill::kHelp},
    {"500 '%s': command not understood.\r\n", Fill::kCommand},
    {"504 Parameter %s not accepted, not implemented.\r\n", Fill::kArg1},
    {"200 Type set to %s.\r\n", Fill::kArg1},
    {"200 Mode set to %s, stream mode.\r\n", Fill::kArg1},
    {"530 Please login with USER%s.\r\n", Fill::kLoginHint},
    {"503 Error in command sequence.\r\n", Fill::kNone},
    {"421 Timeout (%d seconds): closing control connection.\r\n", Fill::kIdle},
    {"501 Required parameter missing.\r\n", Fill::kNone},
    {"552 No tcp slot available.\r\n", Fill::kNone},
    {"552 No ftp slot available.\r\n", Fill::kNone},
    {"552 No print slot available.\r\n", Fill::kNone},
    {"200 STRU set to %s, file structure.\r\n", Fill::kArg1},
    {"425 Cannot open data connection.\r\n", Fill::kNone},
    {"550 No files found.\r\n", Fill::kNone},
    {"200 Current idle time limit is %d seconds; max %d.\r\n", Fill::kIdleNow},
    {"200 Maximum idle time set to %s seconds.\r\n", Fill::kArg2},
    {"501 Maximum idle time must be between %d and %d seconds.\r\n", Fill::kIdleRange},
    {"214-The following SITE commands are recognized.\r\n"
     "    HELP  RESET  IDLE  STP.\r\n"
     "214 Direct comments and bugs to %s.\r\n",
     Fill::kSiteHelp},
    {"426 Transfer aborted. Data connection closed.\r\n", Fill::kNone},
    {"226 Abort successful.\r\n", Fill::kNone},
    {"225 %s command successful.\r\n", Fill::kCommand},
    {"200 Resetting parameters, please quit.\r\n", Fill::kNone},
    {"250 %s command successful.\r\n", Fill::kCommand},
    {"257 \"/\" is current directory.\r\n", Fill::kNone},
    {"426 Transfer cancelled by printer.\r\n", Fill::kNone},
    {"501 Parameter '%s' invalid.\r\n", Fill::kArg1},
    {"501 Invalid file transfer type, please use 'binary'.\r\n", Fill::kNone},
    {"530 Login incorrect.\r\n", Fill::kNone},
    {"226 BIOS download done, please quit.\r\n", Fill::kNone},
    // An image that was not stored is no completed transfer: the client
    // (a script's exit status) hears a failure, busy flash as one to retry.
    {"450 Download failed, please quit.\r\n", Fill::kNone},
    {"226 Download done, please quit.\r\n", Fill::kNone},
    {"553 Invalid download file.\r\n", Fill::kNone},
    // Sent as it stands: the '%' is text, never a conversion.
    {"451 Flash programming error. Error Code %.\r\n", Fill::kLiteral},
    {"226 Parameter file written, please quit.\r\n", Fill::kNone},
    {"214 Syntax: %s %s [<sp> %s].\r\n", Fill::kSyntax},
    {"227 Entering passive mode (%d,%d,%d,%d,%d,%d).\r\n", Fill::kPassive},
    {"522 Network protocol not supported, use %s.\r\n", Fill::kUseInstead},
    {"229 Entering extended passive mode(|||%d|).\r\n", Fill::kPort},
    {"211-Features:\r\n AUTH TLS\r\n EPRT\r\n EPSV\r\n PBSZ\r\n PROT\r\n211 End\r\n", Fill::kNone},
    {"234 %s command successful.\r\n", Fill::kCommand},
    {"200 PBSZ 0 successful.\r\n", Fill::kNone},
    {"200 PBSZ=0 successful.\r\n", Fill::kNone},
    {"503 %s not allowed on insecure control connection\r\n", Fill::kCommand},
    {"503 You must issue the PBSZ command prior to PROT\r\n", Fill::kNone},
    {"504 PROT %s unsupported\r\n", Fill::kArg1},
    {"536 PROT %s unsupported\r\n", Fill::kArg1},
    {"215 UNIX Type: L8\r\n", Fill::kNone},
    {"421 Too many wrong passwords: try again in %d seconds.\r\n", Fill::kNumber},
    {"503 %s not allowed after EPSV ALL.\r\n", Fill::kCommand},
    {"552 Parameter file too large, nothing changed.\r\n", Fill::kNone},
    {"550 Invalid parameter file, nothing changed: %s.\r\n", Fill::kRefused},
    {"451 Parameter file not stored, try again.\r\n", Fill::kNone},
    {"550 Parameter file not stored: the allowed hosts would not include this computer (%s).\r\n", Fill::kClient},
    // Busy is no reason to give the file up: a 4xx tells the client to send
    // it again later (RFC 959), a 5xx that it never will be taken.
    {"450 No print slot available, try again later.\r\n", Fill::kNone},
    // A standard command this server does not do, told apart from a word
    // nobody knows (500): the client learns the feature is missing here.
    {"502 %s command not implemented.\r\n", Fill::kCommand},
    {"202 %s command not needed, ignored.\r\n", Fill::kCommand},
};

// What a 522 names in place of what the client asked for, by FtpUse.
const char* const kUseInstead[] = {"(1,2)", "(1)", "(2)", "EPSV"};

const char* use_instead(int use) {
  return use > 0 && use < static_cast<int>(std::size(kUseInstead)) ? kUseInstead[use] : kUseInstead[0];
}

const char* arg1(const FtpSession& s) { return s.words[1]; }
const char* arg2(const FtpSession& s) { return s.words[2]; }

// The replies' formats come only from the table above, each with the
// conversions its Fill names (the reply test checks every row).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int format_transfer(FtpSession& s, const char* text) {
  const char* peer = "";
  int port = 0;
  if (s.data) {
    const auto* remote = reinterpret_cast<const sockaddr*>(&s.data->remote);
    peer = sock_ntop(remote, 0);
    int p = sock_addr_port(remote);
    port = p < 0 ? 0 : ntohs(static_cast<uint16_t>(p));
  }
  return snprintf(s.reply, sizeof s.reply, text, s.type == kFtpBinary ? "Binary" : "ASCII", arg1(s), peer, port);
}

// The limit that ends a silent session: the login's before a login.
int timeout_seconds(const FtpSession& s) { return s.state == kFtpLoggedIn ? s.idle_seconds : kFtpLoginSeconds; }

// The reply in s.reply; its length untruncated, as snprintf tells it.
int format_reply(FtpSession& s, const ReplyRow& row, int number) {
  const char* text = row.text;
  char* out = s.reply;
  const size_t size = sizeof s.reply;
  uint32_t a = net_ipv4_addr();
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&a);
  switch (row.fill) {
    case Fill::kNone:
    case Fill::kLiteral: return snprintf(out, size, "%s", text);
    case Fill::kSysName: return snprintf(out, size, text, param_values.sys_name);
    case Fill::kArg1: return snprintf(out, size, text, arg1(s));
    case Fill::kArg2: return snprintf(out, size, text, arg2(s));
    case Fill::kUser: return snprintf(out, size, text, s.user);
    case Fill::kCommand: return snprintf(out, size, text, s.words[0]);
    case Fill::kLoginHint: return snprintf(out, size, text, param_values.passwd[0] ? " and PATH" : "");
    case Fill::kIdle: return snprintf(out, size, text, timeout_seconds(s));
    case Fill::kIdleNow: return snprintf(out, size, text, s.idle_seconds, kFtpIdleMaxSeconds);
    case Fill::kIdleRange: return snprintf(out, size, text, kFtpIdleMinSeconds, kFtpIdleMaxSeconds);
    case Fill::kTransfer: return format_transfer(s, text);
    case Fill::kSyntax: return snprintf(out, size, text, arg1(s), arg2(s), s.words[0]);
    case Fill::kPassive:
      return snprintf(out, size, text, b[0], b[1], b[2], b[3], (number >> 8) & 0xFF, number & 0xFF);
    case Fill::kPort:
    case Fill::kNumber: return snprintf(out, size, text, number);
    case Fill::kHelp:
    case Fill::kSiteHelp: return snprintf(out, size, text, kSupportMail);
    case Fill::kUseInstead: return snprintf(out, size, text, use_instead(number));
    case Fill::kRefused: return snprintf(out, size, text, s.refused);
    case Fill::kClient:
      return snprintf(out, size, text, sock_ntop(reinterpret_cast<const sockaddr*>(&s.client.remote), 0));
  }
  return 0;
}
#pragma GCC diagnostic pop

// A reply cut to the buffer still ends its line.
void end_line(FtpSession& s) {
  size_t n = strlen(s.reply);
  s.reply[n - 2] = '\r';
  s.reply[n - 1] = '\n';
}

bool password_matches(const char* given) { return secret_equals(given, strlen(given), param_values.passwd); }

void cmd_user(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  size_t n = strnlen(arg1(s), sizeof s.user - 1);
  memcpy(s.user, arg1(s), n);
  s.user[n] = '\0';
  if (param_values.passwd[0]) {
    s.state = kFtpWaitPass;
    return ftp_reply(s, kFtpNeedPass);
  }
  s.state = kFtpLoggedIn;
  ftp_reply(s, kFtpLoggedInReply);
}

// A client that got the password wrong this often is sent away.
constexpr int kMaxFailedLogins = 3;

// A sender slowed by wrong passwords is sent away at once, told when to
// come back, its password unread: waiting outside, it holds no connection.
void cmd_pass(FtpSession& s) {
  if (s.state != kFtpWaitPass) return ftp_reply(s, kFtpBadSequence);
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  const sockaddr_storage& sender = s.client.remote;
  Ticks wait = login_throttle_remaining(kLoginFtp, sender);
  bool ok = wait == 0 && password_matches(arg1(s));
  memset(s.words[1], 0, sizeof s.words[1]);  // the password stays nowhere
  if (wait > 0) {
    ftp_reply(s, kFtpTooManyTries, login_throttle_seconds(wait));
    s.quit = true;
    return;
  }
  s.state = ok ? kFtpLoggedIn : kFtpWaitUser;
  ftp_reply(s, ok ? kFtpLoggedInReply : kFtpLoginIncorrect);
  if (ok) return login_throttle_passed(kLoginFtp, sender);
  login_throttle_failed(kLoginFtp, sender);
  if (++s.failed_logins >= kMaxFailedLogins) s.quit = true;
}

// Commands held during a print behind the AUTH came in the clear: run
// after the handshake they would pass for commands sent over TLS, so no
// session starts over them (the stream refuses its unread bytes alike).
void start_control_tls(FtpSession& s, int flags) {
  ftp_reply(s, kFtpOk234);
  if (s.held_count > 0 || !s.control.upgrade_ssl23(0)) {
    fprintf(stderr, "%s(): upgrade_ssl23() failed\n", "process_command");
    s.quit = true;  // the client is mid-handshake: nothing more can be said
    return;
  }
  s.flags |= flags;
}

// A control connection already protected (AUTH before, or port 990) is
// not taken over by a second handshake: its session would be lost, and
// the client's next bytes, records of the first, can never be a greeting.
void cmd_auth(FtpSession& s) {
  if (s.flags & kFtpControlTls) return ftp_reply(s, kFtpBadSequence);
  const char* a = arg1(s);
  if (!strcmp(a, "TLS") || !strcmp(a, "TLS-C")) return start_control_tls(s, kFtpControlTls);
  if (!strcmp(a, "SSL") || !strcmp(a, "TLS-P")) return start_control_tls(s, kFtpControlTls | kFtpDataTls);
  ftp_reply(s, kFtpNotAccepted);
}

void cmd_pbsz(FtpSession& s) {
  if (!(s.flags & kFtpControlTls)) return ftp_reply(s, kFtpInsecure);
  s.flags |= kFtpPbszSeen;
  ftp_reply(s, strcmp(arg1(s), "0") == 0 ? kFtpPbsz0 : kFtpPbszIs0);
}

void cmd_prot(FtpSession& s) {
  if (!(s.flags & kFtpControlTls)) return ftp_reply(s, kFtpInsecure);
  if (!(s.flags & kFtpPbszSeen)) return ftp_reply(s, kFtpNeedPbsz);
  const char* a = arg1(s);
  if (!strcmp(a, "C") || !strcmp(a, "P")) {
    if (*a == 'P') s.flags |= kFtpDataTls;
    else s.flags &= ~kFtpDataTls;
    return ftp_reply(s, kFtpOk);
  }
  ftp_reply(s, !strcmp(a, "S") || !strcmp(a, "E") ? kFtpProt536 : kFtpProt504);
}

void cmd_abor(FtpSession& s) {
  if (!s.data) return ftp_reply(s, kFtpOk225);
  ftp_data_drop(s);
  ftp_reply(s, kFtpAbortOk);
}

void cmd_cwd(FtpSession& s) {
  ftp_reply(s, s.argc < 1 || !strcmp(arg1(s), "/") ? kFtpOk250 : kFtpNoFile);
}

void cmd_feat(FtpSession& s) { ftp_reply(s, s.argc ? kFtpInvalid : kFtpFeatures); }

// OPTS (RFC 2389) sets a feature's options: none of this server's has
// any, so each asked for is refused with the 501 RFC 2389 gives for it.
void cmd_opts(FtpSession& s) { ftp_reply(s, s.argc ? kFtpInvalid : kFtpMissing); }

// HELP SITE IDLE and SITE HELP IDLE: the syntax line of SITE IDLE.
void idle_syntax(FtpSession& s) {
  snprintf(s.words[1], sizeof s.words[1], "SITE");
  snprintf(s.words[0], sizeof s.words[0], "maximum-idle-time");
  ftp_reply(s, kFtpSyntax);
}

void cmd_help(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpHelp);
  if (strcmp(arg1(s), "SITE") != 0) return ftp_reply(s, kFtpNotAccepted);
  if (s.argc == 2 && !strcmp(arg2(s), "IDLE")) return idle_syntax(s);
  ftp_reply(s, kFtpSiteHelp);
}

// MODE, STRU and TYPE: one letter chooses, in either case.
void cmd_mode(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  ftp_reply(s, (arg1(s)[0] | 0x20) == 's' ? kFtpModeSet : kFtpNotAccepted);
}

void cmd_stru(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  ftp_reply(s, (arg1(s)[0] | 0x20) == 'f' ? kFtpStruSet : kFtpNotAccepted);
}

void cmd_type(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  int c = arg1(s)[0] | 0x20;
  if (c != 'a' && c != 'i') return ftp_reply(s, kFtpNotAccepted);
  s.type = c == 'i' ? kFtpBinary : kFtpAscii;
  ftp_reply(s, kFtpTypeSet);
}

void cmd_noop(FtpSession& s) { ftp_reply(s, kFtpOk); }
// Nothing is stored that needs room set aside: ALLO is a NOOP here.
void cmd_allo(FtpSession& s) { ftp_reply(s, kFtpSuperfluous); }
void cmd_pwd(FtpSession& s) { ftp_reply(s, kFtpPwd); }
void cmd_syst(FtpSession& s) { ftp_reply(s, kFtpSystem); }

void cmd_quit(FtpSession& s) {
  ftp_reply(s, kFtpGoodbye);
  s.control.replay_spool(0);
  if (s.control.socket) s.control.socket->disconnect();
  s.quit = true;
}

void site_idle(FtpSession& s) {
  if (s.argc < 2) return ftp_reply(s, kFtpIdleNow);
  char* end = nullptr;
  long seconds = strtol(arg2(s), &end, 10);
  if (*end || end == arg2(s) || seconds < kFtpIdleMinSeconds || seconds > kFtpIdleMaxSeconds) {
    return ftp_reply(s, kFtpIdleRange);
  }
  s.idle_seconds = static_cast<int>(seconds);
  s.control.read_timeout = s.idle_seconds * kTicksPerSecond;
  ftp_reply(s, kFtpIdleSet);
}

// SITE STPn: a status page on port n-1 (0: the first attached port).
void site_status_page(FtpSession& s) {
  int c = arg1(s)[3];
  int port = 0;
  if (c == '0') port = -1;
  else if (c >= '1' && c <= '9') port = (c - '1') % kPortsPerDigit;
  int task = task_create(status_page_task, kStatusPageStackUnits, port, kPageStatus, "SPg5");
  ftp_reply(s, task >= 0 ? kFtpOk : kFtpPrintBusy);
}

void cmd_site(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpUnknown);
  const char* a = arg1(s);
  if (!strcmp(a, "HELP")) {
    if (s.argc == 2 && !strcmp(arg2(s), "IDLE")) return idle_syntax(s);
    return ftp_reply(s, kFtpSiteHelp);
  }
  if (!strcmp(a, "RESET")) {
    s.result_action = SHUTDOWN_FACTORY_RESET;
    return ftp_reply(s, kFtpResetting);
  }
  if (!strcmp(a, "IDLE")) return site_idle(s);
  if (!strncmp(a, "STP", 3)) return site_status_page(s);
  ftp_reply(s, kFtpUnknown);
}

struct CommandRow {
  const char* name;
  void (*run)(FtpSession& s);
  bool needs_login;
  // Sets up a data connection other than by EPSV: refused after EPSV ALL,
  // by which a client behind a translating router asks for EPSV only.
  bool not_after_epsv_all = false;
};

const CommandRow kCommands[] = {
    {"ABOR", cmd_abor, false},           {"ALLO", cmd_allo, false},           {"AUTH", cmd_auth, false},
    {"PBSZ", cmd_pbsz, false},           {"PROT", cmd_prot, false},           {"CWD", cmd_cwd, false},
    {"EPRT", ftp_cmd_eprt, false, true}, {"EPSV", ftp_cmd_epsv, false},       {"FEAT", cmd_feat, false},
    {"HELP", cmd_help, false},           {"MODE", cmd_mode, false},           {"NLST", ftp_cmd_list, true},
    {"LIST", ftp_cmd_list, true},        {"NOOP", cmd_noop, false},           {"OPTS", cmd_opts, false},
    {"PASS", cmd_pass, false},           {"PWD", cmd_pwd, false},             {"PASV", ftp_cmd_pasv, false, true},
    {"PORT", ftp_cmd_port, false, true}, {"QUIT", cmd_quit, false},           {"RETR", ftp_cmd_retr, true},
    {"SITE", cmd_site, true},            {"STOR", ftp_cmd_stor, true},        {"STRU", cmd_stru, false},
    {"SYST", cmd_syst, false},           {"TYPE", cmd_type, false},           {"USER", cmd_user, false},
};

// Standard commands (RFC 959, 2228, 2640, 3659) that the server does not
// do: a file system's, resuming and the security exchanges other than TLS.
constexpr const char* kNotImplemented[] = {
    "ACCT", "ADAT", "APPE", "CCC",  "CDUP", "CONF", "DELE", "ENC",  "LANG", "MDTM", "MIC", "MKD",
    "MLSD", "MLST", "REIN", "REST", "RMD",  "RNFR", "RNTO", "SIZE", "SMNT", "STAT", "STOU",
};

bool not_implemented(const char* word) {
  for (const char* name : kNotImplemented) {
    if (!strcmp(name, word)) return true;
  }
  return false;
}

void process_command(FtpSession& s) {
  for (const CommandRow& c : kCommands) {
    if (strcmp(c.name, s.words[0]) != 0) continue;
    if (c.needs_login && s.state != kFtpLoggedIn) return ftp_reply(s, kFtpLoginFirst);
    if (c.not_after_epsv_all && s.epsv_all) return ftp_reply(s, kFtpNotAfterEpsvAll);
    return c.run(s);
  }
  ftp_reply(s, not_implemented(s.words[0]) ? kFtpNotImplemented : kFtpUnknown);
}

// Telnet commands before a command word (a client interrupting a transfer
// sends IAC IP and IAC DM ahead of ABOR) are no part of it.
constexpr unsigned char kTelnetIac = 0xFF;

void strip_telnet(char* word) {
  size_t n = 0;
  while (static_cast<unsigned char>(word[n]) == kTelnetIac && word[n + 1]) n += 2;
  if (n) memmove(word, word + n, strlen(word + n) + 1);
}

// One command line: the command and up to two arguments, cut to 255
// characters each; the rest of the line is skipped. Waiting for a line the
// session is idle: when the service is full, a host's sessions that only
// hold their slots give them up to clients that wait, all but its last
// once logged in (else one host could keep FTP from everybody with
// logged-in sessions); a session running a command keeps its slot.
void read_command(FtpSession& s) {
  idle_slot_working(s.client, false);
  if (!ftp_read_words(s)) return;
  idle_slot_working(s.client, s.state == kFtpLoggedIn);
  process_command(s);
}

// The next command: those that came during a print were read already.
void next_command(FtpSession& s) {
  if (s.held_count == 0) return read_command(s);
  memcpy(s.words, s.held[0].words, sizeof s.words);
  s.argc = s.held[0].argc;
  --s.held_count;
  memmove(&s.held[0], &s.held[1], static_cast<size_t>(s.held_count) * sizeof s.held[0]);
  process_command(s);
}

// A client that closed the control connection is gone: the commands it
// sent before its close are not run.
bool control_closed(const FtpSession& s) { return s.control.end_of_stream || s.client.peer_hung_up(); }

void process(FtpSession& s, int implicit_tls) {
  if (implicit_tls) {
    s.data_port = kFtpsDataPort;
    if (!s.control.upgrade_ssl23(0)) {
      fprintf(stderr, "%s(): upgrade_ssl23() failed\n", "process");
      return;
    }
    s.flags |= kFtpControlTls | kFtpDataTls;
  }
  // A client's urgent byte (the last of an ABOR line, or the Telnet DM
  // before it) stays in the command stream: taken out of band it would cut
  // a line in two and cost the next command its first byte.
  int on = 1;
  setsockopt(s.client.fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
  s.control.strict = 1;
  ftp_reply(s, kFtpReady);
  s.control.read_timeout = s.idle_seconds * kTicksPerSecond;
  s.control.set_deadline(kFtpLoginSeconds * kTicksPerSecond);
  while (!s.quit && (s.held_count > 0 || !control_closed(s))) {
    next_command(s);
    if (s.state == kFtpLoggedIn) {
      s.control.clear_deadline();
      idle_slot_working(s.client);
    }
  }
  if (!s.quit) ftp_reply(s, kFtpTimeout);
}

int ftp_port(int) { return kFtpPort; }
int ftps_port(int) { return kFtpsPort; }

const ServiceRow kFtpServices[] = {
    {.task_name = "ftpd",
     .port = ftp_port,
     .max_connections = kFtpMaxConnections,
     .stack_units = kFtpStackUnits,
     .on_connection = ftpd_connection,
     .arg = 0,
     .flags = kServiceYieldsIdle},
    {.task_name = "ftpsd",
     .port = ftps_port,
     .max_connections = kFtpMaxConnections,
     .stack_units = kFtpStackUnits,
     .on_connection = ftpd_connection,
     .arg = 1,
     .flags = kServiceYieldsIdle},
};
ServiceTable ftp_services(kFtpServices, kFtpTableOrder);

}  // namespace

bool ftp_read_words(FtpSession& s) {
  memset(s.words, 0, sizeof s.words);
  s.argc = 0;
  bool command = s.control.read_token(s.words[0], sizeof s.words[0], 0);
  if (command) {
    strip_telnet(s.words[0]);
    // Command words in either case are the same command (RFC 959 5.3).
    for (char* c = s.words[0]; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    while (s.argc < 2 && s.control.read_token(s.words[s.argc + 1], sizeof s.words[0], 0)) ++s.argc;
  }
  s.control.skip_line(0);
  return command;
}

void ftp_hold_command(FtpSession& s) {
  FtpHeldCommand& h = s.held[s.held_count++];
  memcpy(h.words, s.words, sizeof h.words);
  h.argc = s.argc;
}

const char* ftp_reply_text(FtpSession& s, int index, int number) {
  if (format_reply(s, kReplies[index], number) >= static_cast<int>(sizeof s.reply)) end_line(s);
  return s.reply;
}

void ftp_reply(FtpSession& s, int index, int number) {
  if (index < 0 || index >= kFtpReplyCount) return;
  ftp_reply_text(s, index, number);
  s.control.write(s.reply, static_cast<int>(strlen(s.reply)), 0);
}

ConnectionEnd ftpd_connection(ConnectionStream& stream, TcpSocket& client, int implicit_tls) {
  FtpSession s(stream, client);
  process(s, implicit_tls);
  ftp_data_drop(s);
  if (s.result_action != SHUTDOWN_NONE) {
    // The request ends this task: the connection is closed first.
    stream.close();
    request_shutdown(s.result_action);
  }
  return ConnectionEnd::kClose;
}
