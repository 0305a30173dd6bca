// The cooperative task kernel.
#include "core/kernel.h"
