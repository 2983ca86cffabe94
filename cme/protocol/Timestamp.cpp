/*
 * Converts between the 64-bit nanosecond counts of Timestamp and TimeSpan and the calendar types
 * of the Time library, which do the parsing and formatting. Towards text, a count becomes a
 * DateTime or a Time::TimeSpan that a formatter appends. From text or calendar components, a
 * DateTime is made first and ticksOf decides whether it fits a count. Sub-seconds are picoseconds
 * on the Time side, so every crossing scales by 1000.
 */
#include "cme/protocol/Timestamp.h"

#include "cme/protocol/TimestampConversion.h"
#include "time/DateTime.h"
#include "time/Formatters.h"
#include "time/TimeSpan.h"

#include <limits>
#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

constexpr std::uint64_t s_nanosecondsPerSecond = 1000000000;
constexpr long s_picosecondsPerNanosecond = 1000;
// The largest count: 18446744073 s and 709551615 ns after the epoch.
constexpr std::uint64_t s_lastSecond = std::numeric_limits<std::uint64_t>::max() / s_nanosecondsPerSecond;
constexpr std::uint64_t s_lastSecondNanoseconds = std::numeric_limits<std::uint64_t>::max() % s_nanosecondsPerSecond;

// Made on the first call rather than at program start, so it does not depend on the initialization
// order of other statics.
const Time::DateTime& epoch()
{
    static const Time::DateTime s_epoch(1970, Time::Months::January, 1);
    return s_epoch;
}

Time::DateTime toDateTime(std::uint64_t ticks)
{
    Time::DateTime moment = epoch();
    // Even the largest count gives only 18446744073 seconds, and the scaled remainder stays below
    // 10^12, so both casts to long keep their value. A count of 1500000000 gives 1 s and
    // 500000000000 ps.
    moment += Time::TimeSpan(static_cast<long>(ticks / s_nanosecondsPerSecond),
                             Time::SubsecondValue<long>(static_cast<long>(ticks % s_nanosecondsPerSecond)
                                                        * s_picosecondsPerNanosecond));
    return moment;
}

// Seconds and sub-seconds of a signed count, both truncated toward zero.
Time::TimeSpan toSpan(const TimeSpan& span)
{
    const std::int64_t count = span.ticks();
    const std::int64_t perSecond = static_cast<std::int64_t>(s_nanosecondsPerSecond);
    // Quotient and remainder both carry the sign of the count: -1500000000 gives -1 s and
    // -500000000000 ps.
    return Time::TimeSpan(count / perSecond, Time::SubsecondValue<long>(count % perSecond * s_picosecondsPerNanosecond));
}

}

bool ticksOf(const Time::DateTime& moment, std::uint64_t& ticks) noexcept
{
    // Must come first: the unsigned casts below would turn a negative difference into a huge
    // count.
    if (moment < epoch())
        return false;
    // Both moments are measured from the same origin, so it cancels out and leaves the time since
    // the epoch.
    Time::TimeSpan since = moment.sinceOrigin();
    since -= epoch().sinceOrigin();
    const std::uint64_t seconds = static_cast<std::uint64_t>(since.totalSeconds());
    // The division drops whatever is finer than a nanosecond: 1999 ps counts as 1 ns.
    const std::uint64_t nanoseconds = static_cast<std::uint64_t>(since.subseconds() / s_picosecondsPerNanosecond);
    // Tested before the multiplication, which would wrap silently. In second 18446744073
    // nanoseconds up to 709551615 still fit; one more is refused.
    if (seconds > s_lastSecond || (seconds == s_lastSecond && nanoseconds > s_lastSecondNanoseconds))
        return false;
    ticks = seconds * s_nanosecondsPerSecond + nanoseconds;
    return true;
}

std::uint64_t Timestamp::toTicks(unsigned year, Month::Enum month, unsigned day, unsigned hour, unsigned minute,
                                 unsigned second, unsigned nanosecond)
{
    // The nanoseconds are widened before scaling, since 999999999 * 1000 does not fit in 32 bits.
    const Time::DateTime moment(year, static_cast<Time::Months::Enum>(month), day, hour, minute, second,
                                Time::SubsecondValue<unsigned long>(static_cast<unsigned long>(nanosecond)
                                                                    * s_picosecondsPerNanosecond));
    std::uint64_t ticks = 0;
    if (!ticksOf(moment, ticks))
        throw std::out_of_range("Cannot initialize time stamp because its components don't fit into a valid range. ");
    return ticks;
}

void Timestamp::toDate(std::uint64_t ticks, unsigned& year, Month::Enum& month, unsigned& day) noexcept
{
    Time::YearMonthDay date;
    toDateTime(ticks).getDate(date);
    year = date.year;
    month = static_cast<Month::Enum>(date.month);
    day = date.day;
}

void toStrAsHHMMSS(std::string& out, const TimeSpan& span)
{
    Time::HHMMSSFormatter()(toSpan(span), out);
}

void toStrAsHHMMSSmsec(std::string& out, const TimeSpan& span)
{
    Time::HHMMSSmsecFormatter()(toSpan(span), out);
}

void toStrAsSDHHMMSSnsec(std::string& out, const TimeSpan& span)
{
    Time::SDHHMMSSnsecFormatter()(toSpan(span), out);
}

void toStrAsYYYYMMDD(std::string& out, const Timestamp& time)
{
    Time::YYYYMMDDFormatter()(toDateTime(time.ticks()), out);
}

void toStrAsYYYYMMDDHHMMSS(std::string& out, const Timestamp& time)
{
    Time::YYYYMMDDHHMMSSFormatter()(toDateTime(time.ticks()), out);
}

void toStrAsYYYYMMDDHHMMSSmsec(std::string& out, const Timestamp& time)
{
    Time::YYYYMMDDHHMMSSmsecFormatter()(toDateTime(time.ticks()), out);
}

void toStrAsYYYYMMDDHHMMSSnsec(std::string& out, const Timestamp& time)
{
    Time::YYYYMMDDHHMMSSnsecFormatter()(toDateTime(time.ticks()), out);
}

bool fromStr(Timestamp& time, const char* text, unsigned long length)
{
    Time::DateTime moment;
    std::uint64_t ticks = 0;
    // The order matters: the null test guards parse, and ticksOf may look at the moment only once
    // parse has filled it.
    if (text == nullptr || !Time::DateTime::parse(text, length, moment) || !ticksOf(moment, ticks))
        return false;
    time = Timestamp(ticks);
    return true;
}

}
