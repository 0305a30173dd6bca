// Buffers, the task semaphore and the back-channel ring.
#include "print/buffer.h"
