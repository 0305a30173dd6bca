// The terminal settings that stand for a port's serial line settings.
#pragma once
#include <termios.h>

#include "platform/serial.h"

termios serial_line_settings(const SerialSettings& s);
