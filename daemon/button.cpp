// Task "buttond": the LED test and the button presses.
#include "daemon/button.h"

#include <cstdint>

#include "core/boards.h"
#include "core/kernel.h"
#include "core/led.h"
#include "core/params.h"
#include "core/product.h"
#include "core/shutdown.h"
#include "net/if.h"
#include "net/socket.h"
#include "net/wlan.h"
#include "platform/board.h"

namespace {

constexpr int kButtondStackUnits = 512;
constexpr Ticks kLedTestTicks = 100;
// Poller callback (kernel context): every pending press record.
void button_ready(int, int, void* handle) {
  char press;
  while (button_read(static_cast<int>(reinterpret_cast<intptr_t>(handle)), &press) == 1) button_event(press);
}
constexpr int kConfigWord3 = 5000;
constexpr int kConfigWord4 = 5050;

uint32_t read_gpio() {
  int32_t words[kBoardWords] = {-1, 0, 0, 0, 0};
  if (board_request(kBoardReadGpio, words) != 0) return 0;
  return static_cast<uint32_t>(words[0]);
}

void lit_for_a_while(uint32_t lines) {
  gpio_led_set(lines, 1);
  task_wait(0, kLedTestTicks);
}

// Every LED that reads as lit is switched off, then each is lit alone for a
// second (or the two LED groups of the boards that have them).
void led_test() {
  uint32_t word = read_gpio();
  gpio_led_set(word, 0);
  const BoardFacts& board = board_facts();
  if (board.led_test_groups[0]) {
    lit_for_a_while(board.led_test_groups[0]);
    gpio_led_set(word, 0);
    lit_for_a_while(board.led_test_groups[1]);
    gpio_led_set(read_gpio(), 0);
    return;
  }
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t line = 1u << bit;
    if (!(word & line)) continue;
    if (bit == 1) line |= board.led_test_with_line1;
    lit_for_a_while(line);
    gpio_led_set(line, 0);
  }
}

void status_leds() {
  const BoardFacts& board = board_facts();
  if (board.status_leds_on) gpio_led_set(board.status_leds_on, 1);
  if (board.status_leds_off) gpio_led_set(board.status_leds_off, 0);
}

// Presses are handled by the poller in the main loop (button_ready); the
// task only runs the LED test, then waits for the stop event.
void buttond_task(intptr_t, intptr_t handle) {
  Socket* button = new Socket;
  button->fd = button_fd(static_cast<int>(handle));
  button->callback = button_ready;
  button->callback_data = reinterpret_cast<void*>(handle);
  socket_manager.link(button);
  socket_manager.set_readfds(button->fd);
  led_test();
  status_leds();
  task_wait(EV_BUTTON_STOP, 0);
  socket_manager.clr_readfds(button->fd);
  button->fd = -1;  // the button layer closes its own descriptor
  delete button;
  button_close(static_cast<int>(handle));
  task_exit();
}

}  // namespace

int buttond_start() {
  int h = button_open(0);
  if (h < 0) return -1;
  int32_t config[kBoardWords] = {-1, 0, 0, 0, 0};
  if (button_request(h, kButtonGetConfig, config) != 0) {
    button_close(h);
    return -1;
  }
  config[2] = kConfigWord3;
  config[3] = kConfigWord4;
  if (button_request(h, kButtonSetConfig, config) != 0) {
    button_close(h);
    return -1;
  }
  int id = task_create(buttond_task, kButtondStackUnits, 0, h, "buttond");
  if (id < 0) button_close(h);
  return id;
}

void button_event(char first_byte) {
  if (first_byte == '1') {
    gpio_led_set(0xFFFFFFFF, 1);
    request_shutdown(SHUTDOWN_FACTORY_RESET);
  }
  // "0" also prints the status page once the port layer exists.
  if (first_byte == '0' && net_wlan_mode() == 1 && param_values.wifi_mode == 4) {
    task_create(wlan_wps_task, kWlanWpsStack, reinterpret_cast<intptr_t>(net_wlan_if()), 0, "WPS");
  }
}
