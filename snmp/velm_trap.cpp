// The mirror of a VELM printer's alert and page-counter tables, and what a
// trap from the printer does: it updates the mirror, goes on to the trap
// targets that listed the alert, and becomes an alert or page-counter mail
// for the recipients that asked for one. A row index from the printer is
// checked against the tables before it is used. The holders are the
// calling task's own: each port has its velm_trapd, and a lookup waits for
// the printer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/lang.h"
#include "core/params.h"
#include "core/textbuf.h"
#include "core/ui_text_ids.h"
#include "print/port_config.h"
#include "services/address/sntp.h"
#include "services/mail/smtp.h"
#include "snmp/enterprise.h"
#include "snmp/message.h"
#include "snmp/mib.h"
#include "snmp/trap.h"
#include "snmp/velm.h"

namespace {

constexpr uint8_t kEnterprise4[] = {0x2b, 6, 1, 4, 1, SNMP_MAKER_BYTES, 4};
static_assert(kVelmTablePrefix[5] == kEnterprise4[5] && kVelmTablePrefix[6] == kEnterprise4[6],
              "the mirrored tables lie in the maker's subtree");
// It is also the offset of the column byte in an OID's content, which sibling() relies on.
constexpr int kColumnAt = sizeof kVelmTablePrefix;  // a cell's OID: the prefix, its column, its row
constexpr uint32_t kGenericEnterpriseSpecific = 6;
constexpr int kLabelColumns = 25;
constexpr size_t kMailSize = 2048;
constexpr size_t kSubjectSize = 256;
constexpr size_t kDateSize = 49;
constexpr int kRecipients = 2;

// An OID holder for column c of a table's entry; the row is appended.
void column_oid(SnmpOid* oid, uint8_t table, uint8_t column) {
  // The row passed as 0 is not part of the holder's value: the length set below ends right after
  // the column byte.
  velm_cell_oid(oid->content, table, column, 0);
  oid->length = kColumnAt + 1;
}

// Strictly longer, so the bare column OID without a row does not count as a cell. The walk in
// mirror_table() ends at the first OID for which this is false.
bool in_column(const SnmpOid* oid, uint8_t table, uint8_t column) {
  SnmpOid c;
  column_oid(&c, table, column);
  return oid->length > c.length && memcmp(oid->content, c.content, c.length) == 0;
}

// The cell of another column in the row of a found OID.
void sibling(const SnmpOid* found, uint8_t column, SnmpOid* out) {
  *out = *found;
  // One byte is enough because a sub-identifier below 128 takes one byte in BER. The row bytes
  // behind it stay as found, so the OID must come from the same table's walk.
  out->content[kColumnAt] = column;
}

// Anything but a non-empty octet string becomes the empty string. Longer text is cut to
// kVelmTextMax - 1 bytes to leave room for the terminator, so the target must hold kVelmTextMax
// bytes.
void copy_text(char* to, const SnmpValue& v) {
  int n = v.type == kBerOctetString && v.length > 0 ? v.length : 0;
  if (n >= kVelmTextMax) n = kVelmTextMax - 1;
  memcpy(to, v.bytes, n);
  to[n] = 0;
}

// A failed lookup leaves an empty text in the mirror instead of the row's former one, because the
// length is forced back to 0 before copying.
void read_text(const SnmpOid* found, uint8_t column, char* to, int port) {
  SnmpOid oid;
  SnmpValue value{};
  sibling(found, column, &oid);
  value.length = 0;
  if (snmp_get(&oid, &value, port) != kSnmpErrNone) value.length = 0;
  copy_text(to, value);
}

// 0 stands for a failed lookup and for a value of another type as well, so callers cannot tell
// these from a real 0.
int32_t read_number(const SnmpOid* found, uint8_t column, int port) {
  SnmpOid oid;
  SnmpValue value{};
  sibling(found, column, &oid);
  if (snmp_get(&oid, &value, port) != kSnmpErrNone || !ber_is_integer_type(value.type)) return 0;
  return value.integer;
}

// Tells the printer whether this row is wanted. The result of the set is not looked at: the mirror
// keeps its own selected flag whatever the printer answers.
void write_selection(const SnmpOid* found, bool selected, int port) {
  SnmpOid oid;
  SnmpValue value{};
  sibling(found, kVelmColumnSelected, &oid);
  value.type = kBerInteger;
  value.length = 4;
  value.integer = selected ? 1 : 0;
  snmp_set(&oid, &value, port);
}

// A row counts as listed even while the mail or trap target itself is switched off. Those switches
// are read later, in send_mails() and forward_alert(), when something is about to go out.
bool alert_listed(int port, int index) {
  const PortNotify& nf = param_values.nf[port];
  for (const char* list : {nf.mail_list1, nf.mail_list2, nf.trap_list1, nf.trap_list2}) {
    if (velm_list_has(list, index)) return true;
  }
  return false;
}

// A stored index counts only while its own switch is on, so an index left behind by a disabled
// counter mail selects nothing.
bool counter_chosen(int port, int index) {
  const PortNotify& nf = param_values.nf[port];
  return (nf.mAccPCnt1 && nf.mAccPCntIdx1 == index) || (nf.mAccPCnt2 && nf.mAccPCntIdx2 == index);
}

void mirror_alert(const SnmpOid* found, int index, int port) {
  bool selected = alert_listed(port, index);
  // Written before the range check, so the printer also learns the selection of rows that the
  // mirror has no place for.
  write_selection(found, selected, port);
  if (index < 1 || index >= kVelmAlertRows) return;
  VelmAlert& a = velm_alerts[index];
  a.index = index;
  a.selected = selected;
  a.active = static_cast<uint8_t>(read_number(found, kVelmColumnState, port));
  read_text(found, kVelmColumnText, a.text, port);
  a.number = read_number(found, kVelmColumnNumber, port);
  read_text(found, kVelmColumnSubject, a.subject, port);
  // Row 0 holds no alert. Its active field marks that at least one row has been mirrored, which is
  // why loops over alerts start at 1.
  velm_alerts[0].active = 1;
}

void mirror_counter(const SnmpOid* found, int index, int port) {
  bool selected = counter_chosen(port, index);
  write_selection(found, selected, port);
  if (index < 1 || index >= kVelmCounterRows) return;
  VelmCounter& c = velm_counters[index];
  c.index = index;
  c.selected = selected;
  c.counter = static_cast<uint32_t>(read_number(found, kVelmColumnState, port));
  // Pages counted before the mirror was read do not count towards a mail. With a counter of 1000
  // here and a step of 500, the first mail is due at 1500.
  c.last_mailed = c.counter;
  read_text(found, kVelmColumnText, c.label, port);
  read_text(found, kVelmColumnUnit, c.unit, port);
  read_text(found, kVelmColumnSubject, c.subject, port);
  // Row 0 of this table holds the number of mirrored rows, counted up from the zero that
  // velm_mirror_tables() sets.
  ++velm_counters[0].counter;
}

// Walk the index column of a table through the agent (the maker's .4
// subtree reaches the printer) and mirror every row.
void mirror_table(int port, uint8_t table, void (*mirror)(const SnmpOid*, int, int)) {
  SnmpOid oid;
  SnmpValue value{};
  column_oid(&oid, table, kVelmColumnIndex);
  // The same holder is the question and the answer: each call moves it to the next cell. An error
  // or a cell of another column ends the walk.
  while (snmp_getnext(&oid, &value, port) == kSnmpErrNone && in_column(&oid, table, kVelmColumnIndex)) {
    // Skipping is enough to go on, as the holder already stands on this cell and the next call
    // moves past it.
    if (!ber_is_integer_type(value.type)) continue;
    SnmpOid found = oid;
    mirror(&found, value.integer, port);
  }
}

// The parts of a printer's trap, checked against the bytes it has.
struct PrinterTrap {
  uint32_t specific;
  // Points into the received message, which must therefore stay unchanged until forward_alert()
  // has copied the list.
  const uint8_t* bindings;  // the binding list, tag included
  int bindings_length;
  int row;        // from column 1; -1 when missing
  // velm_handle_trap() drops a trap that lacks either of these. A missing subject is accepted.
  bool has_state, has_text;
  int32_t state;
  SnmpValue text, subject;
  bool has_subject;
};

// Takes one element with the wanted tag and moves p behind it, so a chain of calls reads
// consecutive fields. For a NULL the length byte must be 0 and value is not used, so it may be
// null.
int decode_expected(const uint8_t*& p, const uint8_t* end, uint8_t tag, int32_t* value) {
  if (p >= end || *p != tag) return 0;
  if (tag == kBerNull) {
    if (end - p < 2 || p[1] != 0) return 0;
    p += 2;
    return 1;
  }
  int n = ber_decode_int(p, end, value, nullptr);
  p += n;
  return n > 0;
}

// The last two sub-identifiers of a binding's OID: the column and the row.
int column_and_row(const uint8_t* oid, int length, uint32_t* column, uint32_t* row) {
  const uint8_t* p = oid;
  const uint8_t* end = oid + length;
  uint32_t previous = 0, last = 0;
  int count = 0;
  // previous trails last by one step, so at the end they hold the final two numbers: an OID ending
  // in 3.12 gives column 3 and row 12. An OID with fewer than two numbers is refused.
  while (p < end) {
    previous = last;
    if (!ber_next_subid(&p, end, &last)) return 0;
    ++count;
  }
  *column = previous;
  *row = last;
  return count >= 2;
}

// The row comes from the value of the index binding, not from the OID's last number. Bindings of
// other columns are ignored, and when a column occurs twice the later one wins.
void take_binding(PrinterTrap* t, const uint8_t* oid, int oid_length, const SnmpValue& value) {
  uint32_t column, row;
  if (!column_and_row(oid, oid_length, &column, &row)) return;
  bool number = ber_is_integer_type(value.type);
  if (column == kVelmColumnIndex && number) t->row = value.integer;
  if (column == kVelmColumnState && number) t->has_state = true, t->state = value.integer;
  if (column == kVelmColumnText) t->has_text = true, t->text = value;
  if (column == kVelmColumnSubject) t->has_subject = true, t->subject = value;
}

// A bare Trap-PDU of the printer's alert or page-counter table: 1/0.
int parse_trap(const uint8_t* in, int length, PrinterTrap* t) {
  const uint8_t* end = in + length;
  uint8_t tag;
  uint32_t n;
  int head = ber_decode_header(in, end, &tag, &n);
  if (!head || tag != kPduTrap) return 0;
  const uint8_t* p = in + head;
  // From here on end is the end of the PDU rather than of the buffer, so bytes after the PDU are
  // not read.
  end = p + n;
  head = ber_decode_header(p, end, &tag, &n);
  if (!head || tag != kBerOid || n != sizeof kEnterprise4 || memcmp(p + head, kEnterprise4, n) != 0) return 0;
  p += head + n;
  int32_t generic = 0, specific = 0;
  // The order is that of an SNMPv1 trap after the enterprise: agent address, generic code,
  // specific code, time stamp. NULL is required in place of the address and the time stamp. Each
  // call advances p, so the calls cannot be reordered.
  if (!decode_expected(p, end, kBerNull, nullptr) || !decode_expected(p, end, kBerInteger, &generic) ||
      !decode_expected(p, end, kBerInteger, &specific) || !decode_expected(p, end, kBerNull, nullptr)) {
    return 0;
  }
  if (generic != static_cast<int32_t>(kGenericEnterpriseSpecific) ||
      (specific != static_cast<int32_t>(kVelmTrapAlert) && specific != static_cast<int32_t>(kVelmTrapCounter))) {
    return 0;
  }
  t->specific = static_cast<uint32_t>(specific);
  // The list is kept whole, with its tag and length, because forward_alert() passes it on byte for
  // byte.
  t->bindings = p;
  t->bindings_length = static_cast<int>(end - p);
  head = ber_decode_header(p, end, &tag, &n);
  // The list must fill the rest of the PDU exactly; a gap or extra bytes after it refuse the trap.
  if (!head || tag != kBerSequence || p + head + n != end) return 0;
  for (p += head; p < end;) {
    head = ber_decode_header(p, end, &tag, &n);
    if (!head || tag != kBerSequence) return 0;
    const uint8_t* binding_end = p + head + n;
    const uint8_t* q = p + head;
    uint32_t oid_length;
    int oid_head = ber_decode_header(q, binding_end, &tag, &oid_length);
    if (!oid_head || tag != kBerOid) return 0;
    SnmpValue value{};
    // One undecodable value refuses the whole trap. Fields already set in t do no harm, since the
    // caller drops t on 0.
    if (snmp_decode_value(q + oid_head + oid_length, binding_end, &value) <= 0) return 0;
    take_binding(t, q + oid_head, static_cast<int>(oid_length), value);
    p = binding_end;
  }
  return 1;
}

void forward_alert(int port, const PrinterTrap& t) {
  SnmpMessage m;
  // Static because the message holds just a pointer to it.
  static const SnmpOid enterprise = {0, sizeof kEnterprise4, {0x2b, 6, 1, 4, 1, SNMP_MAKER_BYTES, 4}};
  // A list that would not fit together with the largest header is not forwarded at all. The mails
  // for the same alert still go out.
  if (t.bindings_length + kSnmpHeaderMax > kSnmpMessageSize) return;
  const PortNotify& nf = param_values.nf[port];
  const struct {
    uint8_t on;
    const char* list;
  } targets[] = {{param_values.nf_trap_pr1, nf.trap_list1}, {param_values.nf_trap_pr2, nf.trap_list2}};
  for (int i = 0; i < 2; ++i) {
    // Both the target's switch, shared by the ports, and this port's list for the target must
    // agree.
    if (!targets[i].on || !velm_list_has(targets[i].list, t.row)) continue;
    // Building a trap moves the list: copy it in for every target.
    memcpy(m.buffer + kSnmpHeaderRoom, t.bindings, t.bindings_length);
    m.bindings_length = t.bindings_length;
    m.specific_trap = kVelmTrapAlert;
    m.enterprise = &enterprise;
    m.socket = nullptr;
    // Targets are numbered from 1, so array entry 0 is target 1.
    snmp_send_trap_to(&m, i + 1, true);
  }
}

// Pads so that values line up: a text of 10 characters gets the colon and 15 blanks, putting the
// value at offset 26. Texts of 24 or more characters still get one blank.
void label(TextBuf& out, const char* text) {
  int pad = kLabelColumns - static_cast<int>(strlen(text));
  out.printf("%s:%*c", text, pad > 1 ? pad : 1, ' ');
}

// The lines every VELM mail begins with.
void mail_head(TextBuf& body, int port) {
  // The comma operator keeps both the label and its value under the if; as two statements the name
  // would be printed for a single port too.
  if (printer_port_count() > 1) label(body, ui_text(kTextPortLabel)), body.printf("%s\r\n", port_name(port));
  label(body, ui_text(kTextPrinterModel)), body.printf("%s\r\n", port_model(port));
  label(body, ui_text(kTextManufacturer)), body.printf("%s\r\n", port_manufacturer(port));
  char date[kDateSize];
  tick_strftime(date, sizeof date, ticks_now(), "%FT%T%z %Z");
  label(body, ui_text(kTextDateTime)), body.printf("%s\r\n", date);
}

void model_prefix(TextBuf& out, int port) {
  const char* model = port_model(port);
  if (model && *model) out.printf("%s, ", model);
}

// A subject supplied by the printer wins. Otherwise the line names all active alerts on this
// recipient's list, not just the one that caused the mail: with two of them on port index 1 it
// ends in " 2: first,second". With none active it ends in "OK", as when the last alert has
// cleared.
void alert_subject(TextBuf& s, int port, const VelmAlert& a, const char* list) {
  if (a.subject[0]) {
    s.puts(a.subject);
    return;
  }
  model_prefix(s, port);
  s.puts(ui_text(kTextPrinterPort));
  if (printer_port_count() > 1) s.printf(" %d: ", port + 1);
  else s.puts(": ");
  bool any = false;
  for (int i = 1; i < kVelmAlertRows; ++i) {
    if (!velm_alerts[i].active || !velm_list_has(list, i)) continue;
    s.printf("%s%s", any ? "," : "", velm_alerts[i].text);
    any = true;
  }
  if (!any) s.puts("OK");
}

void send_alert_mail(int port, const VelmAlert& a, const char* address, const char* list, char* buffer) {
  char subject[kSubjectSize];
  TextBuf s(subject, sizeof subject);
  alert_subject(s, port, a, list);
  TextBuf body(buffer, kMailSize);
  mail_head(body, port);
  body.printf("%s:\r\n", ui_text(kTextStatus));
  // The X marks an alert that is active; a cleared one is mailed with a blank between the
  // brackets.
  body.printf("  (%c) %s\r\n", a.active ? 'X' : ' ', a.text);
  smtp_send_mail(address, subject, buffer, nullptr);
}

void velm_trap_mail(int port, const VelmCounter& c, const char* address, char* buffer) {
  char subject[kSubjectSize];
  TextBuf s(subject, sizeof subject);
  if (c.subject[0]) {
    s.puts(c.subject);
  } else {
    model_prefix(s, port);
    // Used when the row has no subject of its own: the label, the count and the unit follow the
    // model.
    s.printf("%s: %lu %s", c.label, static_cast<unsigned long>(c.counter), c.unit);
  }
  TextBuf body(buffer, kMailSize);
  mail_head(body, port);
  label(body, c.label);
  body.printf("%lu %s\r\n", static_cast<unsigned long>(c.counter), c.unit);
  smtp_send_mail(address, subject, buffer, nullptr);
}

// One recipient's settings for one port, gathered so that send_mails() can treat both alike. The
// strings are not copied; the pointers lead to the settings.
struct Recipient {
  uint8_t on;
  const char* address;
  const char* alert_list;
  uint8_t counter_on;
  int counter_index;
  uint32_t counter_step;
};

// The mail switch and address are common to the ports, while the alert list and the counter rule
// belong to the given port. An r other than 0 means the second recipient.
Recipient recipient(int r, int port) {
  const PortNotify& nf = param_values.nf[port];
  if (r == 0) {
    return {param_values.nf_mail_pr1, param_values.nf_mail_addr1, nf.mail_list1, nf.mAccPCnt1,
            static_cast<int>(nf.mAccPCntIdx1), static_cast<uint32_t>(nf.mAccPCntCnt1)};
  }
  return {param_values.nf_mail_pr2, param_values.nf_mail_addr2, nf.mail_list2, nf.mAccPCnt2,
          static_cast<int>(nf.mAccPCntIdx2), static_cast<uint32_t>(nf.mAccPCntCnt2)};
}

void send_mails(int port, const PrinterTrap& t) {
  // One buffer serves the mails in turn, each overwriting the last. Without memory nothing is sent
  // and last_mailed stays, so a later counter trap can still bring the mail.
  char* buffer = static_cast<char*>(malloc(kMailSize));
  if (!buffer) return;
  bool counter = t.specific == kVelmTrapCounter;
  // Read once before the loop, because the first recipient's mail moves last_mailed. With 1000
  // mailed, a count of 1100 and a step of 100 for both, the second recipient would otherwise be
  // compared with 1100 and get nothing.
  uint32_t mailed_at = counter ? velm_counters[t.row].last_mailed : 0;
  for (int r = 0; r < kRecipients; ++r) {
    Recipient to = recipient(r, port);
    if (!to.on || !to.address || !*to.address) continue;
    if (!counter) {
      if (velm_list_has(to.alert_list, t.row)) send_alert_mail(port, velm_alerts[t.row], to.address, to.alert_list, buffer);
      continue;
    }
    const VelmCounter& c = velm_counters[t.row];
    // Due as soon as the step is reached: after 1000 with a step of 100, a count of 1099 is
    // skipped and 1100 is mailed.
    if (!to.counter_on || to.counter_index != t.row || c.counter < mailed_at + to.counter_step) continue;
    velm_trap_mail(port, c, to.address, buffer);
    velm_counters[t.row].last_mailed = c.counter;
  }
  free(buffer);
}

// The trap's values into the mirrored row: 1, or 0 for a row outside it.
int update_row(const PrinterTrap& t) {
  if (t.specific == kVelmTrapAlert) {
    if (t.row < 1 || t.row >= kVelmAlertRows) return 0;
    VelmAlert& a = velm_alerts[t.row];
    a.index = t.row;
    a.active = static_cast<uint8_t>(t.state);
    copy_text(a.text, t.text);
    // Without a subject in the trap, the one read by velm_mirror_tables() stays.
    if (t.has_subject) copy_text(a.subject, t.subject);
    return 1;
  }
  if (t.row < 1 || t.row >= kVelmCounterRows) return 0;
  VelmCounter& c = velm_counters[t.row];
  c.index = t.row;
  // last_mailed and the unit are left alone: send_mails() needs the old mark to measure the step,
  // and the unit comes from the mirrored table.
  c.counter = static_cast<uint32_t>(t.state);
  copy_text(c.label, t.text);
  if (t.has_subject) copy_text(c.subject, t.subject);
  return 1;
}

}  // namespace

void velm_mirror_tables(int port) {
  // Clearing first drops rows that the printer no longer lists and resets the marks kept in row 0.
  memset(velm_alerts, 0, sizeof velm_alerts);
  memset(velm_counters, 0, sizeof velm_counters);
  mirror_table(port, kVelmAlertTable, mirror_alert);
  mirror_table(port, kVelmCounterTable, mirror_counter);
}

void velm_handle_trap(int port, const uint8_t* message, int length) {
  if (port < 0 || port >= kPortCount) return;
  PrinterTrap t = {};
  // The initializer would leave 0, so -1 is set to tell a trap without an index binding from one
  // that names row 0. update_row() refuses row 0 in its turn.
  t.row = -1;
  if (!parse_trap(message, length, &t)) return;
  if (t.row < 0 || !t.has_state || !t.has_text) return;
  // The mirror must be updated before the mails, which take their texts and counts from it. This
  // call also checks the row that send_mails() then uses as an array index.
  if (!update_row(t)) return;
  if (t.specific == kVelmTrapAlert) forward_alert(port, t);
  send_mails(port, t);
}
