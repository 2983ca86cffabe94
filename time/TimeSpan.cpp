#include "time/TimeSpan.h"



namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

namespace
{

#if defined(QUARN_TIME_PICOSECONDS)
constexpr std::size_t s_maxFractionDigits = 12;
#else
constexpr std::size_t s_maxFractionDigits = 9;
#endif

// A cursor over the text. A NUL ends the text wherever a separator or the end
// is expected, so atEnd() treats it as the end.
struct Cursor
{
    const char* text;
    std::size_t length;
    std::size_t position;

    bool atEnd() const noexcept { return position == length || text[position] == '\0'; }
    bool at(char c) const noexcept { return position < length && text[position] == c; }
    bool atDigit() const noexcept { return position < length && text[position] >= '0' && text[position] <= '9'; }

    // Reads a run of digits: at least one, at most maxDigits (a longer run
    // fails). The value of up to 12 digits cannot overflow.
    bool digits(std::size_t maxDigits, std::int64_t& value, std::size_t& count) noexcept
    {
        std::int64_t v = 0;
        std::size_t n = 0;
        while (atDigit())
        {
            if (n == maxDigits)
                return false;
            v = v * 10 + (text[position] - '0');
            ++n;
            ++position;
        }
        if (n == 0)
            return false;
        value = v;
        count = n;
        return true;
    }
};

constexpr std::int64_t s_maxDays = 2147483647;

}

bool TimeSpan::parse(const char* text, std::size_t length, TimeSpan& result) noexcept
{
    if (text == nullptr || length == 0)
        return false;
    Cursor cursor{text, length, 0};
    const bool negative = cursor.at('-');
    if (negative)
        ++cursor.position;
    if (!cursor.atDigit())
        return false;

    // The leading run is a day count (alone, or before '.') or the hours
    // (before ':'). Ten digits hold every signed 32-bit day count.
    std::int64_t leading = 0;
    std::size_t leadingDigits = 0;
    if (!cursor.digits(10, leading, leadingDigits))
        return false;

    std::int64_t days = 0;
    std::int64_t hours = 0;
    if (cursor.atEnd())
    {
        if (leading > s_maxDays)
            return false;
        result = DaySpan(static_cast<int>(negative ? -leading : leading));
        return true;
    }
    if (cursor.at('.'))
    {
        if (leading > s_maxDays)
            return false;
        days = leading;
        ++cursor.position;
        std::size_t count = 0;
        if (!cursor.digits(2, hours, count))
            return false;
    }
    else
    {
        if (leadingDigits > 2)
            return false;
        hours = leading;
    }
    if (hours > 23 || !cursor.at(':'))
        return false;
    ++cursor.position;

    std::int64_t minutes = 0;
    std::size_t count = 0;
    if (!cursor.digits(2, minutes, count) || minutes > 59)
        return false;

    std::int64_t seconds = 0;
    std::int64_t subseconds = 0;
    if (!cursor.atEnd())
    {
        if (!cursor.at(':'))
            return false;
        ++cursor.position;
        if (!cursor.digits(2, seconds, count) || seconds > 60)
            return false;
        if (!cursor.atEnd())
        {
            if (!cursor.at('.'))
                return false;
            ++cursor.position;
            if (!cursor.digits(s_maxFractionDigits, subseconds, count))
                return false;
            // Scale by appending zeros: ".5" is half a second.
            for (; count < s_maxFractionDigits; ++count)
                subseconds *= 10;
            if (!cursor.atEnd())
                return false;
        }
    }

    const int sign = negative ? -1 : 1;
#if defined(QUARN_TIME_PICOSECONDS)
    result = TimeSpan(sign * static_cast<int>(days), sign * static_cast<int>(hours), sign * static_cast<int>(minutes),
        sign * static_cast<int>(seconds), SubsecondValue<long>(sign * subseconds));
#else
    result = TimeSpan(sign * static_cast<int>(days), sign * static_cast<int>(hours), sign * static_cast<int>(minutes),
        sign * static_cast<int>(seconds), sign * static_cast<int>(subseconds));
#endif
    return true;
}

QUARN_TIME_RESOLUTION_END
}
}
