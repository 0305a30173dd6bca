// The pieces of the configuration forms: the page start, the table with its
// column widths, and rows whose fields are named after the parameter they
// set and show its current value, always escaped.
#pragma once
#include <cstddef>

#include "web/web_session.h"

constexpr const char* kFormTableStart = "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n";
constexpr const char* kFormTableEnd = "</tbody></TABLE>\n";
constexpr size_t kFormValueSize = 520;  // longer than any row's value text
constexpr size_t kFormNameSize = 40;
constexpr size_t kRefusedNamesSize = 256;  // the names of the fields whose values were refused

// The header, the title block (section "Configuration") and the form to
// cgibin/configure. subtitle may be null.
void config_page_start(WebSession& s, PageWriter& out, const char* right_title, const char* subtitle);
// A row of column widths; the list ends with 0.
void form_table_head(PageWriter& out, const int* widths);

// The value of a parameter that the next start applies (a value saved
// without a restart, not the one still running), as its export writes it
// (secrets as "*****"); "" for a name no row is found by.
const char* form_value(const char* name, char* buffer, size_t size);
// The answer to settings whose allowed hosts would shut out the host that
// sends them (409 Conflict): nothing of them is stored, the device runs on.
void form_shut_out_page(WebSession& s, PageWriter& out);
// name appended to a list of names (", " between), when it has room.
void form_note_name(char* list, size_t size, const char* name);
// 1 when the switch parameter is on.
bool form_switch_on(const char* name);
// "name" built from a family prefix, a member number and a suffix.
const char* form_member_name(char* buffer, const char* prefix, int number, const char* suffix);

// "<TR><TD>label<TD>" and a text field with the parameter's value.
void form_input_row(PageWriter& out, const char* label, const char* name, int size, int max_length);
// The same with a given value.
void form_input_value_row(PageWriter& out, const char* label, const char* name, const char* value, int size,
                          int max_length);
// A text field without the row (the value escaped).
void form_input(PageWriter& out, const char* name, const char* value, int size, int max_length);
// "<TR><TD>label<TD>" and a check box of the switch parameter.
void form_checkbox_row(PageWriter& out, const char* label, const char* name);
// A password field: "*****" when one is stored, else empty.
void form_password_row(PageWriter& out, const char* label, const char* name, int size, int max_length);
// A select whose options carry values; the one equal to current is marked.
struct FormOption {
  int value;
  const char* text;
};
void form_select(PageWriter& out, const char* name, const FormOption* options, size_t count, int current);
// Grey bold text, as the forms' section heads are written.
void form_grey(PageWriter& out, const char* text);
