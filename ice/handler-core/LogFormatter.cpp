/*
 * Builds one log line in the inherited text buffer, starting with the time and the level tag. The
 * timestamp has to be set before appendMsg, which formats the stored time; the message parts and
 * the closing line feed follow. A reset leaves the cached second in place, so later lines of the
 * same formatter still profit from it.
 */
#include "ice/handler-core/LogFormatter.h"

#include "ice/handler-core/LogClock.h"

#include "time/Formatters.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace Quarn
{
namespace Logging
{
namespace
{

const char s_invalidSeverityBegin[] = " <### invalid record severity: ";
const char s_invalidSeverityEnd[] = "###> ";

}

DefaultWatch::DefaultWatch()
    : clock_(&LogClock::utcNow)
{
}

DefaultWatch::DefaultWatch(Clock clock)
    : clock_(std::move(clock))
{
    if (!clock_)
        throw std::invalid_argument("DefaultWatch: no clock");
}

DefaultWatch DefaultWatch::utc()
{
    return DefaultWatch(Clock(&LogClock::utcNow));
}

DefaultWatch DefaultWatch::local()
{
    return DefaultWatch(Clock(&LogClock::now));
}

DefaultLogFormatter::DefaultLogFormatter(const DefaultWatch& watch, std::size_t capacity)
    : Util::TextBuilder(capacity)
    , watch_(watch)
    , messageStart_(0)
    , level_(LogLevels::Info)
    , timestamp_()
    , cachedSecond_(-1)
    , cachedText_()
{
}

// Only the watch and the buffer capacity carry over; the copy starts without a line and with its
// time cache unfilled.
DefaultLogFormatter::DefaultLogFormatter(const DefaultLogFormatter& other)
    : Util::TextBuilder(other.text_.capacity())
    , watch_(other.watch_)
    , messageStart_(0)
    , level_(LogLevels::Info)
    , timestamp_()
    , cachedSecond_(-1)
    , cachedText_()
{
}

DefaultLogFormatter::~DefaultLogFormatter() = default;

void DefaultLogFormatter::reset()
{
    Util::TextBuilder::reset();
}

void DefaultLogFormatter::writeIndentImpl()
{
    text_.push_back('*');
    // The guard keeps an indentation of 0 or less from turning into a huge unsigned count.
    if (indent_ > 1)
        text_.append(static_cast<std::size_t>(indent_ - 1), ' ');
}

void DefaultLogFormatter::setTimestamp(const Time::DateTime& time)
{
    timestamp_ = time == Time::DateTime() ? watch_.now() : time;
}

void DefaultLogFormatter::appendMsg(LogLevel level, const char* source)
{
    indent_ = continuationIndent_;
    appendTimestamp();
    // Checked before the tag lookup, because levelNames has just six entries.
    if (LogLevels::isValid(level))
    {
        level_ = level;
        text_.append(levelNames[level].text, levelNames[level].length);
    }
    else
    {
        level_ = LogLevels::Error;
        text_.append(s_invalidSeverityBegin, sizeof s_invalidSeverityBegin - 1);
        Util::TextBuilder::operator<<(level);
        text_.append(s_invalidSeverityEnd, sizeof s_invalidSeverityEnd - 1);
    }
    // On a freshly reset line with the INFO tag this is 21 + 1 = 22.
    messageStart_ = text_.size();
    if (source != nullptr)
    {
        text_.push_back('[');
        text_.append(source);
        text_.append("] ", 2);
    }
}

void DefaultLogFormatter::appendTimestamp()
{
    constexpr std::size_t s_length = Time::YYYYMMDDHHMMSSmsecFormatter::length_;
    // "YYYYMMDD-HH:MM:SS." before the three digits of the milliseconds.
    constexpr std::size_t s_secondLength = s_length - 3;
    const Time::TimeSpan& sinceOrigin = timestamp_.sinceOrigin();
    const std::int64_t second = sinceOrigin.totalSeconds();
    if (second != cachedSecond_)
    {
        Time::YYYYMMDDHHMMSSmsecFormatter::write(timestamp_, cachedText_);
        cachedSecond_ = second;
    }
    const std::int32_t milliseconds = sinceOrigin.milliseconds();
    char text[s_length];
    // Takes the first 18 characters; the cached milliseconds belong to the record that filled the
    // cache and are replaced below.
    std::memcpy(text, cachedText_, s_secondLength);
    // For 47 milliseconds the digits are 0, 4 and 7, so the width stays fixed.
    text[s_secondLength] = static_cast<char>('0' + milliseconds / 100);
    text[s_secondLength + 1] = static_cast<char>('0' + milliseconds / 10 % 10);
    text[s_secondLength + 2] = static_cast<char>('0' + milliseconds % 10);
    text_.append(text, s_length);
}

}
}
