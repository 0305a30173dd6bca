// The LPD server: daemon commands, the subcommands of a job, control and
// data files in either order and the copies they ask for, the slot table
// of the info page, and the banner page builder.
#include "services/servers/lpd.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/html.h"
#include "core/params.h"
#include "core/product.h"
#include "core/textbuf.h"
#include "net/idle_slots.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/utils.h"
#include "print/job.h"
#include "print/lp.h"
#include "services/job_receiver.h"
#include "services/servers/lpd_copies.h"
#include "services/servers/lpd_queue.h"

namespace {

// Command and subcommand codes.
constexpr int kCmdPrintWaiting = 1;
constexpr int kCmdReceiveJob = 2;
constexpr int kCmdQueueShort = 3;
constexpr int kCmdQueueLong = 4;
constexpr int kCmdRemoveJobs = 5;
constexpr int kSubAbort = 1;
constexpr int kSubControlFile = 2;
constexpr int kSubDataFile = 3;

// An operand is read up to this length; the rest of it is skipped.
constexpr size_t kTokenScratch = 256;
constexpr size_t kStateNameMax = 13;
constexpr int kInfoNameMax = static_cast<int>(kLpdNameSize);
// Data files of one job: dfA to dfZ and dfa to dfz.
constexpr int kDataFilesMax = 52;
// A command with its operands, and a control file, must come within this
// time: a silent or trickling client cannot keep an LPD slot. Only a data
// file's bytes, print data, wait as long as job_rcvtmout allows.
constexpr Ticks kLpdCommandDeadline = 30 * kTicksPerSecond;
// Source ports below this are the reserved ones, which only a privileged
// sender takes.
constexpr int kReservedPortEnd = 1024;

#define LPD_STATE_NAMES(X) \
  X(0, "---") X(LPD_CLOSED, "CLOSED") X(LPD_CONNECTED, "CONNECTED") X(LPD_RCV_PRJOB, "RCV_PRJOB") \
  X(LPD_RCV_DATAFILE, "RCV_DATAFILE")

const char* state_name(int state) {
  switch (state) {
#define LPD_STATE_CASE(id, text) \
  case id:                       \
    return text;
    LPD_STATE_NAMES(LPD_STATE_CASE)
#undef LPD_STATE_CASE
  }
  return "---";
}

struct LpdSession {
  LpdSession(ConnectionStream& connection, TcpSocket& peer) : stream(connection), client(peer) {}
  ConnectionStream& stream;
  TcpSocket& client;
  int state = LPD_CONNECTED;
  uint8_t command = 0;
  int lp = -1;
  int64_t bytes_left = 0;
  // The count of the data file under way, from its subcommand until its
  // end: the size its job is listed with in the queue state.
  int64_t listed_size = 0;
  char queue[kLpdNameSize] = {};
  char control_file[kLpdNameSize] = {};
  char data_file[kLpdNameSize] = {};
  PrintJob* job = nullptr;
  int32_t job_id = 0;  // the job the control file names, while the record is ours
  int client_port = 0;
  // The control file speaks for every data file of the job, sent before it
  // or after: the jobs they became, and the sender it named.
  int32_t file_jobs[kDataFilesMax] = {};
  int file_job_count = 0;
  // A control file speaks of the data files sent since the one before it
  // (those from file_jobs[control_base] on), or, when none came, of those
  // that follow it: then only the name of the first is kept, for its job.
  int control_base = 0;
  bool files_follow = false;
  bool files_before = false;  // the control file being read came after its files
  int names_seen = 0;         // its N lines so far
  char next_name[kJobNameSize] = {};
  char user[kJobUserSize] = {};
  char host[kJobHostSize] = {};
  // The copies the last control file asked for, and the data files sent
  // since it that were kept: their control file may yet ask for copies.
  PrintLineCounts print_lines;
  KeptFile* kept = nullptr;
  // The job ended before its data file did (a shutdown aborted it): the
  // connection is reset, so the sender does not wait for an answer.
  bool cut = false;
};

LpdSession* slots[kLpdSlots];

// What processing a command leaves for the loop.
enum Next : int { kEnd = 0, kGoOn = 1 };

void reply(LpdSession* s, uint8_t code) { s->stream.write(&code, 1, 1); }

// How an operand longer than kLpdNameSize - 1 characters is taken.
enum LongName : int {
  kRefuseLong = 0,  // no queue or count of ours: the command is refused
  kCutLong = 1,     // a file name carries the sender's host name, which
                    // may be long: its first characters name the file
};

// One blank-separated operand.
bool read_name(LpdSession* s, char* name, LongName long_name = kRefuseLong) {
  char token[kTokenScratch];
  if (!s->stream.read_token(token, sizeof token, 0)) return false;
  size_t length = strlen(token);
  if (length >= kLpdNameSize) {
    if (long_name == kRefuseLong) return false;
    length = kLpdNameSize - 1;
  }
  memcpy(name, token, length);
  name[length] = '\0';
  return true;
}

bool printable(int c) { return c >= 0x20 && c < 0x7f; }

// A file name becomes a job's name, shown on the pages, in IPP and SNMP
// and to other LPD clients: like a control file line, it keeps printable
// ASCII only.
void clean_name(char* name) {
  for (; *name; ++name) {
    if (!printable(static_cast<unsigned char>(*name))) *name = '.';
  }
}

// A fresh record for the session's logical printer, of the sender its
// control file named: null when none is free.
PrintJob* sender_job(LpdSession* s) {
  PrintJob* job = job_receive_take(s->lp, JOB_LPR, *s->stream.socket);
  if (job && s->user[0]) job_set_user(job, s->user);
  if (job && s->host[0]) job_set_host(job, s->host);
  return job;
}

// The same as the session's job: false when none is free.
bool take_job(LpdSession* s) {
  PrintJob* job = sender_job(s);
  if (!job) return false;
  s->job = job;
  s->job_id = job->id;
  return true;
}

// A record that never started goes back to the table.
void give_back_unstarted(LpdSession* s) {
  if (s->job && s->job->state == JOB_ALLOCATED) {
    job_free(s->job);
    job_release(s->job);
  }
  s->job = nullptr;
}

// The session's record, as long as no other receiver took it over.
PrintJob* own_job(LpdSession* s) {
  PrintJob* job = s->job;
  return job && job->state != JOB_FREE && job->id == s->job_id ? job : nullptr;
}

Next receive_job(LpdSession* s) {
  s->stream.skip_line(0);
  int lp = lp_by_name(s->queue);
  if (lp < 0) {
    reply(s, kLpdRefuse);
    return kGoOn;
  }
  give_back_unstarted(s);
  s->lp = lp;
  if (!take_job(s)) {
    s->lp = -1;
    reply(s, kLpdRefuse);
    return kGoOn;
  }
  s->state = LPD_RCV_PRJOB;
  idle_slot_working(s->client);  // a queue took the job
  reply(s, kLpdAck);
  return kGoOn;
}

const char* sys_name() { return param_values.sys_name ? param_values.sys_name : ""; }

// A job's size as the data file a session receives for it announced.
uint64_t announced_size(const PrintJob& job) {
  for (const LpdSession* s : slots)
    if (s && s->listed_size > 0 && s->job == &job) return static_cast<uint64_t>(s->listed_size);
  return 0;
}

// The users and job numbers a queue command lists, to its line's end.
void read_filter(LpdSession* s, LpdQueueFilter* filter) {
  char operand[kTokenScratch];
  while (s->stream.read_token(operand, sizeof operand, 0)) filter->add(operand);
}

// The queue state, short or long, narrowed to the users and job numbers
// listed after the queue name.
void queue_state(LpdSession* s) {
  LpdQueueFilter filter;
  read_filter(s, &filter);
  LpdQueueForm form = s->command == kCmdQueueLong ? LpdQueueForm::kLong : LpdQueueForm::kShort;
  lpd_queue_state(s->stream, sys_name(), s->queue, lp_by_name(s->queue), form, filter, announced_size);
}

// A remove client shows the answer to its user as text and reads it to
// the end of the connection.
void remove_jobs(LpdSession* s) {
  char agent[kJobUserSize] = "";
  if (!read_name(s, s->queue, kCutLong)) s->queue[0] = '\0';
  LpdQueueFilter filter;
  char operand[kTokenScratch];
  // An agent too long to be a job's owner owns none of them.
  if (s->queue[0] && s->stream.read_token(operand, sizeof operand, 0)) {
    size_t length = strlen(operand);
    if (length < sizeof agent) memcpy(agent, operand, length + 1);
  }
  read_filter(s, &filter);
  s->stream.skip_line(0);
  if (!agent[0]) {
    s->stream.printf("%s: %s no jobs removed\n", sys_name(), s->queue);
    return;
  }
  lpd_remove_jobs(s->stream, sys_name(), s->queue, lp_by_name(s->queue), agent, filter, s->client);
}

Next daemon_command(LpdSession* s) {
  switch (s->command) {
    case kCmdReceiveJob:
      if (!read_name(s, s->queue)) s->queue[0] = '\0';
      return receive_job(s);
    case kCmdQueueShort:
    case kCmdQueueLong:
      if (read_name(s, s->queue) && s->queue[0]) queue_state(s);
      else reply(s, kLpdRefuse);
      return kEnd;
    case kCmdRemoveJobs:
      remove_jobs(s);
      return kEnd;
    case kCmdPrintWaiting:
    default:
      return kEnd;
  }
}

// The count and name operands of a file subcommand.
bool read_file_operands(LpdSession* s, char* name) {
  char count[kLpdNameSize];
  if (!read_name(s, count) || !read_name(s, name, kCutLong)) return false;
  clean_name(name);
  s->stream.skip_line(0);
  s->bytes_left = parse_decimal(count);
  if (s->bytes_left < 0) return false;
  // A file follows. Until one of the job's files printed, the connection
  // is idle as a served one is, while its control file comes or its data
  // file waits for the port (the sender waits for our answer): a host's
  // connections that idle so give their slots up to clients that wait, all
  // but its last. Not one that printed a file already: ended, its sender
  // would send it again.
  if (s->file_job_count == 0) idle_slot_receiving(s->client);
  else idle_slot_working(s->client);
  return true;
}

// Every job of the data files received so far, still on record.
template <typename Visit>
void each_file_job(LpdSession* s, Visit visit) {
  PrintJob* own = own_job(s);
  if (own) visit(own);
  for (int i = 0; i < s->file_job_count; ++i) {
    PrintJob* job = job_find(s->file_jobs[i]);
    if (job && job != own) visit(job);
  }
}

// The control file's N line number k names its k-th data file: its N
// lines follow the order in which its files are sent.
void name_file(LpdSession* s, int k, const char* name) {
  if (!s->files_before) {
    if (k == 0) snprintf(s->next_name, sizeof s->next_name, "%s", name);
    return;
  }
  int file = s->control_base + k;
  PrintJob* job = file < s->file_job_count ? job_find(s->file_jobs[file]) : nullptr;
  if (job) job_set_name(job, name);
}

void apply_control_line(LpdSession* s, const char* line) {
  switch (line[0]) {
    case 'N':
      name_file(s, s->names_seen++, line + 1);
      break;
    case 'P':
      snprintf(s->user, sizeof s->user, "%s", line + 1);
      each_file_job(s, [s](PrintJob* job) { job_set_user(job, s->user); });
      break;
    case 'H':
      snprintf(s->host, sizeof s->host, "%s", line + 1);
      each_file_job(s, [s](PrintJob* job) { job_set_host(job, s->host); });
      break;
    default:
      s->print_lines.add(line);
      break;
  }
}

// The control file: lines up to the count or to a byte 0, whichever comes
// first; after a full count the byte 0 must follow.
bool receive_control_file(LpdSession* s) {
  int64_t left = s->bytes_left;
  bool counted = left > 0;
  char line[kLpdControlLineSize];
  size_t n = 0;
  for (;;) {
    if (counted && left == 0) break;
    int c = s->stream.get_char();
    if (c < 0) return false;
    if (c == 0) {
      line[n] = '\0';
      if (n) apply_control_line(s, line);
      return true;
    }
    --left;
    if (c == '\n') {
      line[n] = '\0';
      if (n) apply_control_line(s, line);
      n = 0;
    } else if (n + 1 < sizeof line) {
      line[n++] = printable(c) ? static_cast<char>(c) : '.';
    }
  }
  line[n] = '\0';
  if (n) apply_control_line(s, line);
  return s->stream.get_char() == 0;
}

// More copies of a kept file that printed, as a job of their own with the
// first one's name: true when they printed.
bool print_again(LpdSession* s, const KeptFile& file, int times) {
  PrintJob* job = sender_job(s);
  if (!job) return false;
  PrintJob* first = job_find(file.job_id);
  job_set_name(job, first ? first->name : file.name);
  s->stream.clear_deadline();  // the sender waits while they print
  if (!job_wait_port(job, s->stream.socket, 0)) return false;
  idle_slot_working(s->client);
  if (lp_set_copies(job->lp, times)) times = 1;
  write_kept(job, file, times);
  return job_end_completed(job);
}

bool is_kept(const LpdSession* s, const char* name) {
  for (const KeptFile* file = s->kept; file; file = file->next) {
    if (strcmp(file->name, name) == 0) return true;
  }
  return false;
}

// The data files that printed before their control file came: those it
// asks more copies of print again from their kept bytes. False when any
// of them did not print.
bool print_kept_copies(LpdSession* s) {
  bool printed = true;
  for (const KeptFile* file = s->kept; file; file = file->next) {
    int copies = s->print_lines.copies(file->name);
    if (copies > 1) printed = print_again(s, *file, copies - 1) && printed;
  }
  s->print_lines.each_with_copies([s](const char* name, int copies) {
    if (!is_kept(s, name)) log_one_copy(name, copies, "it came before its control file, with no room to keep it");
  });
  return printed;
}

Next control_file(LpdSession* s) {
  if (!read_file_operands(s, s->control_file)) {
    reply(s, kLpdRefuse);
    return kEnd;
  }
  reply(s, kLpdAck);
  if (s->files_follow) s->control_base = s->file_job_count;  // the last one's
  s->files_before = s->file_job_count > s->control_base;
  s->files_follow = !s->files_before;
  s->names_seen = 0;
  s->print_lines.clear();
  if (!receive_control_file(s)) return kEnd;
  if (s->files_before) s->control_base = s->file_job_count;
  // Jobs printed before their control file came are renamed in the history too.
  bool printed = false;
  each_file_job(s, [&printed](PrintJob* job) { printed = printed || job_is_final(job); });
  if (printed) job_list_sync(1);
  bool copies_printed = !s->files_before || print_kept_copies(s);
  kept_files_free(&s->kept);
  reply(s, copies_printed ? kLpdAck : kLpdRefuse);
  return copies_printed ? kGoOn : kEnd;
}

void write_banner(LpdSession* s) {
  const LogicalPrinter& row = param_values.lp[s->lp];
  if (!row.banner) return;
  IoBuffer banner;
  build_banner(&banner, row.mode, s->data_file, s->bytes_left, nullptr, nullptr);
  if (banner.length > 0) job_write(s->job, &banner);
  else banner.release();
}

// The sender did not wait for the answer to its data file subcommand:
// its data is on the way already.
bool data_coming(LpdSession* s) {
  uint8_t probe;
  return s->stream.buffer.length > 0 || s->stream.socket->peek(&probe, 1) > 0;
}

// Read and drop the data file and the byte that ends it (a count of 0:
// the rest of the connection).
void skip_data_file(LpdSession* s) { s->stream.discard(s->bytes_left ? s->bytes_left + 1 : -1); }

// The job was canceled while it waited for the port: its data file is
// refused, so that the sender does not send it again. Data sent without
// waiting for the answer is read first: a close on unread data would reset
// the connection, refusal and all.
Next refuse_canceled(LpdSession* s) {
  if (data_coming(s)) skip_data_file(s);
  reply(s, kLpdRefuse);
  return kEnd;
}

// How the data file's copies are made, decided before its first byte: a
// printer that speaks PJL is asked for them; else its bytes are kept to be
// sent again, as are those of a file no control file has named yet, for
// the control file that may follow it.
KeptFile* plan_copies(LpdSession* s, PrintJob* job, int copies) {
  if (copies == 1 || (copies > 1 && lp_set_copies(job->lp, copies))) return nullptr;
  KeptFile* kept = kept_file_take(s->data_file, s->bytes_left);
  if (!kept && copies > 1) log_one_copy(s->data_file, copies, "no copy count for its printer, no room to keep it");
  return kept;
}

// A file kept while no control file had named it waits for the one that
// follows, once it printed.
void keep_for_control(LpdSession* s, KeptFile* kept, const PrintJob* job, bool printed) {
  if (!kept || !printed || !kept->whole()) {
    kept_file_free(kept);
    return;
  }
  kept->job_id = job->id;
  KeptFile** end = &s->kept;
  while (*end) end = &(*end)->next;
  *end = kept;
}

// The data file into its job, with the copies its control file asked for.
Next print_data_file(LpdSession* s, PrintJob* job) {
  int copies = s->print_lines.copies(s->data_file);
  KeptFile* kept = plan_copies(s, job, copies);
  write_banner(s);
  if (s->bytes_left == 0) {
    job_pump(&s->stream, job);  // to the end of the connection
    return kGoOn;
  }
  int next = -1;
  job_pump_count(&s->stream, job, s->bytes_left, &next, kept ? &kept->bytes : nullptr);
  // The job's wake-ups are spent: a printer's report must not end the
  // wait for the byte that closes the file.
  s->stream.extra_wait_events = 0;
  if (next < 0) next = s->stream.get_char();
  if (next != 0) {
    kept_file_free(kept);
    s->cut = job_is_final(job);
    return kEnd;
  }
  if (copies > 1 && kept) {
    write_kept(job, *kept, copies - 1);
    kept_file_free(kept);
    kept = nullptr;
  }
  // The acknowledgement says the file printed: it follows the job's end.
  bool printed = job_end_completed(job);
  keep_for_control(s, kept, job, printed);
  reply(s, printed ? kLpdAck : kLpdRefuse);
  if (!printed) return kEnd;
  s->state = LPD_RCV_PRJOB;
  return kGoOn;
}

// The data file's job: it waits for the port, then prints the file.
Next receive_data_file(LpdSession* s) {
  s->stream.clear_deadline();
  if (!s->job || job_is_final(s->job)) {
    if (!take_job(s)) {
      s->job = nullptr;
      s->lp = -1;
      reply(s, kLpdRefuse);
      return kEnd;
    }
  }
  PrintJob* job = s->job;
  job_set_name(job, s->next_name[0] ? s->next_name : s->data_file);
  s->next_name[0] = '\0';
  if (!job_wait_port(job, s->stream.socket, 0)) {
    s->job = nullptr;
    // A record given back, or a job a shutdown aborted: the sender is
    // left to send it again.
    return job->state == JOB_CANCELED ? refuse_canceled(s) : kEnd;
  }
  idle_slot_working(s->client);
  s->job_id = job->id;  // a job has its number from its start
  if (s->file_job_count < kDataFilesMax) s->file_jobs[s->file_job_count++] = job->id;
  reply(s, kLpdAck);
  s->state = LPD_RCV_DATAFILE;
  return print_data_file(s, job);
}

Next data_file(LpdSession* s) {
  if (!read_file_operands(s, s->data_file)) {
    reply(s, kLpdRefuse);
    return kEnd;
  }
  s->listed_size = s->bytes_left;
  Next next = receive_data_file(s);
  s->listed_size = 0;
  return next;
}

Next job_subcommand(LpdSession* s) {
  switch (s->command) {
    case kSubAbort:
      // Only what this job has received so far is dropped, its control
      // file among it. Unanswered: a sender reads no byte for it, and one
      // sent would pass for the answer to its next subcommand.
      s->stream.skip_line(0);
      s->user[0] = s->host[0] = '\0';
      s->print_lines.clear();
      kept_files_free(&s->kept);
      s->file_job_count = s->control_base = 0;
      s->files_follow = false;
      s->next_name[0] = '\0';
      if (s->job && s->job->state == JOB_ALLOCATED) {
        give_back_unstarted(s);
        if (!take_job(s)) s->job = nullptr;
      }
      return kGoOn;
    case kSubControlFile:
      return control_file(s);
    case kSubDataFile:
      return data_file(s);
    default:
      return kEnd;
  }
}

Next process(LpdSession* s) {
  if (s->state == LPD_CONNECTED) return daemon_command(s);
  if (s->state == LPD_RCV_PRJOB) return job_subcommand(s);
  return kEnd;
}

int take_slot(LpdSession* s) {
  for (int i = 0; i < kLpdSlots; ++i) {
    if (!slots[i]) {
      slots[i] = s;
      return i;
    }
  }
  return -1;
}

void close_session(LpdSession* s) {
  if (s->lp >= 0 && s->state == LPD_RCV_DATAFILE && s->job) job_end(s->job);
  else give_back_unstarted(s);
  kept_files_free(&s->kept);
  s->state = LPD_CLOSED;
}

// Characters that PostScript string, command-language string or plain text
// would take as markup or control become harmless.
void escape_postscript(TextBuf& out, const char* text) {
  for (size_t i = 0; i < kBannerFieldMax && text[i]; ++i) {
    char c = text[i];
    if (c == '(' || c == ')' || c == '\\') out.printf("\\%c", c);
    else out.printf("%c", printable(static_cast<unsigned char>(c)) ? c : '.');
  }
}

void escape_command_text(TextBuf& out, const char* text) {
  for (size_t i = 0; i < kBannerFieldMax && text[i]; ++i) {
    char c = text[i];
    out.printf("%c", printable(static_cast<unsigned char>(c)) && c != '\'' ? c : '.');
  }
}

void escape_plain(TextBuf& out, const char* text) {
  for (size_t i = 0; i < kBannerFieldMax && text[i]; ++i) {
    char c = text[i];
    out.printf("%c", printable(static_cast<unsigned char>(c)) ? c : '.');
  }
}

struct BannerLanguage {
  const char* begin;
  const char* open;   // before each line's text
  const char* close;  // after it
  const char* end;
  bool moves;         // PostScript: each line moves down
  void (*escape)(TextBuf& out, const char* text);
};

const BannerLanguage kBannerPostScript = {"%!PS-Adobe-2.0 EPSF-1.2\n%%\n", "(", ") show\n",
                                          "showpage\n%%Trailer\n", true, escape_postscript};
const BannerLanguage kBannerCommand = {"!R! ", "TEXT '", "',N;", "PAGE;EXIT;", false, escape_command_text};
const BannerLanguage kBannerText = {"", "", "\r\n", "\f", false, escape_plain};

constexpr int kBannerX = 30;
constexpr int kBannerTop = 800;
constexpr int kBannerLeading = 13;
constexpr int kBannerFontSize = 11;
constexpr int kBannerRuleLines = 5;
constexpr const char* kBannerFont = "Courier";
constexpr const char* kBannerRule = "#####";

class BannerWriter {
public:
  BannerWriter(TextBuf& out, const BannerLanguage& language) : out_(out), lang_(language) {
    out_.puts(lang_.begin);
    if (lang_.moves) {
      out_.printf("/%s findfont %d scalefont setfont\n", kBannerFont, kBannerFontSize);
      out_.printf("%d %d moveto\n", kBannerX, y_);
    }
  }
  void rules() {
    for (int i = 0; i < kBannerRuleLines; ++i) line(kBannerRule, nullptr);
  }
  // The fixed text, then the client's value made safe.
  void line(const char* fixed, const char* value) {
    out_.puts(lang_.open);
    out_.puts(fixed);
    if (value) lang_.escape(out_, value);
    out_.puts(lang_.close);
    if (lang_.moves) {
      y_ -= kBannerLeading;
      out_.printf("%d %d moveto\n", kBannerX, y_);
    }
  }
  void size_line(int64_t size) {
    char text[kLpdNameSize + 16];
    snprintf(text, sizeof text, "#####  Size: %lld bytes", static_cast<long long>(size));
    line(text, nullptr);
  }
  void finish() { out_.puts(lang_.end); }

private:
  TextBuf& out_;
  const BannerLanguage& lang_;
  int y_ = kBannerTop;
};

const BannerLanguage& banner_language(int mode) {
  if (mode == kModePostScript) return kBannerPostScript;
  if (mode == kModeTolmarine) return kBannerCommand;
  return kBannerText;
}

}  // namespace

