// Log levels and their tags in a log line.
//
// A level is a plain int from 0 (FATAL, most severe) to 5 (DEBUG); a logger
// or a facility at level L writes records of level L and below. The tags are
// part of the log-line format that log replay reads back, blanks included.
//
// The table is constant data: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quarn
{
namespace Logging
{

using LogLevel = int;

struct LogLevels
{
    enum Enum : std::int32_t
    {
        Fatal = 0,
        Error = 1,
        Warning = 2,
        Info = 3,
        Trace = 4,
        Debug = 5
    };

    // The least and the most detailed valid level.
    static constexpr LogLevel first_ = Fatal;
    static constexpr LogLevel last_ = Debug;
    // Above every logger level in use: a record of this level is never
    // written. A facility turns the records it suppresses into this level.
    static constexpr LogLevel suppressed_ = 6;

    static constexpr bool isValid(LogLevel level) noexcept { return level >= first_ && level <= last_; }
};

// A tag as written into a line.
struct LevelName
{
    const char* text;
    std::size_t length;
};

// Indexed by level: " <FATAL> ", " <ERROR> ", " <WARNING> ", " " (INFO),
// " <TRACE> ", " <DEBUG> ".
extern const LevelName levelNames[6];

}
}
