// The built-in services: start-up hands these rows to the poller.
#pragma once
#include "net/service.h"

// In the order the services open; ends with a null name.
extern const ServiceRow kServiceTable[];
