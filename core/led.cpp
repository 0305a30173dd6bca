// Board LEDs and GPIO lines.
#include "core/led.h"

#include "core/boards.h"
#include "platform/board.h"

// `mask` selects the lines and `level` is the value sent for all of them in one board request.
void gpio_led_set(uint32_t mask, int level) {
  if (!board_is_open()) return;
  int32_t words[kBoardWords] = {static_cast<int32_t>(mask), level, 1, 0, 0};
  board_request(kBoardWriteGpio, words);
}

void port_led_set(int port, int on) {
  if (!board_facts().port_leds) return;
  int shift = (port + 1) * 8;
  // Port 0 gives shift 8 and mask 0x300. Both lines go to 0 first, so a bit from an earlier `on`
  // does not stay set.
  gpio_led_set(3u << shift, 0);
  if (on) gpio_led_set(static_cast<uint32_t>(on) << shift, 1);
}
