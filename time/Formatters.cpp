/*
 * Writes and reads the fixed-width texts of DateTime and TimeSpan, and the variable-length span
 * text with sign and days. The public formatters are thin: each picks a layout and a digit count
 * and calls a shared helper, so a change to a helper changes all formats built on it. Writers
 * place characters at fixed offsets without a terminating zero and expect the caller's buffer to
 * be large enough. Readers share parseDateTime, which checks all fields before it builds a
 * DateTime, since the constructors throw and the readers are noexcept.
 */
#include "foundation/DecimalDigits.h"
#include "time/Formatters.h"

#include "foundation/NumericTraits.h"

#include <cstring>
#include <ostream>

namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

namespace
{

constexpr const char* TwoDigits = Util::DecimalDigits::pairs_;
constexpr char Digits[] = "0123456789";

// Sub-second units in a second: 10^9, or 10^12 when QUARN_TIME_PICOSECONDS is defined. The
// divisions by it below adapt the same code to both.
constexpr std::int64_t U = TimeSpan::unitsPerSecond_;
constexpr std::int64_t s_secondsPerDay = 86400;

// value must be below 100, as it indexes the pair table unchecked; callers reduce it with % or
// pass a field already in range.
void two(char* out, std::uint64_t value) noexcept
{
    out[0] = TwoDigits[2 * value];
    out[1] = TwoDigits[2 * value + 1];
}

// The last `count` digits of value, written from the last position backwards.
void digits(char* out, std::uint64_t value, int count) noexcept
{
    // Runs for all positions even once value reaches 0, which gives the leading zeros: 42 with
    // count 9 is written 000000042.
    for (int i = count - 1; i >= 0; --i)
    {
        out[i] = Digits[value % 10];
        value /= 10;
    }
}

// The magnitude of a span in unsigned fields, so that even TimeSpan::min()
// formats without a negative index.
struct Magnitude
{
    std::uint64_t seconds;
    std::uint64_t subseconds;
};

Magnitude magnitudeOf(const TimeSpan& span) noexcept
{
    // The conversion wraps modulo 2^64 and the subtraction from 0 below undoes it: -5 becomes 2^64
    // - 5, then 5. TimeSpan::min() has a magnitude with no signed counterpart, so negating before
    // the conversion would overflow.
    const std::uint64_t seconds = static_cast<std::uint64_t>(span.totalSeconds());
    const std::uint64_t subseconds = static_cast<std::uint64_t>(static_cast<std::int64_t>(span.subseconds()));
    // Both fields are tested because -0.5 s has zero whole seconds. Negating both relies on them
    // never having opposite signs.
    if (span.totalSeconds() < 0 || span.subseconds() < 0)
        return {0 - seconds, 0 - subseconds};
    return {seconds, subseconds};
}

// hh:mm (5 characters) of the hour within the day.
void hhmm(char* out, std::uint64_t seconds) noexcept
{
    // Whole days are dropped: 90000 s, or 25 hours, is written 01:00.
    two(out, seconds / 3600 % 24);
    out[2] = ':';
    two(out + 3, seconds / 60 % 60);
}

// hh:mm:ss (8 characters).
void hhmmss(char* out, std::uint64_t seconds) noexcept
{
    hhmm(out, seconds);
    out[5] = ':';
    two(out + 6, seconds % 60);
}

// '.' and the fraction of `subseconds` (units of 1/U s) in the unit of the
// digit count: 3, 6, 9 or 12 digits.
void fraction(char* out, std::uint64_t subseconds, int count) noexcept
{
    // Digits are cut off, never rounded, so .999999999 written with 3 digits is .999 and no carry
    // into the seconds can arise. subseconds must be below U.
    out[0] = '.';
    switch (count)
    {
    case 3:
    {
        const std::uint64_t ms = subseconds / (U / 1000);
        out[1] = Digits[ms / 100];
        two(out + 2, ms % 100);
        break;
    }
    case 6:
    {
        const std::uint64_t us = subseconds / (U / 1000000);
        // Three pairs from six digits: 123456 is written as 12, 34 and 56.
        two(out + 1, us / 10000);
        two(out + 3, us / 100 % 100);
        two(out + 5, us % 100);
        break;
    }
    case 9:
        // The divisor is 1 when units are nanoseconds and 1000 when they are picoseconds.
        digits(out + 1, subseconds / (U / 1000000000), 9);
        break;
    default:
        // Writes the units undivided, which is right for 12 digits with picosecond units.
        digits(out + 1, subseconds, count);
        break;
    }
}

// Writes 9 + fractionDigits characters. The sign and whole days are lost: -1.5 s with 3 digits
// gives 00:00:01.500.
void spanText(const TimeSpan& span, char* out, int fractionDigits) noexcept
{
    const Magnitude m = magnitudeOf(span);
    hhmmss(out, m.seconds);
    fraction(out + 8, m.subseconds, fractionDigits);
}

// YYYYMMDD (8 characters).
void yyyymmdd(char* out, const DateTime& value) noexcept
{
    YearMonthDay date;
    value.getDate(date);
    // Years end at 9999, so both halves fit the pair table: 2024 gives 20 and 24.
    two(out, date.year / 100);
    two(out + 2, date.year % 100);
    two(out + 4, static_cast<std::uint64_t>(date.month));
    two(out + 6, date.day);
}

// YYYYMMDD-hh:mm:ss (17 characters), then the fraction when it has digits.
void dateTimeText(const DateTime& value, char* out, int fractionDigits) noexcept
{
    yyyymmdd(out, value);
    out[8] = '-';
    const TimeSpan& span = value.sinceOrigin();
    // A DateTime's span is never negative, so the remainder can be converted directly without
    // magnitudeOf.
    hhmmss(out + 9, static_cast<std::uint64_t>(span.totalSeconds() % s_secondsPerDay));
    if (fractionDigits > 0)
        fraction(out + 17, static_cast<std::uint64_t>(span.subseconds()), fractionDigits);
}

// Reads `count` digits at text[at]; false when one is not a digit.
bool readDigits(const char* text, std::size_t at, std::size_t count, std::uint64_t& value) noexcept
{
    // Collected in a local, so value changes only on success. The caller must have checked that
    // the text reaches at + count; with at most 12 digits asked for, the sum cannot overflow.
    std::uint64_t v = 0;
    for (std::size_t i = at; i < at + count; ++i)
    {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    value = v;
    return true;
}

// The parser of YYYYMMDD (length 8) and YYYYMMDD-hh:mm:ss[.f...] (length 17,
// or 18 + fractionDigits).
bool parseDateTime(const char* text, std::size_t length, std::size_t expected, int fractionDigits,
    DateTime& result) noexcept
{
    // The exact length check comes first because all later reads use fixed positions without
    // looking at length again.
    if (text == nullptr || length != expected)
        return false;
    std::uint64_t year = 0;
    std::uint64_t month = 0;
    std::uint64_t day = 0;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 4, 2, month) || !readDigits(text, 6, 2, day))
        return false;
    // Also rules out month 0 or 13 before the cast to the enumeration.
    if (!DateTime::isValid(static_cast<unsigned>(year), static_cast<unsigned>(month), static_cast<unsigned>(day)))
        return false;
    const Months::Enum m = static_cast<Months::Enum>(month);
    if (expected == 8)
    {
        result = DateTime(static_cast<unsigned>(year), m, static_cast<unsigned>(day));
        return true;
    }

