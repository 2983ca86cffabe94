/*
 * Sends a log record straight to a descriptor that it neither opens nor closes. The constructor
 * brings the level bounds into the range of the colour table. write() filters by these bounds,
 * which also keeps its table index valid, and then takes the coloured or the plain route.
 */
#include "ice/handler-core/ConsoleOutput.h"

#include <algorithm>
#include <unistd.h>

namespace Quarn
{
namespace Logging
{
namespace
{

#define QUARN_ESC "\x1b"

LogLevel clampLevel(LogLevel level) noexcept
{
    return std::min(std::max(level, static_cast<LogLevel>(LogLevels::first_)), static_cast<LogLevel>(LogLevels::last_));
}

void writeIgnoringErrors(int fd, const char* data, std::size_t length) noexcept
{
    // A console that cannot take the text must not stop the logger.
    const ssize_t result = ::write(fd, data, length);
    static_cast<void>(result);
}

}

// Lengths are counted by hand without the terminating zero: the escape byte and "[40;31m" make 8,
// the escape byte and "[K" make 3, together 11. Change text and length together.
const ConsoleOutput::Sequence ConsoleOutput::s_colors[6] = {
    {QUARN_ESC "[5;41;1;33m" QUARN_ESC "[K", 15},
    {QUARN_ESC "[40;31m" QUARN_ESC "[K", 11},
    {QUARN_ESC "[40;1;33m" QUARN_ESC "[K", 13},
    {"", 0},
    {QUARN_ESC "[40;32m" QUARN_ESC "[K", 11},
    {QUARN_ESC "[40;32m" QUARN_ESC "[K", 11},
};

const ConsoleOutput::Sequence ConsoleOutput::s_reset = {QUARN_ESC "[0m" QUARN_ESC "[K", 7};

#undef QUARN_ESC

ConsoleOutput::ConsoleOutput(int fd, LogLevel minLevel, LogLevel maxLevel, Options options)
    : fd_(fd)
    , minLevel_(clampLevel(minLevel))
    , maxLevel_(clampLevel(maxLevel))
    , options_(options)
{
    if (maxLevel_ < minLevel_)
        std::swap(minLevel_, maxLevel_);
}

void ConsoleOutput::write(const LogEntry& entry)
{
    if (entry.level < minLevel_ || entry.level > maxLevel_)
        return;
    const std::string& text = entry.text;
    // A start beyond the text is cut back to its end, so the subtractions below cannot wrap: 40 in
    // a text of 30 gives an empty message.
    const std::size_t messageStart = std::min(entry.messageStart, text.size());
    const bool wholeLine = (options_ & Option::WholeLine) != 0;
    const Sequence& colour = s_colors[entry.level];
    if ((options_ & Option::Colour) != 0 && colour.length != 0)
    {
        // Written before the colour sequence, so that the prefix stays uncoloured.
        if (wholeLine && messageStart != 0)
            writeIgnoringErrors(fd_, text.data(), messageStart);
        writeIgnoringErrors(fd_, colour.text, colour.length);
        writeIgnoringErrors(fd_, text.data() + messageStart, text.size() - messageStart);
        writeIgnoringErrors(fd_, s_reset.text, s_reset.length);
        return;
    }
    if (wholeLine)
        writeIgnoringErrors(fd_, text.data(), text.size());
    else
        writeIgnoringErrors(fd_, text.data() + messageStart, text.size() - messageStart);
}

}
}
