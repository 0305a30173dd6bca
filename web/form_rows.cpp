// Configuration form rows.
#include "web/form_rows.h"

#include <cstdio>
#include <cstring>

#include "core/lang.h"
#include "core/params.h"
#include "core/ui_text_ids.h"
#include "web/html_helpers.h"

// Writes the building blocks of the configuration forms. config_page_start comes first, since it
// writes the page header and opens the form that the rows belong to. Rows given only a parameter
// name fetch the stored text through form_value, while form_input_value_row takes the text from
// its caller; both end in form_input. Cells are left open, so a caller can add to the last one.
void config_page_start(WebSession& s, PageWriter& out, const char* right_title, const char* subtitle) {
  PageContext ctx = s.page_context();
  page_header(out, ctx, kPageUnknown, nullptr, false);
  html_page_title(out, ui_text(kTextConfiguration), right_title, ctx.local_address, subtitle);
  html_form_open(out, ctx);
}

// The list must end in 0: {130, 130, 0} writes two header cells.
void form_table_head(PageWriter& out, const int* widths) {
  out.puts("<TR>");
  for (; *widths; ++widths) out.printf("<TH WIDTH=%d>", *widths);
  out.puts("</TR>\n");
}

// A failed lookup gives the empty text. The result is the caller's buffer and lives only as long
// as it does.
const char* form_value(const char* name, char* buffer, size_t size) {
  if (params_get_stored_text(name, buffer, size) < 0 && size) buffer[0] = '\0';
  return buffer;
}

// The 3 covers ", " and the terminator: adding "http" to "dns" needs 10 bytes. A name that does
// not fit is left out whole.
void form_note_name(char* list, size_t size, const char* name) {
  size_t used = strlen(list);
  if (used + strlen(name) + 3 > size) return;
  snprintf(list + used, size - used, "%s%s", used ? ", " : "", name);
}

// Only the exact text "on" counts; a failed lookup reads as off.
bool form_switch_on(const char* name) {
  char value[kFormValueSize];
  return strcmp(form_value(name, value, sizeof value), "on") == 0;
}

// No size is passed, so buffer must hold kFormNameSize bytes.
const char* form_member_name(char* buffer, const char* prefix, int number, const char* suffix) {
  snprintf(buffer, kFormNameSize, "%s%d%s", prefix, number, suffix);
  return buffer;
}

void form_input(PageWriter& out, const char* name, const char* value, int size, int max_length) {
  out.printf("<INPUT NAME=\"%s\" VALUE=\"", name);
  out.html(value).printf("\" SIZE=%d MAXLENGTH=%d>", size, max_length);
}

void form_input_value_row(PageWriter& out, const char* label, const char* name, const char* value, int size,
                          int max_length) {
  out.printf("<TR><TD>%s<TD>", label);
  form_input(out, name, value, size, max_length);
  out.puts("\n");
}

void form_input_row(PageWriter& out, const char* label, const char* name, int size, int max_length) {
  char value[kFormValueSize];
  form_input_value_row(out, label, name, form_value(name, value, sizeof value), size, max_length);
}

void form_checkbox_row(PageWriter& out, const char* label, const char* name) {
  out.printf("<TR><TD>%s<TD>", label);
  html_checkbox(out, name, form_switch_on(name));
}

void form_password_row(PageWriter& out, const char* label, const char* name, int size, int max_length) {
  char value[kFormValueSize];
  out.printf("<TR><TD>%s<TD><INPUT NAME=\"%s\" TYPE=PASSWORD VALUE=\"", label, name);
  out.html(form_value(name, value, sizeof value)).printf("\" SIZE=%d MAXLENGTH=%d>\n", size, max_length);
}

void form_select(PageWriter& out, const char* name, const FormOption* options, size_t count, int current) {
  out.printf("<SELECT NAME=\"%s\" SIZE=1>\n", name);
  for (size_t i = 0; i < count; ++i) {
    out.printf("<OPTION VALUE=%d %s>%s\n", options[i].value, options[i].value == current ? "SELECTED" : "",
               options[i].text);
  }
  out.puts("</SELECT>\n");
}

void form_grey(PageWriter& out, const char* text) {
  out.printf("<B><FONT COLOR=#808080>%s</FONT></B>", text);
}
