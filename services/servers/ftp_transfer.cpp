// FTP transfers: listings and retrievals of the virtual files, and the
// three kinds of STOR: a print job, a parameter file, a firmware image.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/events.h"
#include "core/kernel.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "net/idle_slots.h"
#include "net/ipfilter.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/utils.h"
#include "print/job.h"
#include "print/lp.h"
#include "services/job_receiver.h"
#include "services/servers/ftp.h"

namespace {

// The name of a RETR or STOR: one leading '/' is allowed, for "/" is the
// working directory.
const char* file_name(const FtpSession& s) { return s.words[1][0] == '/' ? s.words[1] + 1 : s.words[1]; }

// A "name = value" line of a parameter file split in place: false for a
// comment or an empty name. A line without '=' has the empty value.
bool param_pair(char* line, const char** name, const char** value) {
  char* eq = strchr(line, '=');
  *value = "";
  if (eq) {
    *eq = '\0';
    *value = trim(eq + 1);
  }
  *name = trim(line);
  return **name && **name != '#';
}

// How a parameter file came over the data connection.
enum class FileEnd { kWhole, kCut, kTooLarge };

// A client that closed its control connection with no command left unread
// (a QUIT would be) is gone: its data ended because it did, not because the
// file did (a client killed part way closes both connections), and no
// reply reaches it.
bool client_gone(FtpSession& s) {
  return s.held_count == 0 && s.control.buffer.length == 0 && s.client.peer_left();
}

// The lines of the file into file, each ended by a NUL (*used bytes). The
// last line may lack its line end; a reset or a timeout cuts the file.
FileEnd read_param_file(FtpSession& s, ConnectionStream& data, char* file, size_t size, size_t* used) {
  char line[kFtpParamLineSize];
  *used = 0;
  for (;;) {
    bool whole = data.read_line(line, sizeof line, 1) != nullptr;
    if (!whole && (data.broken_off() || !line[0])) break;
    size_t n = strlen(line) + 1;
    if (*used + n > size) return FileEnd::kTooLarge;
    memcpy(file + *used, line, n);
    *used += n;
    if (!whole) break;
  }
  return data.broken_off() || client_gone(s) ? FileEnd::kCut : FileEnd::kWhole;
}

// The names of the settings that refuse their values into s.refused:
// false when there is one.
bool param_file_check(FtpSession& s, const char* file, size_t used) {
  s.refused[0] = '\0';
  char line[kFtpParamLineSize];
  for (size_t at = 0; at < used; at += strlen(file + at) + 1) {
    snprintf(line, sizeof line, "%s", file + at);
    const char *name, *value;
    if (!param_pair(line, &name, &value) || !params_refuses(name, value)) continue;
    size_t n = strlen(s.refused);
    snprintf(s.refused + n, sizeof s.refused - n, "%s%s", n ? ", " : "", name);
  }
  return !s.refused[0];
}

// A file whose allowed hosts, as it leaves them, would not let in the
// client that sends it.
bool param_file_shuts_out(const FtpSession& s, const char* file, size_t used) {
  SenderListChange change;
  char line[kFtpParamLineSize];
  for (size_t at = 0; at < used; at += strlen(file + at) + 1) {
    snprintf(line, sizeof line, "%s", file + at);
    const char *name, *value;
    if (param_pair(line, &name, &value)) change.note(name, value);
  }
  return change.shuts_out(reinterpret_cast<const sockaddr*>(&s.client.remote));
}

// Every line of a checked file stored, or none: false when the store failed.
bool param_file_apply(FtpSession& s, char* file, size_t used) {
  ParamBatch batch;
  for (size_t at = 0, next; at < used; at = next) {
    next = at + strlen(file + at) + 1;  // before the split puts a NUL inside the line
    const char *name, *value;
    if (!param_pair(file + at, &name, &value)) continue;
    batch.add(name, value);
    if (strcmp(name, "ip_addr") == 0) batch.add_with_previous("ip_set_by", "7");
  }
  int stored = batch.commit();
  if (stored > 0) s.result_action = SHUTDOWN_RESTART_2;
  return stored >= 0;
}

// A parameter file is held whole before any line of it is set: one that a
// reset, a timeout or the client's going away cut, one larger than any the
// device writes, or one with a value its setting refuses changes nothing.
void read_params(FtpSession& s) {
  ConnectionStream data;
  if (!ftp_data_open(s, data, "read_params")) return;
  data.read_timeout = s.idle_seconds * kTicksPerSecond;
  data.strict = 0;
  auto* file = static_cast<char*>(malloc(kFtpParamFileMax));
  size_t used = 0;
  FileEnd end = file ? read_param_file(s, data, file, kFtpParamFileMax, &used) : FileEnd::kCut;
  data.close();
  int reply = kFtpParamsNotStored;
  if (end == FileEnd::kCut) reply = file ? kFtpAborted : kFtpParamsNotStored;
  else if (end == FileEnd::kTooLarge) reply = kFtpParamsTooLarge;
  else if (!param_file_check(s, file, used)) reply = kFtpParamsRefused;
  else if (param_file_shuts_out(s, file, used)) reply = kFtpParamsShutOut;
  else if (param_file_apply(s, file, used)) reply = kFtpParamsWritten;
  free(file);
  ftp_reply(s, reply);
}

void receive_binfile(FtpSession& s) {
  if (s.type != kFtpBinary) {
    ftp_data_drop(s);
    return ftp_reply(s, kFtpNeedBinary);
  }
  ConnectionStream data;
  if (!ftp_data_open(s, data, "receive_binfile")) return;
  data.read_timeout = s.idle_seconds * kTicksPerSecond;
  int result = data.receive_firmware(&s.result_action, -1, 0);
  data.close();
  if (result == kFirmwareOpenFailed) return ftp_reply(s, kFtpDownloadFailed);
  if (result == kFirmwareRefused) return ftp_reply(s, kFtpBadDownload);
  if (result != 0) return ftp_reply(s, kFtpFlashError);
  // The writer stops the device once the image is written: the client
  // hears the transfer is done first.
  ftp_reply(s, s.result_action == 0 ? kFtpBiosDone : kFtpDownloadDone);
}


// The poller found the control connection readable during a print (a
// command, or the client's close): the pump ends its turn for the session
// to look. Once is enough: the session reads what came.
void control_stirred(int fd, int, void* session) {
  auto* s = static_cast<FtpSession*>(session);
  s->control_stirred = true;
  socket_manager.clr_readfds(fd);
  task_post(s->client.owner, EV_SOCK_READABLE);
}

void watch_control(FtpSession& s, bool on) {
  s.control_stirred = on && s.control.buffer.length > 0;
  s.client.callback = on ? control_stirred : nullptr;
  s.client.callback_data = on ? &s : nullptr;
  if (on) socket_manager.set_readfds(s.client.fd);
  else socket_manager.clr_readfds(s.client.fd);
}

// What the client did on the control connection while its print ran:
// nothing more will come (kNone), another command, ABOR, or it left.
enum class Interruption { kNone, kCommand, kAbort, kGone };

// ABOR aborts the print; a client gone left it unfinished. Any other
// command is held for after the print's reply.
Interruption take_interruption(FtpSession& s) {
  watch_control(s, false);
  if (client_gone(s)) return Interruption::kGone;
  if (!ftp_read_words(s)) return client_gone(s) ? Interruption::kGone : Interruption::kNone;
  if (strcmp(s.words[0], "ABOR") == 0) return Interruption::kAbort;
  ftp_hold_command(s);
  return Interruption::kCommand;
}

// The file into the job, with the control connection watched: an ABOR
// does not wait for the end of the data it aborts (RFC 959 has the server
// read the control connection during a transfer), nor does a client that
// left, nor an ABOR behind other commands. Once no more can be held, or
// nothing more can come, the rest of the file goes in unwatched.
Interruption pump_print(FtpSession& s, ConnectionStream& data, PrintJob* job) {
  while (s.held_count < kFtpHeldCommands) {
    watch_control(s, true);
    job_pump_until(&data, job, &s.control_stirred);
    if (!s.control_stirred) {
      watch_control(s, false);
      return Interruption::kNone;
    }
    Interruption said = take_interruption(s);
    if (said == Interruption::kNone) break;
    if (said != Interruption::kCommand) return said;
  }
  job_pump(&data, job);
  return Interruption::kNone;
}

// A print refused before any data, the port or the job table full: the
// client hears at once that it may try again.
void refuse_busy(FtpSession& s) {
  if (s.passive) ftp_data_drop(s);
  ftp_reply(s, kFtpPrintBusy);
}

// A job that ended early leaves the rest of the file unread: it is read
// and dropped, so that the client hears the reply instead of a reset.
void drop_rest(ConnectionStream& data) {
  data.extra_wait_events = 0;  // the job's wake-ups are spent
  char scratch[kFtpDropChunk];
  while (data.read(scratch, sizeof scratch) > 0) {
  }
}

// ABOR during a print: the job is canceled, what the client still sends
// is refused with the data connection, and the client hears that the
// transfer was aborted, then that the abort is done.
void abort_print(FtpSession& s, ConnectionStream& data, PrintJob* job) {
  job_cancel(job, kJobReasonCanceledByUser);
  job_end(job);
  data.reset();
  ftp_reply(s, kFtpAborted);
  ftp_reply(s, kFtpAbortOk);
}

void receive_print(FtpSession& s, int lp) {
  if (!s.data || !s.data->peer_allowed()) {
    ftp_data_drop(s);
    return ftp_reply(s, kFtpNoPrintSlot);
  }
  PrintJob* job = job_receive_take(lp, JOB_FTP, *s.data);
  if (!job) return refuse_busy(s);
  if (!job_try_port(job, 0)) return refuse_busy(s);
  job_set_user(job, s.user);
  ConnectionStream data;
  if (!ftp_data_open(s, data, "receive_print")) {
    job_abort(job);
    job_end(job);
    return;
  }
  job_set_host(job, sock_ntop(reinterpret_cast<const sockaddr*>(&data.socket->remote), 0));
  // A job that holds the printer port keeps its session: cut, it would be
  // printed in part.
  idle_slot_working(s.client);
  // Without a receive timeout the session's idle time bounds a silent
  // data connection, as it bounds the control connection: else one
  // client could keep the printer from everybody for good.
  data.read_timeout = s.idle_seconds * kTicksPerSecond;
  Interruption said = pump_print(s, data, job);
  if (said == Interruption::kAbort) return abort_print(s, data, job);
  // A client gone before its data ended did not send the whole file.
  if (said == Interruption::kGone || client_gone(s)) job_abort(job);
  // A reset or silent data connection broke the transfer off: the client
  // hears that, not that the printer gave up.
  bool broken = data.broken_off();
  if (job_is_final(job)) drop_rest(data);
  bool printed = job_end_completed(job);
  data.close();
  if (printed) return ftp_reply(s, kFtpDone);
  ftp_reply(s, broken ? kFtpAborted : kFtpJobCanceled);
}

}  // namespace

