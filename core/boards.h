// What each board (hardware project) does differently: one row per board,
// one column per fact the code asks. A board without a row behaves as the
// plain board (kPlainBoard).
#pragma once
#include <cstdint>

#include "core/product.h"

// Which USB port map the board's hub layout uses (the maps themselves are
// the USB tree's).
enum class UsbMapChoice : uint8_t {
  kNone,       // devices get no slot
  kA,          // map A
  kALaterB,    // map A below hardware version usb_map_b_from, map B from it
};

struct BoardFacts {
  uint32_t hw_project = 0;
  // Board mode request at start.
  int board_mode = 3;
  // Edition flag the board sets, or kEditionNone.
  EditionFlag edition = kEditionNone;
  // GPIO lines lit at the end of start-up.
  uint32_t start_leds = 0;
  // LED test of the button task: LED groups lit in turn (0: each lit line
  // alone), and a line lit together with line 1.
  uint32_t led_test_groups[2] = {0, 0};
  uint32_t led_test_with_line1 = 0;
  // Lines the button task lights and darkens after its LED test.
  uint32_t status_leds_on = 0;
  uint32_t status_leds_off = 0;
  // Two LED lines per USB port.
  bool port_leds = false;
  // Value of the network activity LED's pulse.
  int activity_pulse = 1;
  // Link LEDs: 0 one link LED; else the mask of the link and WLAN LED group.
  int link_led_mask = 0;
  // Darken the LEDs (pattern -1) when a shutdown starts.
  bool leds_off_at_shutdown = true;
  // A logo product: LED pattern 2 when a shutdown ends.
  bool logo_product = false;
  // The WLAN adapter's USB device below the system-on-chip, or null.
  const char* wlan_usb_device = nullptr;
  // Port classes take the product path (the USB cable's registers and its
  // printer waited for after a power cycle).
  bool product_flag = false;
  // A USB printer gone from the tree is looked for again at once.
  bool usb_rescan_at_once = false;
  // pp1_ecp shown and on when the product has USB ports.
  bool usb_ecp = false;
  UsbMapChoice usb_map = UsbMapChoice::kNone;
  uint32_t usb_map_b_from = 0;
};

inline constexpr BoardFacts kPlainBoard = {};

// The row of a hardware project, or kPlainBoard.
const BoardFacts& board_facts_of(uint32_t hw_project);
// The row of this product's board.
const BoardFacts& board_facts();
