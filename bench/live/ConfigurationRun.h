// The live benchmark's driver (LiveRun.h tells the run): the steps of one
// configuration, each rate and the hole rows, and their tables.
//
// Thread safety: called from the program's main thread.
#pragma once

#include "bench/live/LiveRun.h"

#include <string>
#include <vector>

namespace Quarn::Bench::Live
{

// True when the loopback interface carries multicast in this namespace
// (a datagram sent to a group comes back); prints why not otherwise.
bool loopbackMulticastWorks();

// Runs every step of the configuration and prints its table; appends its
// CSV lines to `csv`. False when the library could not be run at all.
bool runConfiguration(Library& library, const Options& options, std::vector<std::string>& csv);

}
