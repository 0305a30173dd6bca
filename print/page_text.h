// Writers for outside text (printer device IDs, job names and senders from
// network clients) into pages and mails.
#pragma once
#include "core/textbuf.h"

// The text with &, <, >, " and ' written as HTML entities.
void page_put_html(TextBuf& out, const char* text);
// The text with CR and LF left out, so it cannot break a line-based form.
void page_put_line(TextBuf& out, const char* text);
