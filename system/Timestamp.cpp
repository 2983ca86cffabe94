/*
 * Turns the wall clock, or a given count of milliseconds, into fixed-width text. The Timestamp
 * constructor, renderTo and appendTo all end in render, which takes the calendar fields from
 * breakDown and writes them digit by digit into memory the caller provides. The functions with UTC
 * in their names go through Util::format instead and return new strings. Nothing is shared between
 * calls, so the only state is the text a Timestamp object holds.
 */
#include "system/Timestamp.h"

#include "foundation/StringUtils.h"
#include "system/SystemException.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/time.h>

namespace Quarn
{
namespace System
{

namespace
{

constexpr std::size_t s_secondsLength = 17;

bool has(TimestampFormat::Enum format, TimestampFormat::Enum flag) noexcept
{
    return (format & flag) != 0;
}

// An upper bound for sizing a string before rendering into it: with Milliseconds and
// NoDecimalPoint this answers 21 although 20 characters are written, so callers cut the string to
// the count render returns.
std::size_t renderedLength(TimestampFormat::Enum format) noexcept
{
    return has(format, TimestampFormat::Milliseconds) ? Timestamp::maxLength_ : s_secondsLength;
}

// The last `width` decimal digits of the value's magnitude, zero-padded.
void writeDigits(char* out, std::int64_t value, int width) noexcept
{
    // Negating as unsigned stays defined for the smallest int64_t, whose magnitude no signed value
    // can hold. Digits beyond the width are lost: 7 in width 3 gives 007, 12345 in width 4 gives
    // 2345.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    for (int i = width - 1; i >= 0; --i)
    {
        out[i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
}

// The breakdown of the seconds; all fields zero in the unlikely case that
// the year does not fit the breakdown, so that rendering never fails.
std::tm breakDown(std::time_t seconds, bool local) noexcept
{
    std::tm fields;
    const bool done = local ? ::localtime_r(&seconds, &fields) != nullptr : ::gmtime_r(&seconds, &fields) != nullptr;
    // Zeroed fields render as 19000100-00:00:00, because render adds 1900 to the year and 1 to the
    // month but nothing to the day.
    if (!done)
        std::memset(&fields, 0, sizeof fields);
    return fields;
}

// Needs room for up to 21 characters at out and adds no terminator. Milliseconds must already lie
// in 0 to 999, since writeDigits drops the sign and higher digits: -1 would come out as 001.
std::size_t render(char* out, const std::tm& fields, std::int64_t milliseconds, TimestampFormat::Enum format) noexcept
{
    writeDigits(out, static_cast<std::int64_t>(fields.tm_year) + 1900, 4);
    writeDigits(out + 4, fields.tm_mon + 1, 2);
    writeDigits(out + 6, fields.tm_mday, 2);
    out[8] = '-';
    writeDigits(out + 9, fields.tm_hour, 2);
    out[11] = ':';
    writeDigits(out + 12, fields.tm_min, 2);
    out[14] = ':';
    writeDigits(out + 15, fields.tm_sec, 2);
    std::size_t length = s_secondsLength;
    if (has(format, TimestampFormat::Milliseconds))
    {
        // NoDecimalPoint counts only inside this branch; without Milliseconds it changes nothing.
        if (!has(format, TimestampFormat::NoDecimalPoint))
            out[length++] = '.';
        writeDigits(out + length, milliseconds, 3);
        length += 3;
    }
    return length;
}

timeval readClock()
{
    timeval now;
    if (::gettimeofday(&now, nullptr) != 0)
        throw SystemException("::gettimeofday() failed", errno);
    return now;
}

std::string renderLocalSeconds(const timeval& now, bool withMilliseconds)
{
    const std::tm fields = breakDown(now.tv_sec, true);
    if (!withMilliseconds)
    {
        return Quarn::Util::format("%04i%02i%02i-%02i:%02i:%02i", fields.tm_year + 1900, fields.tm_mon + 1,
                                   fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    }
    // The division truncates, so 999999 microseconds print as .999 and never carry into the next
    // second.
    return Quarn::Util::format("%04i%02i%02i-%02i:%02i:%02i.%03i", fields.tm_year + 1900, fields.tm_mon + 1,
                               fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                               static_cast<int>(now.tv_usec / 1000));
}

bool isDelimiter(char c) noexcept
{
    return c == '-' || c == '.' || c == ':';
}

}

Timestamp::Timestamp(TimestampFormat::Enum format)
    : length_(0)
{
    // The text takes at most 21 of the 24 characters of text_, which leaves room for the
    // terminator that renderTo does not write.
    length_ = renderTo(text_, format);
    text_[length_] = '\0';
}

std::size_t Timestamp::renderTo(char* out, TimestampFormat::Enum format)
{
    // Seconds and milliseconds come from this one reading, so the fraction belongs to the second
    // it is printed with.
    const timeval now = readClock();
    const std::tm fields = breakDown(now.tv_sec, !has(format, TimestampFormat::Utc));
    return render(out, fields, now.tv_usec / 1000, format);
}

std::size_t Timestamp::renderTo(char* out, std::int64_t milliseconds, TimestampFormat::Enum format) noexcept
{
    // Floor division, so that an instant before 1970 keeps its milliseconds
    // in 0 to 999.
    std::int64_t seconds = milliseconds / 1000;
    // Division rounds toward zero, so -1 gives second 0 and remainder -1; the correction turns
    // that into second -1 and 999, the last millisecond of 1969 in UTC.
    std::int64_t remainder = milliseconds % 1000;
    if (remainder < 0)
    {
        remainder += 1000;
        --seconds;
    }
    // Inverted on purpose: set means local time here.
    const std::tm fields = breakDown(static_cast<std::time_t>(seconds), has(format, TimestampFormat::Utc));
    return render(out, fields, remainder, format);
}

void Timestamp::appendTo(std::string& text, TimestampFormat::Enum format)
{
    const std::size_t start = text.size();
    text.resize(start + renderedLength(format));
    // The characters go straight into the space just added. The inner call finishes before the
    // outer resize, which then removes what was not written, such as one character with
    // NoDecimalPoint.
    text.resize(start + renderTo(&text[start], format));
}

void Timestamp::appendTo(std::string& text, std::int64_t milliseconds, TimestampFormat::Enum format)
{
    const std::size_t start = text.size();
    text.resize(start + renderedLength(format));
    text.resize(start + renderTo(&text[start], milliseconds, format));
}

void Timestamp::renderTo(std::string& text, TimestampFormat::Enum format)
{
    // Read the clock before touching the text, so that a failure leaves it.
    char rendered[maxLength_];
    const std::size_t length = renderTo(rendered, format);
    text.assign(rendered, length);
}

void Timestamp::renderTo(std::string& text, std::int64_t milliseconds, TimestampFormat::Enum format)
{
    // Rendering in place needs no separate buffer here, as this renderTo reads no clock and cannot
    // throw after the old text is gone.
    text.resize(renderedLength(format));
    text.resize(renderTo(&text[0], milliseconds, format));
}

std::string Timestamp::UTC()
{
    return renderLocalSeconds(readClock(), false);
}

std::string Timestamp::UTCwithMs()
{
    return renderLocalSeconds(readClock(), true);
}

std::string Timestamp::UTCWithMsNoDelimiters()
{
    std::string text = UTCwithMs();
    std::size_t kept = 0;
    for (char c : text)
    {
        // Compacts in place: kept never passes the reading position, so no unread character is
        // overwritten. The 21 characters lose two colons, a dash and a dot, leaving 17.
        if (!isDelimiter(c))
            text[kept++] = c;
    }
    text.resize(kept);
    return text;
}

std::string Timestamp::utcWithNanoseconds()
{
    // Seconds and nanoseconds come from one reading, so that the text never
    // pairs a second with the fraction of the next.
    timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        throw SystemException("::clock_gettime(..) failed", errno);
    const std::tm fields = breakDown(now.tv_sec, false);
    // The fraction is padded to nine digits, so 5 nanoseconds read .000000005.
    return Quarn::Util::format("%04i%02i%02i-%02i:%02i:%02i.%09li", fields.tm_year + 1900, fields.tm_mon + 1,
                               fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                               static_cast<long>(now.tv_nsec));
}

std::int64_t Timestamp::currentTimeMillis()
{
    timeval now;
    if (::gettimeofday(&now, nullptr) != 0)
        throw SystemException("gettimeofday() failed", errno);
    // Widening before the multiplication keeps the product in 64 bits whatever the width of
    // time_t; 12 s and 345678 microseconds give 12345.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}
}
