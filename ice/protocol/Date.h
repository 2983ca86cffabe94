// Calendar dates of the ICE interface: YearMonth and Date.
//
// Both keep their own plain fields; validation, comparison and arithmetic go
// through Quarn::Time::DateTime (years 1 to 9999).
//
// Thread safety: plain values.
#pragma once

#include "ice/protocol/Enumerations.h"
#include "ice/protocol/TimeSpan.h"

#include "foundation/Export.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API YearMonth
{
public:
    // Selects the constructors that store their fields unchecked.
    struct NoVerify
    {
    };

    // January of year 1.
    YearMonth() noexcept
        : year_(1)
        , month_(Months::January)
    {
    }

    // Throws Quarn::OutOfRangeException naming "year" (outside 1..9999) or
    // "month" (outside 1..12).
    YearMonth(unsigned year, Months::Enum month);

    YearMonth(unsigned year, Months::Enum month, const NoVerify&) noexcept
        : year_(year)
        , month_(month)
    {
    }

    unsigned year() const noexcept { return year_; }
    Months::Enum month() const noexcept { return month_; }

    friend bool operator==(const YearMonth& a, const YearMonth& b) noexcept
    {
        return a.year_ == b.year_ && a.month_ == b.month_;
    }
    friend bool operator!=(const YearMonth& a, const YearMonth& b) noexcept { return !(a == b); }

    // Appends the year right-aligned in four places padded with blanks, then
    // the month as two digits: 202103 for March 2021, " 99903" for March 999.
    void toString(std::string& text) const;

    // yyyymm: year = packed / 100, month = packed % 100, validated as by the
    // checking constructor.
    static YearMonth deserialize(unsigned long long packed);

private:
    std::uint32_t year_;
    Months::Enum month_;
};

class QUARN_API Date
{
public:
    // 0001-01-01.
    Date() noexcept
        : day_(1)
    {
    }

    // Throws Quarn::OutOfRangeException naming "year", "month" or "day".
    Date(unsigned year, Months::Enum month, unsigned day);

    Date(unsigned year, Months::Enum month, unsigned day, const YearMonth::NoVerify& noVerify) noexcept
        : yearMonth_(year, month, noVerify)
        , day_(day)
    {
    }

    unsigned year() const noexcept { return yearMonth_.year(); }
    Months::Enum month() const noexcept { return yearMonth_.month(); }
    unsigned day() const noexcept { return day_; }

    // Field by field, so unchecked dates compare too.
    friend bool operator==(const Date& a, const Date& b) noexcept
    {
        return a.yearMonth_ == b.yearMonth_ && a.day_ == b.day_;
    }
    friend bool operator!=(const Date& a, const Date& b) noexcept { return !(a == b); }

    // Moves midnight of the date by the span and keeps the date of the result
    // (36 hours after 2021-03-04 is 2021-03-05; one second before it,
    // 2021-03-03). A result outside years 1 to 9999 throws
    // Quarn::OutOfRangeException "dateTime" and leaves the date unchanged.
    Date& operator+=(const TimeSpan& span);
    Date& operator-=(const TimeSpan& span);

    // Appends YYYYMMDD. An unchecked invalid date throws as operator< does.
    void toString(std::string& text) const;

    // yyyymmdd, validated as by the checking constructor.
    static Date deserialize(unsigned long long packed);

private:
    YearMonth yearMonth_;
    std::uint32_t day_;
};

// As calendar dates; an unchecked invalid date throws
// Quarn::OutOfRangeException naming its bad field.
QUARN_API bool operator<(const Date& a, const Date& b);
QUARN_API bool operator>(const Date& a, const Date& b);

// The first date's midnight minus the second's (whole days).
QUARN_API TimeSpan operator-(const Date& a, const Date& b);

QUARN_API std::ostream& operator<<(std::ostream& out, const YearMonth& value);
QUARN_API std::ostream& operator<<(std::ostream& out, const Date& value);

}
}
}
}
