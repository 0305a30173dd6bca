// Which built-in image an image page shows: the edition, the product and
// the WLAN state choose among the variants.
#pragma once
#include "web/builtin_files.h"

// The image of page id (5-20), or null when this variant has none.
const BuiltinFile* page_image(int id);
