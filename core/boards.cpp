// The board table. A new board is one row here.
#include "core/boards.h"

namespace {

// Turns a hardware project number into the facts the rest of the program asks about that board.
// Rows name only the fields that differ; a field left out keeps its default from BoardFacts, which
// is also what the plain board has. The lookup returns references to constants that last for the
// whole run, so callers may keep them. The current board is looked up again on each call, so it
// follows product_params.hw_project.
constexpr const char* kWlanOnUsb2 = "d0058000.usb_dr/usb2/2-1";
constexpr const char* kWlanOnUsb1 = "d005e000.usb/usb1/1-1";
constexpr uint32_t kLine8 = 1u << 8;
constexpr uint32_t kMapBFromVersion = 3;
constexpr int kWideActivityPulse = 7;

// A board that differs from another only in its project.
constexpr BoardFacts same_as(BoardFacts board, uint32_t hw_project) {
  board.hw_project = hw_project;
  return board;
}

// Stands outside the table because project 302 copies it through same_as; a change here alters
// both boards.
constexpr BoardFacts kBoard297 = {.hw_project = 297,
                                 .edition = kEditionOem,
                                 .led_test_with_line1 = kLine8,
                                 .activity_pulse = kWideActivityPulse,
                                 .link_led_mask = 7,
                                 .logo_product = true,
                                 .wlan_usb_device = kWlanOnUsb2,
                                 .usb_rescan_at_once = true,
                                 .usb_map = UsbMapChoice::kA};

// Fields must be named in the order BoardFacts declares them, or the row does not compile. Rows
// may stand in any order as long as no project has two: the scan stops at the first match.
constexpr BoardFacts kBoards[] = {
    {.hw_project = 283, .logo_product = true},
    {.hw_project = 284, .logo_product = true},
    kBoard297,
    {.hw_project = 298,
     .board_mode = 0x403,
     .edition = kEditionOem,
     .start_leds = 1,
     .status_leds_on = 2,
     .status_leds_off = 8,
     .leds_off_at_shutdown = false,
     .logo_product = true,
     .wlan_usb_device = kWlanOnUsb2,
     .product_flag = true,
     .usb_map = UsbMapChoice::kA},
    same_as(kBoard297, 302),
    {.hw_project = 303,
     .led_test_groups = {0x107, 0x10007},
     .status_leds_off = 8,
     .port_leds = true,
     .activity_pulse = kWideActivityPulse,
     .link_led_mask = 7,
     .usb_map = UsbMapChoice::kALaterB,
     .usb_map_b_from = kMapBFromVersion},
    {.hw_project = 304,
     .led_test_groups = {0x107, 0x10007},
     .status_leds_off = 8,
     .port_leds = true,
     .activity_pulse = kWideActivityPulse,
     .link_led_mask = 15,
     .logo_product = true,
     .wlan_usb_device = kWlanOnUsb1,
     .usb_map = UsbMapChoice::kALaterB,
     .usb_map_b_from = kMapBFromVersion},
    {.hw_project = 306, .logo_product = true},
    {.hw_project = 314,
     .board_mode = 0x403,
     .edition = kEditionLabel,
     .start_leds = 1,
     .status_leds_on = 2,
     .status_leds_off = 8,
     .leds_off_at_shutdown = false,
     .logo_product = true,
     .product_flag = true,
     .usb_ecp = true,
     .usb_map = UsbMapChoice::kA},
    {.hw_project = 315, .usb_map = UsbMapChoice::kALaterB, .usb_map_b_from = kMapBFromVersion},
    {.hw_project = 1001, .logo_product = true},
};

}  // namespace

const BoardFacts& board_facts_of(uint32_t hw_project) {
  for (const BoardFacts& board : kBoards)
    if (board.hw_project == hw_project) return board;
  // Project 999, for example, has no row and gets board mode 3 and no USB map.
  return kPlainBoard;
}

const BoardFacts& board_facts() { return board_facts_of(product_params.hw_project); }
