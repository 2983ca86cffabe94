// What the flag parser and the run share about send rates.
#pragma once

#include <cstdint>
#include <string>

namespace Quarn::Bench::Live
{

// Packets of the unpaced step: the most the script holds for it; the step
// also ends after Options::seconds.
constexpr double s_unpacedCeilingPerSecond = 500000;

// "unpaced", "10k" or the number of packets per second.
std::string rateText(std::uint64_t rate);

}
