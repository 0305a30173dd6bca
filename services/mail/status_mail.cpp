// Status-change mails.
#include "services/mail/status_mail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/textbuf.h"
#include "core/ui_text_ids.h"
#include "print/lp.h"
#include "print/port.h"
#include "print/port_config.h"
#include "services/address/sntp.h"
#include "services/mail/smtp.h"

namespace {

struct StatusBitText {
  uint16_t bit;
  int text_id;
};

// The bits a status mail lists, in the order it lists them.
constexpr StatusBitText kStatusBits[] = {
    {0x0001, 44}, {0x0002, 45}, {0x0004, 47}, {0x0008, 46}, {0x0010, 43}, {0x0020, 42}, {0x0040, 48},
    {0x0080, 49}, {0x0100, 41}, {0x0200, 40}, {0x0400, 39}, {0x4000, 38}, {0x8000, 37},
};

constexpr int kLabelColumns = 25;
constexpr size_t kDateSize = 49;

// The status word of the last change each port's mails told of.
uint16_t last_notified[kPortCount];

// Pads so that the values line up: a text of 20 bytes gets the colon and 5 blanks. From 24 bytes
// on one blank remains, so label and value never touch.
void label(TextBuf& out, int text_id) {
  const char* text = ui_text(text_id);
  int pad = kLabelColumns - static_cast<int>(strlen(text));
  out.printf("%s:%*c", text, pad > 1 ? pad : 1, ' ');
}

void label_line(TextBuf& out, int text_id, const char* value) {
  label(out, text_id);
  out.printf("%s\r\n", value ? value : "");
}

struct Recipient {
  bool on;
  const char* address;
  uint16_t mask;
};

// The switch and the address hold for all ports, the mask for this port alone. Any r but 0 means
// the second recipient.
Recipient recipient(int r, int port) {
  const PortNotify& nf = param_values.nf[port];
  if (r == 0) return {param_values.nf_mail_pr1 != 0, param_values.nf_mail_addr1, nf.mail_mask1};
  return {param_values.nf_mail_pr2 != 0, param_values.nf_mail_addr2, nf.mail_mask2};
}

}  // namespace

void status_mail_subject(char* out, size_t size, int port, uint32_t mask, uint32_t status) {
  TextBuf subject(out, size);
  const char* model = port_model(port);
  if (model && *model) subject.printf("%s, ", model);
  subject.puts(ui_text(kTextPrinterPort));
  // Ports count from 0 in the code and from 1 in the mail; with a single port the number is left
  // out.
  if (printer_port_count() > 1) subject.printf(" %d: ", port + 1);
  else subject.puts(": ");
  char flags[256];
  // Only bits that are both watched and set are named: mask 0x0005 with status 0x0006 leaves
  // 0x0004.
  status_flags_text(mask & status, flags, sizeof flags);
  subject.puts(flags[0] ? flags : "OK");
}

// Takes no mask: every recipient sees the whole status table, whichever bits it watches.
size_t status_mail_body(char* out, size_t size, int port, uint32_t status) {
  TextBuf body(out, size);
  if (printer_port_count() > 1) label_line(body, kTextPortLabel, port_name(port));
  label_line(body, kTextPrinterModel, port_model(port));
  label_line(body, kTextManufacturer, port_manufacturer(port));
  label(body, kTextMemory);
  long kbytes = 0;
  // When the hook has no value, the label still gets its line, with nothing after it.
  if (print_hooks.printer_memory(port, &kbytes)) body.printf("%ld KByte", kbytes);
  body.puts("\r\n");
  label(body, kTextPrinterPageCounter);
  int pages = 0;
  if (print_hooks.page_counter(port, &pages)) body.printf("%d", pages);
  body.puts("\r\n");
  char date[kDateSize];
  tick_strftime(date, sizeof date, ticks_now(), "%FT%T%z %Z");
  label_line(body, kTextDateTime, date);
  body.printf("%s:\r\n", ui_text(kTextStatus));
  for (const StatusBitText& row : kStatusBits) {
    body.printf("  (%c) %s\r\n", (status & row.bit) ? 'X' : ' ', ui_text(row.text_id));
  }
  return body.length();
}

void mail_status_task(intptr_t port_arg, intptr_t status_arg) {
  int port = static_cast<int>(port_arg);
  // last_notified keeps 16 bits; higher bits left in status would show up as changed at every
  // call.
  uint32_t status = static_cast<uint32_t>(status_arg) & 0xFFFF;
  // port indexes last_notified and the port settings below, so one out of range ends the task
  // first.
  if (port < 0 || port >= kPortCount) task_exit();
  // A bit that went off counts as well as one that came on: from 0x0041 to 0x0001 changed is
  // 0x0040, and a recipient watching 0x0040 gets a mail.
  uint32_t changed = last_notified[port] ^ status;
  char* body = nullptr;
  for (int r = 0; r < 2; ++r) {
    Recipient to = recipient(r, port);
    if (!to.on || !to.address || !*to.address || !(to.mask & changed)) continue;
    // Allocated for the first recipient that needs a mail and used again for the second, so a
    // change nobody watches costs no memory.
    if (!body && !(body = static_cast<char*>(malloc(kStatusMailBufferSize)))) break;
    char subject[256];
    status_mail_subject(subject, sizeof subject, port, to.mask, status);
    status_mail_body(body, kStatusMailBufferSize, port, status);
    smtp_send_mail(to.address, subject, body, nullptr);
  }
  // smtp_send_mail leaves its texts with the caller, so the buffer is freed here; it is null when
  // no mail was due.
  free(body);
  // Stored even when no recipient was due a mail, so the next change is measured from this status
  // and not from the last one mailed.
  last_notified[port] = static_cast<uint16_t>(status);
  task_exit();
}
