// ConsoleOutput: writes the records of a range of levels to a file
// descriptor (standard output or error), optionally coloured by level and
// optionally as whole lines.
//
// Each record is one to four unbuffered write calls; their results are not
// looked at, so a closed or full console never fails the logger. Called by one
// thread at a time (see LogOutput.h).
#pragma once

#include "ice/handler-core/LogOutput.h"

#include <cstddef>

namespace Quarn
{
namespace Logging
{

class ConsoleOutput : public GenericLogOutput<DefaultLogTraits>
{
public:
    // Bits of ConsoleOutput::Options.
    struct Option
    {
        enum Enum : int
        {
            // Colour the records of the levels that have a colour sequence.
            Colour = 1,
            // Write timestamp and tag too; otherwise the line from
            // messageStart on ("[" source "] ", message, "\n").
            WholeLine = 2
        };
    };
    using Options = int;

    struct Sequence
    {
        const char* text;
        std::size_t length;
    };

    // Indexed by level; INFO has an empty sequence and is never coloured.
    static const Sequence s_colors[6];
    // Written after a coloured record.
    static const Sequence s_reset;

    // Each bound is clamped to 0..5 and the two are exchanged when the
    // maximum is then below the minimum.
    ConsoleOutput(int fd, LogLevel minLevel, LogLevel maxLevel, Options options);

    const char* id() const override { return "Console"; }
    // Writes the record when its level lies within [minLevel, maxLevel].
    void write(const LogEntry& entry) override;

    int fd() const noexcept { return fd_; }
    LogLevel minLevel() const noexcept { return minLevel_; }
    LogLevel maxLevel() const noexcept { return maxLevel_; }
    Options options() const noexcept { return options_; }

private:
    int fd_;
    LogLevel minLevel_;
    LogLevel maxLevel_;
    Options options_;
};

}
}
