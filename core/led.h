// The board's LEDs and GPIO lines as the subsystems switch them.
#pragma once
#include <cstdint>

// Set the GPIO lines of mask to level (no board: nothing).
void gpio_led_set(uint32_t mask, int level);
// The LED of a printer port on the boards that have one.
void port_led_set(int port, int on);
