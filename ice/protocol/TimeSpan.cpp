/*
 * Implements the span as a shell over Quarn::Time::TimeSpan. Constructors, arithmetic and text
 * parsing let that type compute and take the result back through fromTime; the part accessors and
 * toString go the other way through toTime. Normalisation is therefore done in Quarn::Time, and
 * the two fields here hold its outcome. A packed number is first split into time fields and then
 * takes the constructor path.
 */
#include "ice/protocol/TimeSpan.h"

#include "ice/protocol/Failures.h"
#include "ice/protocol/TimeConversion.h"

#include "time/Formatters.h"
#include "time/TimeSpan.h"

#include <ostream>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

Quarn::Time::TimeSpan TimeConversion::toTime(const TimeSpan& span) noexcept
{
    return Quarn::Time::TimeSpan(span.seconds_, span.nanoseconds_);
}

// Sets the fields directly: the public constructors are themselves built on this function, so
// calling one here would recurse without end.
TimeSpan TimeConversion::fromTime(const Quarn::Time::TimeSpan& span) noexcept
{
    TimeSpan result;
    result.seconds_ = span.totalSeconds();
    result.nanoseconds_ = span.subseconds();
    return result;
}

// The constexpr default constructor makes this constant-initialised, so static initialisers in
// other source files can already read it.
const TimeSpan TimeSpan::Zero;

TimeSpan::TimeSpan(long long seconds, int nanoseconds) noexcept
    : TimeSpan(TimeConversion::fromTime(Quarn::Time::TimeSpan(seconds, nanoseconds)))
{
}

// The leading 0 is the day count. Hours need not stay below 24: (25, 0, 0, 0) is stored as 90000
// seconds, and days() then gives 1.
TimeSpan::TimeSpan(int hours, int minutes, int seconds, int nanoseconds) noexcept
    : TimeSpan(TimeConversion::fromTime(Quarn::Time::TimeSpan(0, hours, minutes, seconds, nanoseconds)))
{
}

TimeSpan::TimeSpan(int days, int hours, int minutes, int seconds, int nanoseconds) noexcept
    : TimeSpan(TimeConversion::fromTime(Quarn::Time::TimeSpan(days, hours, minutes, seconds, nanoseconds)))
{
}

int TimeSpan::days() const noexcept
{
    return TimeConversion::toTime(*this).days();
}

int TimeSpan::hours() const noexcept
{
    return TimeConversion::toTime(*this).hours();
}

int TimeSpan::minutes() const noexcept
{
    return TimeConversion::toTime(*this).minutes();
}

// Recomputed from the stored pair on each call: a span of -90 s gives -1 from minutes() and -30
// here.
int TimeSpan::seconds() const noexcept
{
    return TimeConversion::toTime(*this).seconds();
}

int TimeSpan::milliseconds() const noexcept
{
    return TimeConversion::toTime(*this).milliseconds();
}

// The same sub-second part as milliseconds() in a finer unit, not the remainder below it: 1.5 s
// gives 500 there and 500000 here.
int TimeSpan::microseconds() const noexcept
{
    return TimeConversion::toTime(*this).microseconds();
}

TimeSpan& TimeSpan::operator+=(const TimeSpan& other) noexcept
{
    Quarn::Time::TimeSpan sum = TimeConversion::toTime(*this);
    sum += TimeConversion::toTime(other);
    // `other` has been read in full by now, so adding a span to itself doubles it.
    return *this = TimeConversion::fromTime(sum);
}

TimeSpan& TimeSpan::operator-=(const TimeSpan& other) noexcept
{
    Quarn::Time::TimeSpan difference = TimeConversion::toTime(*this);
    difference -= TimeConversion::toTime(other);
    return *this = TimeConversion::fromTime(difference);
}

void TimeSpan::toString(std::string& text, TimeSpanFormats::Enum format) const
{
    const Quarn::Time::TimeSpan span = TimeConversion::toTime(*this);
    switch (format)
    {
    case TimeSpanFormats::HHMMSS:
        Quarn::Time::HHMMSSFormatter()(span, text);
        return;
    case TimeSpanFormats::HHMMSSmsec:
        Quarn::Time::HHMMSSmsecFormatter()(span, text);
        return;
    case TimeSpanFormats::SDHHMMSSnsec:
        Quarn::Time::SDHHMMSSnsecFormatter()(span, text);
        return;
    }
    // Reached only by a value outside the enumerators, since each case returns.
    raiseError(KnownErrors::Generic, "Unknown TimeSpan serialization format specified. ");
}

TimeSpan TimeSpan::deserialize(unsigned long long packed, TimeSpanFormats::Enum format)
{
    switch (format)
    {
    // Three zeros are appended to reach the hhmmssfff layout, so both formats share the split
    // below: 93015 becomes 93015000.
    case TimeSpanFormats::HHMMSS:
        // Wraps for numbers no time of day reaches; the fields are not
        // checked either way.
        packed *= 1000;
        break;
    case TimeSpanFormats::HHMMSSmsec:
        break;
    // Also takes SDHHMMSSnsec, which toString accepts but which has no packed form here.
    default:
        raiseError(KnownErrors::Generic, "Unsupported format for packed into number time specified.");
    }
    // 93015250 splits into 9 hours, 30 minutes, 15 seconds and 250 ms, the last stored as
    // 250,000,000 ns. The % 100 drops any digits above the two of the hour.
    const int hours = static_cast<int>(packed / 10000000 % 100);
    const int minutes = static_cast<int>(packed / 100000 % 100);
    const int seconds = static_cast<int>(packed / 1000 % 100);
    const int nanoseconds = static_cast<int>(packed % 1000) * 1000000;
    return TimeSpan(hours, minutes, seconds, nanoseconds);
}

TimeSpan TimeSpan::deserialize(const std::string& text)
{
    Quarn::Time::TimeSpan span;
    if (!Quarn::Time::TimeSpan::parse(text.data(), text.size(), span))
        raiseError(KnownErrors::Generic, "Time format is invalid ('" + text + "').");
    return TimeConversion::fromTime(span);
}

std::ostream& operator<<(std::ostream& out, const TimeSpan& span)
{
    std::string text;
    span.toString(text, TimeSpanFormats::SDHHMMSSnsec);
    return out << text;
}

}
}
}
}
