// The private subtrees of the maker and the printer makers.
#pragma once
#include <cstdint>

#include "print/mib_enterprises.h"

// The maker's private subtree 1.3.6.1.4.1.maker.2: scalars g.k.0 and tables
// g.t.1.column.index. The printer ports' status words are 2.2.1.2.port.
constexpr uint8_t kEnterpriseEntry = 1;
constexpr uint8_t kEnterprisePortGroup = 2;
constexpr uint8_t kEnterprisePortTable = 2;
constexpr uint8_t kEnterprisePortStatusColumn = 2;
