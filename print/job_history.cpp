// The job history as a web page table, as the text of the history mail,
// and the accounting table of the information page. Job names and senders
// come from network clients: escaped in HTML, kept on one line in text.
#include <cstdio>

#include "core/html.h"
#include "core/kernel.h"
#include "core/lang.h"
#include "core/textbuf.h"
#include "core/ui_text_ids.h"
#include "print/job_internal.h"
#include "print/port.h"
#include "print/port_config.h"

namespace {

constexpr size_t kTimeTextSize = 64;
constexpr const char* kTimeFormat = "%FT%T%z %Z";
constexpr int kBytesPerKbyte = 1024;

constexpr int kHistoryWidths[] = {20, 80, 60, 150, 150, 40, 40, 210, 0};
constexpr int kHistoryPortWidths[] = {20, 80, 80, 60, 150, 150, 40, 40, 210, 0};
constexpr int kAccountingWidths[] = {50, 100, 100, 100, 150, 150, 100, 100, 100, 100, 0};

constexpr const char* kProtocolNames[] = {
#define JOB_PROTOCOL_NAME(id, text) text,
    JOB_PROTOCOLS(JOB_PROTOCOL_NAME)
#undef JOB_PROTOCOL_NAME
};
constexpr int kProtocolNameCount = sizeof kProtocolNames / sizeof kProtocolNames[0];

const char* protocol_name(int32_t protocol) {
  return protocol >= 0 && protocol < kProtocolNameCount ? kProtocolNames[protocol] : "Unknown";
}

const char* state_text(int32_t state) {
  switch (state) {
    case JOB_PENDING: return ui_text(kTextPending);
    case JOB_HELD: return "pending held";
    case JOB_PROCESSING: return ui_text(kTextProcessing);
    case JOB_STOPPED: return ui_text(kTextStopped);
    case JOB_CANCELED: return "cancelled";
    case JOB_ABORTED: return ui_text(kTextAborted);
    case JOB_COMPLETED: return ui_text(kTextCompleted);
    default: return "";
  }
}

// Times come from the history file too: an unset one gives the shortest
// duration, and the difference is taken in 64 bits.
long duration_of(const PrintJob* job) {
  int32_t now = static_cast<int32_t>(ticks_now() / kTicksPerSecond);
  int32_t end = job_is_final(job) ? job->completed : now;
  if (end < 0 || job->created < 0) return 1;
  int64_t d = static_cast<int64_t>(end) - job->created;
  return d < 1 ? 1 : static_cast<long>(d);
}

// The values of one row that need formatting.
struct RowValues {
  char created[kTimeTextSize];
  long duration;
  const char* port;
};

RowValues row_values(const PrintJob* job) {
  RowValues v;
  print_hooks.tick_strftime(v.created, sizeof v.created, kTimeFormat, job->created);
  v.duration = duration_of(job);
  v.port = port_name(job_port_of(job));
  return v;
}

bool multi_port() { return printer_port_count() > 1; }

void html_heading(TextBuf& out, bool with_port) {
  out.puts("<table border=\"0\" cellpadding=\"2\" style='font-size:80%'><tbody valign=\"top\">\n");
  html_table_head(out, with_port ? kHistoryPortWidths : kHistoryWidths);
  out.printf("<TR ALIGN=CENTER><TH>%s<TH>%s", ui_text(kTextNumber), ui_text(kTextStatus));
  if (with_port) out.printf("<TH>%s", ui_text(kTextPrinterPort));
  out.printf("<TH>%s<TH>%s<TH>%s<TH>%s<br>%s<TH>%s<TH>%s<TH>%s<br>%s\n", ui_text(kTextProtocol),
             ui_text(kTextName), ui_text(kTextSender), ui_text(kTextSize), ui_text(kTextKbyte),
             ui_text(kTextPages), ui_text(kTextCreated), ui_text(kTextDuration), ui_text(kTextSeconds));
}

void text_heading(TextBuf& out, bool with_port) {
  out.printf(" %s; %s; ", "No.", "Status");
  if (with_port) out.printf("%s; ", "Port");
  out.printf("%s; %s; %s; %s[Kbyte]; %s; %s; %s[seconds]\r\n", "Protocol", "Name", "Sender", "Size",
             "Pages", "Creation time", "Duration");
}

// One history row in HTML or as a text line: the same cells, told apart by
// their separators and by how text from clients is made safe.
struct RowStyle {
  const char* open;
  const char* sep;
  const char* end;
  void (*put_text)(TextBuf& out, const char* text);
};
// A text line's cells are split at "; ": a client's text brings no ';' (it
// shows as ','), nor a line break.
void put_text_cell(TextBuf& out, const char* text) {
  for (const char* p = text; p && *p; ++p) {
    if (*p != '\r' && *p != '\n') out.printf("%c", *p == ';' ? ',' : *p);
  }
}
constexpr RowStyle kHtmlRow = {"<TR ALIGN=CENTER><TD>", "<TD>", "\n", page_put_html};
constexpr RowStyle kTextRow = {" ", "; ", "\r\n", put_text_cell};

void put_row(TextBuf& out, const PrintJob* job, bool with_port, const RowStyle& s) {
  RowValues v = row_values(job);
  out.printf("%s%d%s%s", s.open, job->id, s.sep, state_text(job->state));
  if (with_port) out.printf("%s%s", s.sep, v.port);
  out.printf("%s%s%s", s.sep, protocol_name(job->protocol), s.sep);
  s.put_text(out, job->name);
  out.puts(s.sep);
  s.put_text(out, job_user_host(job));
  out.printf("%s%llu%s%ld%s%s%s%ld%s", s.sep,
             static_cast<unsigned long long>((job->bytes + kBytesPerKbyte - 1) / kBytesPerKbyte), s.sep,
             static_cast<long>(job->pages), s.sep, v.created, s.sep, v.duration, s.end);
}

// A job goes into a recipient's mail once it has finished, and into every
// mail until one of them went out; a job still running waits for the next.
bool listed_for(const PrintJob* job, int recipient) {
  if (recipient < 0 || recipient >= kJobRecipients) return true;
  return job_is_final(job) && !job->accounted[recipient];
}

}  // namespace

