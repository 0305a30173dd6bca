// The printer port page's rows from the PJL parsers: trays, paper, toner
// and media types, for printers that report them.
#pragma once

class PageWriter;

// The rows apply when a port has a PJL parser and its printer is of the
// maker that reports trays and toner this way.
bool pjl_rows_apply(const int* ports, int count);
// The rows, one cell per port; a row only when some port has its data.
void pjl_status_rows(PageWriter& out, const int* ports, int count);
