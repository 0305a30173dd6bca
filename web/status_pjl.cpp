// The PJL rows of the printer port page. Every text comes from a printer
// and is escaped on its way into the page (the table helpers escape too).
#include "web/status_pjl.h"

#include <cstdio>
#include <cstdlib>

#include "core/lang.h"
#include "core/ui_text_ids.h"
#include "print/port.h"
#include "print/ports/pjl_parser.h"
#include "web/page_writer.h"

namespace {

constexpr int kCtlTrayStatus = 0x96;  // asks the printer for a fresh in-tray status
constexpr int kWasteNotFull = 5;
constexpr int kWasteFull = 100;
constexpr size_t kMediaNameMax = 64;
constexpr size_t kCellSize = 3 * PJL_Parser::kTableSize + 64;

const PJL_Parser* parser_of(int port) { return pjl_parser_of_port(port); }

// A cell's content for one parser into cell (kCellSize); false when the
// parser has nothing for the row.
using CellFn = bool (*)(const PJL_Parser& p, char* cell);

bool in_trays(const PJL_Parser& p, char* cell) {
  return p.in_trays.len && PJL_Parser::table_html(cell, kCellSize, p.in_trays.view());
}
bool in_tray_status(const PJL_Parser& p, char* cell) {
  return p.in_tray_status.len && PJL_Parser::table_html(cell, kCellSize, p.in_tray_status.view());
}
bool out_trays(const PJL_Parser& p, char* cell) {
  return p.out_trays.len && PJL_Parser::table_text(cell, kCellSize, p.out_trays.view(), ',');
}
bool papers(const PJL_Parser& p, char* cell) {
  return p.papers.len && PJL_Parser::table_text(cell, kCellSize, p.papers.view(), ',');
}
bool black_toner(const PJL_Parser& p, char* cell) {
  if (p.black_toner < 0) return false;
  snprintf(cell, kCellSize, "%d %%", p.black_toner);
  return true;
}
bool waste_toner(const PJL_Parser& p, char* cell) {
  if (p.waste_toner != kWasteNotFull && p.waste_toner != kWasteFull) return false;
  snprintf(cell, kCellSize, "%s", p.waste_toner == kWasteFull ? "Full" : "Not full");
  return true;
}
bool media_types(const PJL_Parser& p, char* cell) {
  size_t n = 0;
  for (int t = 1; t <= p.media_type_count && n + 2 * kMediaNameMax + 4 < kCellSize; ++t) {
    char name[kMediaNameMax + 1], weight[kMediaNameMax + 1];
    p.media_type(t, name, sizeof name);
    p.media_weight(t, weight, sizeof weight);
    n += static_cast<size_t>(snprintf(cell + n, kCellSize - n, "%s (%s) ", name, weight));
  }
  return n > 0;
}

struct PjlRow {
  int text;
  CellFn cell;
  bool html;  // the cell is HTML already (escaped by the table helper)
};
constexpr PjlRow kRows[] = {
    {kTextInTrays, in_trays, true},    {kTextInTrayStatus, in_tray_status, true},
    {kTextOutTrays, out_trays, false}, {kTextPapers, papers, false},
    {kTextBlackToner, black_toner, false}, {kTextWasteToner, waste_toner, false},
    {kTextMediaTypes, media_types, false},
};

void pjl_row(PageWriter& out, const PjlRow& row, const int* ports, int count, char* cell) {
  bool any = false;
  for (int i = 0; i < count && !any; ++i) {
    const PJL_Parser* p = parser_of(ports[i]);
    any = p && row.cell(*p, cell);
  }
  if (!any) return;
  out.printf("<TR><TD VALIGN=TOP>%s", ui_text(row.text));
  for (int i = 0; i < count; ++i) {
    out.puts("<TD VALIGN=TOP>");
    const PJL_Parser* p = parser_of(ports[i]);
    if (!p || !row.cell(*p, cell)) continue;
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
    const PJL_Parser* p = parser_of(ports[i]);
    if (p && p->device && p->device->maker == kMakerUtax) return true;
  }
  return false;
}

void pjl_status_rows(PageWriter& out, const int* ports, int count) {
  for (int i = 0; i < count; ++i) {
    int level = 0;
    if (parser_of(ports[i]) && port_top[ports[i]]) {
      port_top[ports[i]]->control(0, kCtlTrayStatus, reinterpret_cast<intptr_t>(&level));
    }
  }
  char* cell = static_cast<char*>(malloc(kCellSize));
  if (!cell) return;
  for (const PjlRow& row : kRows) pjl_row(out, row, ports, count, cell);
  free(cell);
}
