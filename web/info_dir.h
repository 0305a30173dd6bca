// The directory browser of the diagnostic pages (info/dir): the entries of
// a directory under /proc or /sys with their modes, owners, sizes, inodes
// and times, linked to info/dir and info/file.
#pragma once
#include <sys/types.h>

#include "web/web_session.h"

// The mode as the long listing of ls writes it ("drwxrwxrwt"): 11 bytes.
void info_mode_string(mode_t mode, char* out);
// The section for the path in the request's query ("" means "/").
void info_dir_section(WebSession& s, PageWriter& out);
