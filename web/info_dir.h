// The directory browser of the diagnostic pages (info/dir): the entries of
// a directory under /proc or /sys with their modes, owners, sizes, inodes
// and times, linked to info/dir and info/file.
#pragma once
#include "web/session.h"

// The section for the path in the request's query ("" means "/").
void info_dir_section(WebSession& s, PageWriter& out);
