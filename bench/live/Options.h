// The flags common to both live programs, and what the flag parser and the
// run share about send rates.
#pragma once

#include "bench/live/LiveRun.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::Bench::Live
{

// Parses the flags common to both programs; `configs` names the program's
// configurations. Prints the usage and returns false on a bad flag or --help.
bool parseOptions(int argc, char** argv, const std::vector<std::string>& configs, const char* program,
                  Options& options, int& exitCode);

// Packets of the unpaced step: the most the script holds for it; the step
// also ends after Options::seconds.
constexpr double s_unpacedCeilingPerSecond = 500000;

// "unpaced", "10k" or the number of packets per second.
std::string rateText(std::uint64_t rate);

}
