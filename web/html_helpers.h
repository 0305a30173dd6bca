// Small HTML writers used by many pages: check boxes, the status mask
// boxes, the language flags and the links between pages.
#pragma once
#include "web/page_frame.h"

// A check box; a checked one is preceded by a hidden "off" of the same name,
// so clearing it sends name=off.
void html_checkbox(PageWriter& out, const char* name, bool checked);
// One box per printer status bit, checked when the bit is set in mask.
void html_status_mask_boxes(PageWriter& out, const char* name, int mask);
// One box per alert code of the printer's mirrored alert table (one table
// for the device), labelled with the printer's text for it and checked
// when list names the code.
void html_alert_list_boxes(PageWriter& out, const char* name, const char* list);
// The ten language flags (flags.png) as an image map to index_<code>.html.
void html_language_flags(PageWriter& out, const char* align);
// A link to a page in the main frame; the IPsec, protection and
// authentication pages go over HTTPS. language may be null.
void html_page_link(PageWriter& out, const PageContext& ctx, int id, const char* label,
                    bool list_item, const char* language);
// Reopens the whole interface over HTTPS with the page in the main frame.
void html_https_link(PageWriter& out, const PageContext& ctx, int id, const char* label,
                     bool list_item);
// A plain link to a page by name.
void html_info_link(PageWriter& out, int id, const char* label, bool list_item);
// A text of the table that carries one "%s" or "%d" (translations keep it
// in place), written with value in its stead; the text is never a format.
void html_text_fill(PageWriter& out, const char* text, const char* value);
