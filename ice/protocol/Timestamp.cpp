/*
 * Implements the timestamp as a TimeSpan counted from the origin of Quarn::Time::DateTime.
 * Calendar work converts that span to a DateTime, asks it, and where a timestamp is wanted
 * converts back. Both deserialize overloads only split their input into fields and end in the
 * seven-argument constructor, so calendar checking is left to DateTime. The accessors convert anew
 * on each call and can throw when the stored span lies outside the DateTime range. Subtraction
 * works on the spans alone and needs no DateTime.
 */
#include "ice/protocol/Timestamp.h"

#include "ice/protocol/Failures.h"
#include "ice/protocol/TimeConversion.h"

#include "time/Clocks.h"
#include "time/DateTime.h"
#include "time/Formatters.h"

#include <ostream>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

// Being noreturn, it lets deserialize go on after its checks knowing that the length and the shape
// are right.
[[noreturn]] void throwBadTimestampFormat(const std::string& text)
{
    raiseError(KnownErrors::Generic, "Timestamp format is invalid ('" + text + "').");
}

// The `count` characters at `position` are all decimal digits; their value.
bool readDigits(const std::string& text, std::size_t position, std::size_t count, unsigned& value) noexcept
{
    // Positions are not checked against the length, so the caller must do that first. At most nine
    // digits are requested, and 999,999,999 fits in 32 bits.
    unsigned result = 0;
    for (std::size_t i = position; i < position + count; ++i)
    {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    // Written only once all digits are accepted; a failed read leaves the caller's variable as it
    // was.
    value = result;
    return true;
}

}

// The feed stamps every packet through these two: they read and write the
// span's fields here rather than call the span's own conversions in
// TimeSpan.cpp.
Quarn::Time::DateTime TimeConversion::toDateTime(const Timestamp& timestamp)
{
    return Quarn::Time::DateTime(
        Quarn::Time::TimeSpan(timestamp.sinceOrigin_.seconds_, timestamp.sinceOrigin_.nanoseconds_));
}

// The reference points into `timestamp` and must not outlive it.
const TimeSpan& TimeConversion::sinceOrigin(const Timestamp& timestamp) noexcept
{
    return timestamp.sinceOrigin_;
}

// Copies the fields unchanged, relying on the DateTime's span being normalised already; TimeSpan
// comparison needs that, because it compares seconds first and nanoseconds second.
Timestamp TimeConversion::fromDateTime(const Quarn::Time::DateTime& dateTime) noexcept
{
    const Quarn::Time::TimeSpan& span = dateTime.sinceOrigin();
    Timestamp result;
    result.sinceOrigin_.seconds_ = span.totalSeconds();
    result.sinceOrigin_.nanoseconds_ = span.subseconds();
    return result;
}

Timestamp::Timestamp(unsigned year, Months::Enum month, unsigned day)
    : Timestamp(TimeConversion::fromDateTime(Quarn::Time::DateTime(year, TimeConversion::toTime(month), day)))
{
}

Timestamp::Timestamp(unsigned year, Months::Enum month, unsigned day, unsigned hour, unsigned minute, unsigned second,
    unsigned nanoseconds)
    : Timestamp(TimeConversion::fromDateTime(
        Quarn::Time::DateTime(year, TimeConversion::toTime(month), day, hour, minute, second, nanoseconds)))
{
}

Timestamp Timestamp::date() const
{
    return TimeConversion::fromDateTime(TimeConversion::toDateTime(*this).getDate());
}

// `result` is assigned last, so it keeps its old value if the conversion throws. The parts come
// out of a DateTime, hence NoVerify rather than a second calendar check.
void Timestamp::date(Date& result) const
{
    Quarn::Time::YearMonthDay date;
    TimeConversion::toDateTime(*this).getDate(date);
    result = Date(date.year, static_cast<Months::Enum>(date.month), date.day, YearMonth::NoVerify());
}

TimeSpan Timestamp::time() const
{
    return TimeConversion::fromTime(TimeConversion::toDateTime(*this).getTime());
}

unsigned Timestamp::year() const
{
    return TimeConversion::toDateTime(*this).year();
}

Months::Enum Timestamp::month() const
{
    return static_cast<Months::Enum>(TimeConversion::toDateTime(*this).month());
}

unsigned Timestamp::day() const
{
    return TimeConversion::toDateTime(*this).day();
}

// The cast relies on both DaysOfWeek enumerations numbering the days alike; a change to either one
// must keep them in step.
DaysOfWeek::Enum Timestamp::dayOfWeek() const
{
    return static_cast<DaysOfWeek::Enum>(TimeConversion::toDateTime(*this).dayOfWeek());
}

Timestamp Timestamp::now() noexcept
{
    return TimeConversion::fromDateTime(Quarn::Time::Accurate::now());
}