size_t job_history_page(char* buffer, size_t size, int format, int* last_id, int recipient, JobIdList* listed) {
  TextBuf out(buffer, size);
  bool html = format == kJobHistoryHtml;
  bool with_port = multi_port();
  const char* saved_lang = html ? nullptr : lang_select("en");
  if (html) {
    html_heading(out, with_port);
  } else {
    text_heading(out, with_port);
  }
  int last = 0;
  Node* head = job_list_head();
  for (Node* n = head->next; n != head; n = n->next) {
    auto* job = static_cast<PrintJob*>(n->data);
    if (job->state < JOB_PENDING || !listed_for(job, recipient)) continue;
    put_row(out, job, with_port, html ? kHtmlRow : kTextRow);
    if (out.truncated()) break;  // a job that is not in the text is not listed
    if (listed && listed->count < kJobCount) listed->ids[listed->count++] = job->id;
    last = job->id;
  }
  out.puts(html ? "</tbody></TABLE>\n" : "\r\n");
  if (saved_lang) lang_select(saved_lang);
  if (last_id) *last_id = last;
  return out.length();
}

void job_mark_accounted(int recipient, const JobIdList& listed) {
  if (recipient < 0 || recipient >= kJobRecipients) return;
  Node* head = job_list_head();
  for (Node* n = head->next; n != head; n = n->next) {
    auto* job = static_cast<PrintJob*>(n->data);
    if (!job_is_final(job) || job->accounted[recipient]) continue;
    for (int i = 0; i < listed.count; ++i) {
      if (listed.ids[i] != job->id) continue;
      job->accounted[recipient] = 1;
      job_unaccounted_taken(recipient);
      break;
    }
  }
}

size_t job_accounting_page(char* buffer, size_t size) {
  TextBuf out(buffer, size);
  out.printf("<p> So far not accounted jobs: Recipient0 : %d Recipient1 : %d <p>", job_unaccounted(0),
             job_unaccounted(1));
  out.puts("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
  html_table_head(out, kAccountingWidths);
  out.printf("<TR ALIGN=CENTER><TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s<br>%s<TH>%s<TH>%s<TH>%s<br>%s<TH>Accounted\n",
             ui_text(kTextNumber), ui_text(kTextStatus), ui_text(kTextPrinterPort), ui_text(kTextProtocol),
             ui_text(kTextName), ui_text(kTextSender), ui_text(kTextSize), ui_text(kTextByte),
             ui_text(kTextPages), ui_text(kTextCreated), ui_text(kTextDuration), ui_text(kTextSeconds));
  Node* head = job_list_head();
  for (Node* n = head->next; n != head; n = n->next) {
    auto* job = static_cast<PrintJob*>(n->data);
    if (job->state < JOB_PENDING) continue;
    RowValues v = row_values(job);
    out.printf("<TR ALIGN=CENTER><TD>%d<TD>%s<TD>%s<TD>%s<TD>", job->id, state_text(job->state), v.port,
               protocol_name(job->protocol));
    page_put_html(out, job->name);
    out.puts("<TD>");
    page_put_html(out, job_user_host(job));
    out.printf("<TD>%llu<TD>%ld<TD>%s<TD>%ld<TD>(%d,%d)\n", static_cast<unsigned long long>(job->bytes),
               static_cast<long>(job->pages), v.created, v.duration, job->accounted[0], job->accounted[1]);
  }
  out.puts("</tbody></TABLE>\n");
  return out.length();
}
