// The replay record: one log line that a parser rule recognised, reduced to
// the source that wrote it, the rule's tag, the line's time and the data the
// line carried.
//
// Plain values; distinct objects may be used from distinct threads.
#pragma once

#include <cstdint>
#include <string>
#include <sys/time.h>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

// How the data capture of a rule is turned into bytes.
struct LogDataType
{
    enum Enum : std::int32_t
    {
        // The capture is the data.
        Text = 0,
        // The capture is standard Base64.
        Base64 = 1,
        // The capture is pairs of hexadecimal digits, optionally separated by '-'.
        Hex = 2
    };
};

struct LogEntry
{
    LogEntry() noexcept
        : time{0, 0}
        , tag(0)
    {
    }

    // The captured source name.
    std::string source;
    // The decoded data field (bytes).
    std::string data;
    // The logged calendar time as seconds (64-bit, so past 2038) and
    // microseconds (0 to 999999) since 1970-01-01 00:00:00; no time-zone
    // conversion is applied.
    timeval time;
    // The tag of the rule that matched.
    int tag;
};

}
}
}