    std::uint64_t hour = 0;
    std::uint64_t minute = 0;
    std::uint64_t second = 0;
    if (text[8] != '-' || !readDigits(text, 9, 2, hour) || text[11] != ':' || !readDigits(text, 12, 2, minute)
        || text[14] != ':' || !readDigits(text, 15, 2, second))
        return false;
    // The same limits as the DateTime constructor's; a leap second written as 60 is refused.
    if (hour > 23 || minute > 59 || second > 59)
        return false;

    std::uint64_t subseconds = 0;
    if (fractionDigits > 0)
    {
        std::uint64_t value = 0;
        if (text[17] != '.' || !readDigits(text, 18, static_cast<std::size_t>(fractionDigits), value))
            return false;
        // Ends as the number of units in one step of the last digit. With nanoseconds and 3 digits
        // it is 1000000, so .250 becomes 250000000. With more digits than U has zeros it would
        // fall to 0.
        std::uint64_t scale = static_cast<std::uint64_t>(U);
        for (int i = 0; i < fractionDigits; ++i)
            scale /= 10;
        subseconds = value * scale;
    }

#if defined(QUARN_TIME_PICOSECONDS)
    result = DateTime(static_cast<unsigned>(year), m, static_cast<unsigned>(day), static_cast<unsigned>(hour),
        static_cast<unsigned>(minute), static_cast<unsigned>(second), SubsecondValue<unsigned long>(subseconds));
#else
    result = DateTime(static_cast<unsigned>(year), m, static_cast<unsigned>(day), static_cast<unsigned>(hour),
        static_cast<unsigned>(minute), static_cast<unsigned>(second), static_cast<unsigned>(subseconds));
#endif
    return true;
}