char* trim(char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  size_t n = strlen(text);
  while (n > 0 && strchr(" \t\r\n", text[n - 1])) text[--n] = '\0';
  return text;
}

void ftp_cmd_list(FtpSession& s) {
  int long_form = strcmp(s.words[0], "LIST") == 0;
  if (vfs_count_listed() == 0) {
    ftp_data_drop(s);
    return ftp_reply(s, kFtpNoFiles);
  }
  snprintf(s.words[1], sizeof s.words[1], "%s", s.words[0]);
  ConnectionStream data;
  if (!ftp_data_open(s, data, "process_command")) return;
  vfs_list(data, long_form);
  data.close();
  ftp_reply(s, data.send_failed ? kFtpAborted : kFtpDone);
}

void ftp_cmd_retr(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  const char* name = file_name(s);
  if (!vfs_exists(name)) return ftp_reply(s, kFtpNoFile);
  ConnectionStream data;
  if (!ftp_data_open(s, data, "process_command")) return;
  vfs_retrieve(data, name);
  data.close();
  // A data connection cut under the file (reset, or a client that stopped
  // reading) did not carry it whole.
  ftp_reply(s, data.send_failed ? kFtpAborted : kFtpDone);
}

void ftp_cmd_stor(FtpSession& s) {
  if (s.argc < 1) return ftp_reply(s, kFtpMissing);
  const char* name = file_name(s);
  if (strcmp(name, "parameters") == 0) return read_params(s);
  if (strcmp(name, "binfile") == 0) return receive_binfile(s);
  int lp = edition_flags[kEditionBaseline] ? -1 : lp_by_name(name);
  if (lp < 0) {
    ftp_data_drop(s);
    return ftp_reply(s, kFtpNoPrintSlot);
  }
  receive_print(s, lp);
}
