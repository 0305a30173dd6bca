// The alert table and the page-counter table of a VELM-family printer, as
// the SNMP agent's velm_trapd mirrors them from the printer. They describe
// the printer on a port, so they live with the ports: the SNMP agent fills
// them, the status and notification pages and the accounting read them.
// One pair for the whole device: every velm_trapd writes into the same two.
#pragma once
#include <cstdint>

constexpr int kVelmAlertRows = 64;
constexpr int kVelmCounterRows = 4;
constexpr int kVelmTextMax = 160;
constexpr int32_t kVelmAlertSevere = 3;  // an alert number shown in red

// The printer's tables under the maker's subtree (1040): table t's column c
// of row r is 1.3.6.1.4.1.1040.4.t.1.1.c.r.
constexpr uint8_t kVelmTablePrefix[] = {0x2b, 6, 1, 4, 1, 0x88, 0x10, 4, 0, 1, 1};
constexpr int kVelmTableAt = 8;  // t in the prefix
constexpr uint8_t kVelmAlertTable = 1;
constexpr uint8_t kVelmCounterTable = 2;
constexpr uint8_t kVelmColumnIndex = 1, kVelmColumnState = 2, kVelmColumnSelected = 3, kVelmColumnText = 4,
                  kVelmColumnNumber = 5, kVelmColumnUnit = 5,  // of a page counter
    kVelmColumnSubject = 6;
constexpr int kVelmCellOidMax = sizeof kVelmTablePrefix + 2;

// One alert of the printer, by its row index. Entry 0's active flag marks
// the table as filled.
struct VelmAlert {
  int32_t index;
  uint8_t active;
  uint8_t selected;  // listed in one of the port's mail or trap lists
  char text[kVelmTextMax];
  int32_t number;  // kVelmAlertSevere: shown in red
  char subject[kVelmTextMax];
};

// One page counter of the printer, by its row index. Entry 0's counter
// counts the mirrored rows.
struct VelmCounter {
  int32_t index;
  uint32_t counter;
  uint8_t selected;
  char label[kVelmTextMax];
  char unit[kVelmTextMax];
  char subject[kVelmTextMax];
  uint32_t last_mailed;  // the counter at the last page-counter mail
};

extern VelmAlert velm_alerts[kVelmAlertRows];
extern VelmCounter velm_counters[kVelmCounterRows];

// The row of alert code 1..63 when the mirror holds it, else null.
VelmAlert* velm_alert(int code);
// The row of counter index 1..3 when the mirror holds it, else null.
const VelmCounter* velm_counter(int index);
// The OID content of a cell (row below 128) into out
// (kVelmCellOidMax bytes); its length.
int velm_cell_oid(uint8_t* out, uint8_t table, uint8_t column, int row);
// 1 when the list (indexes separated by anything but digits) names index.
int velm_list_has(const char* list, int index);
