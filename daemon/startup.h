// Process start-up: the command line and the start-up order of the daemon.
#pragma once
#include "core/start_options.h"

// Parse the command line; an unknown option prints the usage text and ends
// the process with status 255.
void startup_parse_options(int argc, char** argv);
// Every start-up step up to the main loop.
void startup_run(int argc, char** argv);
// 1 when a button device was found at start-up.
int button_present();
// Wire every hook through which a lower layer reaches a higher one, one
// assignment each (daemon/links.cpp); start-up does it first.
void startup_link_hooks();