// Only the span since the origin is kept, so a value does not record whether it came from now() or
// utcNow(), and operator- treats both as one scale.
Timestamp Timestamp::utcNow() noexcept
{
    return TimeConversion::fromDateTime(Quarn::Time::Accurate::utcNow());
}

void Timestamp::toString(std::string& text, TimestampFormats::Enum format) const
{
    // Each case converts before its formatter runs, so a timestamp outside the DateTime range
    // throws with `text` still unchanged.
    switch (format)
    {
    case TimestampFormats::YYYYMMDDHHMMSS:
        Quarn::Time::YYYYMMDDHHMMSSFormatter()(TimeConversion::toDateTime(*this), text);
        return;
    case TimestampFormats::YYYYMMDDHHMMSSmsec:
        Quarn::Time::YYYYMMDDHHMMSSmsecFormatter()(TimeConversion::toDateTime(*this), text);
        return;
    case TimestampFormats::YYYYMMDDHHMMSSnsec:
        Quarn::Time::YYYYMMDDHHMMSSnsecFormatter()(TimeConversion::toDateTime(*this), text);
        return;
    }
    raiseError(KnownErrors::Generic, "Unknown Timestamp serialization format specified.");
}

Timestamp Timestamp::deserialize(unsigned long long packed, TimestampFormats::Enum format)
{
    switch (format)
    {
    // Appending three zeros gives the millisecond layout, so one split serves both formats:
    // 20240315093015 becomes 20240315093015000.
    case TimestampFormats::YYYYMMDDHHMMSS:
        // Wraps for numbers beyond year 9999; the check below refuses those
        // that land outside the calendar.
        packed *= 1000;
        break;
    case TimestampFormats::YYYYMMDDHHMMSSmsec:
        break;
    default:
        raiseError(KnownErrors::Generic, "Unsupported format for packed into number timestamp specified. ");
    }
    // packed / 10^13 is at most 1,844,674: no field is cut on conversion.
    const auto year = static_cast<unsigned>(packed / 10000000000000ull);
    // For 20240315093015250 the year is 2024, and the divisions here give month 3, day 15,
    // 09:30:15 and 250 ms, or 250,000,000 ns. The month can be anything from 0 to 99 at this
    // point; the cast does not check it.
    const auto month = static_cast<Months::Enum>(packed / 100000000000ull % 100);
    const auto day = static_cast<unsigned>(packed / 1000000000 % 100);
    const auto hour = static_cast<unsigned>(packed / 10000000 % 100);
    const auto minute = static_cast<unsigned>(packed / 100000 % 100);
    const auto second = static_cast<unsigned>(packed / 1000 % 100);
    const auto nanoseconds = static_cast<unsigned>(packed % 1000) * 1000000u;
    return Timestamp(year, month, day, hour, minute, second, nanoseconds);
}

Timestamp Timestamp::deserialize(const std::string& text)
{
    // YYYYMMDD-hh:mm:ss.f with 3, 6 or 9 fraction digits; the length decides
    // the unit of the fraction.
    unsigned scale = 0;
    // The fraction starts at position 18, so lengths 21, 24 and 27 mean 3, 6 and 9 digits. The
    // scale turns them into nanoseconds: ".250" is 250 × 1,000,000 = 250,000,000. Refusing other
    // lengths also keeps the fixed positions read below within the text.
    switch (text.size())
    {
    case 21:
        scale = 1000000;
        break;
    case 24:
        scale = 1000;
        break;
    case 27:
        scale = 1;
        break;
    default:
        throwBadTimestampFormat(text);
    }
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned fraction = 0;
    // Checks the shape only and stops at the first mismatch. A month of 13 passes here and is left
    // to the DateTime constructor, so it does not get the "format is invalid" message.
    const bool valid = readDigits(text, 0, 4, year) && readDigits(text, 4, 2, month) && readDigits(text, 6, 2, day)
        && text[8] == '-' && readDigits(text, 9, 2, hour) && text[11] == ':' && readDigits(text, 12, 2, minute)
        && text[14] == ':' && readDigits(text, 15, 2, second) && text[17] == '.'
        && readDigits(text, 18, text.size() - 18, fraction);
    if (!valid)
        throwBadTimestampFormat(text);
    return Timestamp(year, static_cast<Months::Enum>(month), day, hour, minute, second, fraction * scale);
}

// Negative when `a` is earlier than `b`. The difference starts as a copy, so neither timestamp
// changes.
TimeSpan operator-(const Timestamp& a, const Timestamp& b)
{
    TimeSpan difference = TimeConversion::sinceOrigin(a);
    difference -= TimeConversion::sinceOrigin(b);
    return difference;
}

// The text is complete before the stream is used, so a timestamp that cannot be converted throws
// without writing anything.
std::ostream& operator<<(std::ostream& out, const Timestamp& value)
{
    std::string text;
    value.toString(text, TimestampFormats::YYYYMMDDHHMMSSnsec);
    return out << text;
}

}
}
}
}
