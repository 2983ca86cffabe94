// The states of a recovery engine (instrument, market, and each market
// engine).
#pragma once

#include <cstdint>

namespace Quarn::CME::Telq
{

struct RecoveryState
{
    enum Enum : std::int32_t
    {
        // Packets are processed.
        Running = 0,
        // The end is being reported; Idle once the report returns, unless
        // the report began a new recovery.
        Completing = 1,
        // No recovery; packets are ignored.
        Idle = 2
    };
};

}
