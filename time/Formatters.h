// Fixed-format text of spans and date-times.
//
// Each formatter is a stateless class named after the pattern it writes, with
// fixed field widths and zero padding (Y year, M month, D day, h hour,
// m minute, s second, f fraction digits):
//
//   HHMMFormatter                hh:mm                         5
//   HHMMSSFormatter              hh:mm:ss                      8
//   HHMMSSmsecFormatter          hh:mm:ss.fff                 12
//   HHMMSSusecFormatter          hh:mm:ss.ffffff              15
//   HHMMSSnsecFormatter          hh:mm:ss.fffffffff           18
//   HHMMSSpsecFormatter          hh:mm:ss.ffffffffffff        21  picosecond build
//   SDHHMMSSnsecFormatter        [-][days.]hh:mm:ss.fffffffff 18+
//   YYYYMMFormatter              YYYYMM                        6
//   YYYYMMDDFormatter            YYYYMMDD                      8  parses
//   IsoYYYYMMDDFormatter         YYYY-MM-DD                   10
//   YYYYMMDDHHMMSSFormatter      YYYYMMDD-hh:mm:ss            17  parses
//   YYYYMMDDHHMMSSmsecFormatter  YYYYMMDD-hh:mm:ss.fff        21  parses
//   YYYYMMDDHHMMSSusecFormatter  YYYYMMDD-hh:mm:ss.ffffff     24  parses in the picosecond build
//   YYYYMMDDHHMMSSnsecFormatter  YYYYMMDD-hh:mm:ss.fffffffff  27  parses
//   YYYYMMDDHHMMSSpsecFormatter  YYYYMMDD-hh:mm:ss.f{12}      30  picosecond build, parses
//
// Fractions are truncated, never rounded. The fixed-width span forms write the
// magnitude of the span and only its hour within the day; the SD form writes a
// '-' for a negative span and the whole days followed by '.' when there are
// any. The texts are the same in both builds.
//
// Every formatter has four const call forms:
//   (value, char* buffer, size) -> characters written, no terminating NUL;
//                                  0 when the buffer is too short
//   (value)                     -> a new string
//   (value, std::string&)       -> appends
//   (value, CharArray&)         -> appends, growing the array once
//                                  (BadAllocationException when it cannot)
// and those marked "parses" a fifth: (text, length, DateTime&) -> bool, which
// accepts exactly the pattern's length, digits where digits stand, a valid
// calendar date, hour <= 23, minute <= 59, second <= 59, and otherwise
// returns false leaving the target untouched. Parsers never throw. The parser
// of the SD form is TimeSpan::parse.
//
// Stateless: any thread may use any formatter at any time.
#pragma once

#include "foundation/CharArray.h"
#include "time/DateTime.h"
#include "time/TimeSpan.h"

#include <cstddef>
#include <string>

namespace Quarn
{
namespace Time
{
QUARN_TIME_RESOLUTION_BEGIN

namespace Details
{

// The four call forms of a formatter whose text has a fixed length. Derived
// provides length_ and write(value, char*), which fills exactly length_
// characters.
template <typename Derived, typename Value>
class FixedFormatter
{
public:
    std::size_t operator()(const Value& value, char* buffer, std::size_t size) const noexcept
    {
        if (buffer == nullptr || size < Derived::length_)
            return 0;
        Derived::write(value, buffer);
        return Derived::length_;
    }

    std::string operator()(const Value& value) const
    {
        std::string text;
        (*this)(value, text);
        return text;
    }

    void operator()(const Value& value, std::string& text) const
    {
        const std::size_t start = text.size();
        text.resize(start + Derived::length_);
        Derived::write(value, &text[start]);
    }

    void operator()(const Value& value, CharArray& text) const
    {
        const std::size_t start = text.size();
        text.reserve(start + Derived::length_);
        Derived::write(value, text.data() + start);
        text.resize(start + Derived::length_);
    }
};

}

#define QUARN_TIME_FIXED_FORMATTER(Name, Value, Length)                                                                \
    class Name : public Details::FixedFormatter<Name, Value>                                                            \
    {                                                                                                                  \
    public:                                                                                                            \
        static constexpr std::size_t length_ = Length;                                                                 \
        static void write(const Value& value, char* out) noexcept;                                                     \
    }

#define QUARN_TIME_PARSING_FORMATTER(Name, Length)                                                                     \
    class Name : public Details::FixedFormatter<Name, DateTime>                                                        \
    {                                                                                                                  \
    public:                                                                                                            \
        static constexpr std::size_t length_ = Length;                                                                 \
        static void write(const DateTime& value, char* out) noexcept;                                                  \
        using Details::FixedFormatter<Name, DateTime>::operator();                                                     \
        bool operator()(const char* text, std::size_t length, DateTime& result) const noexcept;                        \
    }

QUARN_TIME_FIXED_FORMATTER(HHMMFormatter, TimeSpan, 5);
QUARN_TIME_FIXED_FORMATTER(HHMMSSFormatter, TimeSpan, 8);
QUARN_TIME_FIXED_FORMATTER(HHMMSSmsecFormatter, TimeSpan, 12);
QUARN_TIME_FIXED_FORMATTER(HHMMSSusecFormatter, TimeSpan, 15);
QUARN_TIME_FIXED_FORMATTER(HHMMSSnsecFormatter, TimeSpan, 18);
#if defined(QUARN_TIME_PICOSECONDS)
QUARN_TIME_FIXED_FORMATTER(HHMMSSpsecFormatter, TimeSpan, 21);
#endif

QUARN_TIME_FIXED_FORMATTER(YYYYMMFormatter, DateTime, 6);
QUARN_TIME_PARSING_FORMATTER(YYYYMMDDFormatter, 8);
QUARN_TIME_FIXED_FORMATTER(IsoYYYYMMDDFormatter, DateTime, 10);
QUARN_TIME_PARSING_FORMATTER(YYYYMMDDHHMMSSFormatter, 17);
QUARN_TIME_PARSING_FORMATTER(YYYYMMDDHHMMSSmsecFormatter, 21);
#if defined(QUARN_TIME_PICOSECONDS)
QUARN_TIME_PARSING_FORMATTER(YYYYMMDDHHMMSSusecFormatter, 24);
#else
QUARN_TIME_FIXED_FORMATTER(YYYYMMDDHHMMSSusecFormatter, DateTime, 24);
#endif
QUARN_TIME_PARSING_FORMATTER(YYYYMMDDHHMMSSnsecFormatter, 27);
#if defined(QUARN_TIME_PICOSECONDS)
QUARN_TIME_PARSING_FORMATTER(YYYYMMDDHHMMSSpsecFormatter, 30);
#endif

#undef QUARN_TIME_FIXED_FORMATTER
#undef QUARN_TIME_PARSING_FORMATTER

// [-][days.]hh:mm:ss.fffffffff: 18 characters, one more for the sign of a
// negative span (seconds or whole nanoseconds below zero), and the decimal day
// count with its '.' when there are whole days. Parsed by TimeSpan::parse.
class SDHHMMSSnsecFormatter
{
public:
    // The longest text: sign, 20 day digits, '.', 18 characters.
    static constexpr std::size_t maxLength_ = 40;

    std::size_t operator()(const TimeSpan& value, char* buffer, std::size_t size) const noexcept;
    std::string operator()(const TimeSpan& value) const;
    void operator()(const TimeSpan& value, std::string& text) const;
    void operator()(const TimeSpan& value, CharArray& text) const;
};

QUARN_TIME_RESOLUTION_END
}
}
