// Board LEDs and GPIO lines.
#include "core/led.h"

#include "core/product.h"
#include "platform/board.h"

void gpio_led_set(uint32_t mask, int level) {
  if (!board_is_open()) return;
  int32_t words[kBoardWords] = {static_cast<int32_t>(mask), level, 1, 0, 0};
  board_request(kBoardWriteGpio, words);
}

void port_led_set(int port, int on) {
  if (!hw_project_in({303, 304})) return;
  int shift = (port + 1) * 8;
  gpio_led_set(3u << shift, 0);
  if (on) gpio_led_set(static_cast<uint32_t>(on) << shift, 1);
}