// The SD text into out (room for SDHHMMSSnsecFormatter::maxLength_); returns
// its length.
std::size_t sdText(const TimeSpan& span, char* out) noexcept
{
    std::size_t n = 0;
    // Division truncates towards zero, so a span of -500 picoseconds counts as 0 here and gets no
    // minus sign in front of an all-zero text.
    const std::int64_t wholeNanoseconds = static_cast<std::int64_t>(span.subseconds()) / (U / 1000000000);
    if (span.totalSeconds() < 0 || wholeNanoseconds < 0)
        out[n++] = '-';
    const Magnitude m = magnitudeOf(span);
    const std::uint64_t days = m.seconds / s_secondsPerDay;
    // The day count appears only when it is not zero: 93784.5 s is written 1.02:03:04.500000000,
    // and 7384.5 s as 02:03:04.500000000.
    if (days != 0)
    {
        n += UInt64Traits::toString(days, out + n, 20);
        out[n++] = '.';
    }
    hhmmss(out + n, m.seconds);
    fraction(out + n + 8, m.subseconds, 9);
    // After the optional sign and days come 8 characters of time, a point and 9 digits.
    return n + 18;
}

}

// Works on the magnitude, so a negative span reads the same as its positive counterpart.
void HHMMFormatter::write(const TimeSpan& value, char* out) noexcept
{
    hhmm(out, magnitudeOf(value).seconds);
}

void HHMMSSFormatter::write(const TimeSpan& value, char* out) noexcept
{
    hhmmss(out, magnitudeOf(value).seconds);
}

void HHMMSSmsecFormatter::write(const TimeSpan& value, char* out) noexcept
{
    spanText(value, out, 3);
}

void HHMMSSusecFormatter::write(const TimeSpan& value, char* out) noexcept
{
    spanText(value, out, 6);
}

void HHMMSSnsecFormatter::write(const TimeSpan& value, char* out) noexcept
{
    spanText(value, out, 9);
}

#if defined(QUARN_TIME_PICOSECONDS)
void HHMMSSpsecFormatter::write(const TimeSpan& value, char* out) noexcept
{
    spanText(value, out, 12);
}
#endif

void YYYYMMFormatter::write(const DateTime& value, char* out) noexcept
{
    // yyyymmdd writes 8 characters, and this format fills 6. Writing straight to out would put the
    // day past its end.
    char date[8];
    yyyymmdd(date, value);
    std::memcpy(out, date, 6);
}

void YYYYMMDDFormatter::write(const DateTime& value, char* out) noexcept
{
    yyyymmdd(out, value);
}

bool YYYYMMDDFormatter::operator()(const char* text, std::size_t length, DateTime& result) const noexcept
{
    return parseDateTime(text, length, length_, 0, result);
}

void IsoYYYYMMDDFormatter::write(const DateTime& value, char* out) noexcept
{
    char date[8];
    yyyymmdd(date, value);
    // Copies the year, month and day apart to make room for the dashes: 20240131 becomes
    // 2024-01-31.
    std::memcpy(out, date, 4);
    out[4] = '-';
    std::memcpy(out + 5, date + 4, 2);
    out[7] = '-';
    std::memcpy(out + 8, date + 6, 2);
}

void YYYYMMDDHHMMSSFormatter::write(const DateTime& value, char* out) noexcept
{
    // Zero digits leaves out the decimal point as well.
    dateTimeText(value, out, 0);
}