int64_t parse_decimal(const char* text) {
  int64_t value = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return -1;
    int digit = *text - '0';
    if (value > (INT64_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  return value;
}

ConnectionEnd lpd_connection(ConnectionStream& stream, TcpSocket& client, int) {
  LpdSession session(stream, client);
  LpdSession* s = &session;
  int slot = take_slot(s);
  int port = sock_addr_port(reinterpret_cast<const sockaddr*>(&client.remote));
  s->client_port = port < 0 ? 0 : ntohs(static_cast<uint16_t>(port));
  // A sender on a reserved port that closed between the subcommands of a
  // job, every file it sent answered, has its close answered with a reset:
  // after a close of ours its end stays in TIME_WAIT for a minute, and lpr
  // sends from the eleven ports 721-731 only, so its twelfth job within a
  // minute found no port. A sender on any other port has ports to spare,
  // and one that reads to the end of the connection sees it end cleanly.
  bool sender_done = false;
  for (;;) {
    s->stream.read_timeout = static_cast<int>(job_receive_timeout());
    s->stream.extra_wait_events = 0;
    s->stream.set_deadline(kLpdCommandDeadline);
    // Waiting for a command line, with no file under way, the connection
    // only holds its slot: a host's connections that wait so give theirs
    // up to clients that wait, all but its last once a job was taken.
    idle_slot_working(client, false);
    int c = s->stream.get_char();
    if (c < 0) {
      sender_done = s->state == LPD_RCV_PRJOB && s->client_port < kReservedPortEnd && !s->stream.broken_off();
      break;
    }
    s->command = static_cast<uint8_t>(c);
    if (process(s) == kEnd) break;
  }
  close_session(s);
  if (slot >= 0) slots[slot] = nullptr;
  return s->cut || sender_done ? ConnectionEnd::kReset : ConnectionEnd::kClose;
}

void build_banner(IoBuffer* out, int mode, const char* job, int64_t size, const char* sender,
                  const char* date) {
  *out = IoBuffer{};
  if (!out->alloc(kBannerSize)) {
    *out = IoBuffer{};
    return;
  }
  TextBuf text(reinterpret_cast<char*>(out->base), kBannerSize);
  BannerWriter banner(text, banner_language(mode));
  banner.rules();
  if (sender) banner.line("#####  From: ", sender);
  banner.line("#####   Job: ", job ? job : "");
  if (size != 0) banner.size_line(size);
  if (date) banner.line("#####  Date: ", date);
  banner.rules();
  banner.finish();
  out->length = static_cast<int32_t>(text.length());
}

size_t lpd_info_html(char* buffer, size_t size, int section) {
  if (section != kLpdInfoSection || size == 0) return 0;
  static const int kWidths[] = {50, 100, 100, 100, 100, 100, 0};
  TextBuf out(buffer, size);
  out.printf("<HR><H3>%s</H3>\n%s", "LPR slots",
             "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
  html_table_head(out, kWidths);
  out.printf("<TR ALIGN=LEFT><TH>#<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s \n", "Status", "queue", "port", "dfile",
             "size");
  for (int i = 0; i < kLpdSlots; ++i) {
    const LpdSession* s = slots[i];
    if (!s) {
      out.printf("<TR><TD>%d <TD>%.*s\n", i, static_cast<int>(kStateNameMax), state_name(0));
      continue;
    }
    out.printf("<TR><TD>%d <TD>%.*s <TD>", i, static_cast<int>(kStateNameMax), state_name(s->state));
    page_put_html_max(out, s->queue, kInfoNameMax);
    out.printf(" <TD>%d <TD>", s->client_port);
    page_put_html_max(out, s->data_file, kInfoNameMax);
    out.printf(" <TD>%lld\n", static_cast<long long>(s->bytes_left));
  }
  out.puts("</tbody></TABLE>\n");
  return out.length();
}

namespace {

constexpr int kLpdTableOrder = 30;

int lpd_port(int) { return kLpdPort; }
// The baseline product prints over its raw port only.
bool lpd_offered(int) { return !edition_flags[kEditionBaseline]; }

const ServiceRow kLpdServices[] = {
    {.task_name = "lpd",
     .port = lpd_port,
     .enabled = lpd_offered,
     .max_connections = kLpdMaxConnections,
     .stack_units = kLpdStackUnits,
     .on_connection = lpd_connection,
     .flags = kServiceYieldsIdle},
};
ServiceTable lpd_services(kLpdServices, kLpdTableOrder);

}  // namespace
