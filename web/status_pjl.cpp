// The PJL rows of the printer port page. Every text comes from a printer
// and is escaped on its way into the page (the table helpers escape too).
#include "web/status_pjl.h"

#include <cstdio>
#include <cstdlib>

#include "core/lang.h"
#include "core/ui_text_ids.h"
#include "print/port.h"
#include "web/page_writer.h"

namespace {

struct PjlRow {
  int text;
  PortPjlCell cell;
  bool html;  // the cell is HTML already (escaped by the table helper)
};
constexpr PjlRow kRows[] = {
    {kTextInTrays, PortPjlCell::kInTrays, true},
    {kTextInTrayStatus, PortPjlCell::kInTrayStatus, true},
    {kTextOutTrays, PortPjlCell::kOutTrays, false},
    {kTextPapers, PortPjlCell::kPapers, false},
    {kTextBlackToner, PortPjlCell::kBlackToner, false},
    {kTextWasteToner, PortPjlCell::kWasteToner, false},
    {kTextMediaTypes, PortPjlCell::kMediaTypes, false},
};

void pjl_row(PageWriter& out, const PjlRow& row, const int* ports, int count, char* cell) {
  bool any = false;
  for (int i = 0; i < count && !any; ++i) any = port_pjl_cell(ports[i], row.cell, cell);
  if (!any) return;
  out.printf("<TR><TD VALIGN=TOP>%s", ui_text(row.text));
  for (int i = 0; i < count; ++i) {
    out.puts("<TD VALIGN=TOP>");
    if (!port_pjl_cell(ports[i], row.cell, cell)) continue;
    if (row.html) {
      out.puts(cell);
    } else {
      out.html(cell);
    }
  }
  out.puts("\n");
}

}  // namespace

bool pjl_rows_apply(const int* ports, int count) {
  for (int i = 0; i < count; ++i) {
    if (port_pjl_maker(ports[i]) == kMakerUtax) return true;
  }
  return false;
}

void pjl_status_rows(PageWriter& out, const int* ports, int count) {
  for (int i = 0; i < count; ++i) port_ask_tray_status(ports[i]);
  char* cell = static_cast<char*>(malloc(kPjlCellSize));
  if (!cell) return;
  for (const PjlRow& row : kRows) pjl_row(out, row, ports, count, cell);
  free(cell);
}