bool YYYYMMDDHHMMSSFormatter::operator()(const char* text, std::size_t length, DateTime& result) const noexcept
{
    return parseDateTime(text, length, length_, 0, result);
}

void YYYYMMDDHHMMSSmsecFormatter::write(const DateTime& value, char* out) noexcept
{
    dateTimeText(value, out, 3);
}

bool YYYYMMDDHHMMSSmsecFormatter::operator()(const char* text, std::size_t length, DateTime& result) const noexcept
{
    // The digit count must agree with length_, as parseDateTime reads the fraction from position
    // 18 without a further length check.
    return parseDateTime(text, length, length_, 3, result);
}

void YYYYMMDDHHMMSSusecFormatter::write(const DateTime& value, char* out) noexcept
{
    dateTimeText(value, out, 6);
}

#if defined(QUARN_TIME_PICOSECONDS)
bool YYYYMMDDHHMMSSusecFormatter::operator()(const char* text, std::size_t length, DateTime& result) const noexcept
{
    return parseDateTime(text, length, length_, 6, result);
}
#endif

void YYYYMMDDHHMMSSnsecFormatter::write(const DateTime& value, char* out) noexcept
{
    dateTimeText(value, out, 9);
}

bool YYYYMMDDHHMMSSnsecFormatter::operator()(const char* text, std::size_t length, DateTime& result) const noexcept
{
    return parseDateTime(text, length, length_, 9, result);
}

#if defined(QUARN_TIME_PICOSECONDS)
void YYYYMMDDHHMMSSpsecFormatter::write(const DateTime& value, char* out) noexcept
{
    dateTimeText(value, out, 12);
}

bool YYYYMMDDHHMMSSpsecFormatter::operator()(const char* text, std::size_t length, DateTime& result) const noexcept
{
    return parseDateTime(text, length, length_, 12, result);
}
#endif

std::size_t SDHHMMSSnsecFormatter::operator()(const TimeSpan& value, char* buffer, std::size_t size) const noexcept
{
    // The length depends on the span, so the text is built locally first and compared with size
    // afterwards.
    char text[maxLength_];
    const std::size_t n = sdText(value, text);
    // Too small a buffer gets nothing at all, and 0 is unambiguous because a span's text has at
    // least 18 characters.
    if (buffer == nullptr || size < n)
        return 0;
    std::memcpy(buffer, text, n);
    return n;
}

std::string SDHHMMSSnsecFormatter::operator()(const TimeSpan& value) const
{
    std::string text;
    (*this)(value, text);
    return text;
}

void SDHHMMSSnsecFormatter::operator()(const TimeSpan& value, std::string& text) const
{
    char buffer[maxLength_];
    // Appends, so text already in the string is kept; the overload returning a string starts from
    // an empty one.
    text.append(buffer, sdText(value, buffer));
}

void SDHHMMSSnsecFormatter::operator()(const TimeSpan& value, CharArray& text) const
{
    char buffer[maxLength_];
    text.append(buffer, sdText(value, buffer));
}

// The text forms DateTime and TimeSpan declare are these formatters' (the
// format is written in one place).
bool DateTime::parse(const char* text, std::size_t length, DateTime& result) noexcept
{
    return YYYYMMDDHHMMSSnsecFormatter()(text, length, result);
}

std::ostream& operator<<(std::ostream& stream, const DateTime& dateTime)
{
    char buffer[YYYYMMDDHHMMSSnsecFormatter::length_];
    const std::size_t n = YYYYMMDDHHMMSSnsecFormatter()(dateTime, buffer, sizeof buffer);
    // write() is unformatted output, so a width or fill set on the stream has no effect on the
    // text.
    return stream.write(buffer, static_cast<std::streamsize>(n));
}

std::ostream& operator<<(std::ostream& stream, const TimeSpan& span)
{
    // maxLength_ covers the longest span text, so the size check in the formatter does not reject
    // this buffer.
    char buffer[SDHHMMSSnsecFormatter::maxLength_];
    const std::size_t n = SDHHMMSSnsecFormatter()(span, buffer, sizeof buffer);
    return stream.write(buffer, static_cast<std::streamsize>(n));
}

QUARN_TIME_RESOLUTION_END
}
}
