// The client's source of handler-log text for a replay.
//
// Thread safety: the library reads one stream from its log player thread only.
#pragma once

#include "foundation/Export.h"

#include <cstddef>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Implemented and owned by the client; handed to the handler through
// HandlerSettings::inputStream and read as the lines of a handler log file.
class QUARN_API LogReplayInputStream
{
public:
    // Copies at most `length` bytes of log text into `buffer` and returns the
    // number of bytes copied; 0 at the end of the stream.
    virtual std::size_t read(char* buffer, std::size_t length) = 0;
    virtual ~LogReplayInputStream();
};

}
}
}
}
