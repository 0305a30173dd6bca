// HTML and text writers shared by every page generator: the table heading
// and the one escaper for outside text (printer device IDs, job names and
// senders from network clients) in pages and mails.
#pragma once
#include "core/textbuf.h"

// The entity that stands for c in a page (&, <, >, " and '), or null.
const char* html_entity(char c);

// The text with &, <, >, " and ' written as HTML entities: the one escaper
// for outside text in pages. The _max form stops after max characters.
void page_put_html(TextBuf& out, const char* text);
void page_put_html_max(TextBuf& out, const char* text, size_t max);
// A row of column widths: "<TR>", one "<TH WIDTH=%d>" per width, "</TR>".
// The list ends with 0; a null list writes nothing.
void html_table_head(TextBuf& out, const int* widths);
