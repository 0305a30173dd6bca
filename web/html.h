// Small HTML writers shared by the page generators.
#pragma once
#include "core/textbuf.h"

// A row of column widths: "<TR>", one "<TH WIDTH=%d>" per width, "</TR>".
// The list ends with 0; a null list writes nothing.
void html_table_head(TextBuf& out, const int* widths);
