// Wall-clock times as fixed-width text, YYYYMMDD-HH:MM:SS with optional
// milliseconds, and the wall clock in milliseconds.
//
// Two naming traps are kept on purpose, because the log file names and
// their readers depend on them:
// - UTC(), UTCwithMs() and UTCWithMsNoDelimiters() render LOCAL time in
//   spite of their names; only utcWithNanoseconds() renders UTC.
// - The renderings of a given millisecond count read the Utc bit of the
//   format inverted: set means local time, clear means UTC. The renderings
//   of the current time read it as named.
//
// All operations are reentrant. Clock failures throw SystemException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarn
{
namespace System
{

struct TimestampFormat
{
    // A bit set; 4 has no meaning.
    enum Enum : std::int32_t
    {
        // Local time, no milliseconds.
        Default = 0,
        // UTC instead of local time (inverted for a given millisecond count).
        Utc = 1,
        // Append the milliseconds.
        Milliseconds = 2,
        // With Milliseconds: no '.' before them.
        NoDecimalPoint = 8
    };
};

class Timestamp
{
public:
    // The longest rendering: YYYYMMDD-HH:MM:SS.mmm.
    static constexpr std::size_t maxLength_ = 21;

    // The current time rendered with renderTo(buffer, format). Throws
    // "::gettimeofday() failed".
    explicit Timestamp(TimestampFormat::Enum format);

    const char* c_str() const noexcept { return text_; }
    std::size_t length() const noexcept { return length_; }
    std::string toString() const { return std::string(text_, length_); }

    // Renders the current time at out: 17 characters, or 21 with
    // Milliseconds (20 with NoDecimalPoint too). Writes no terminator;
    // returns the count written. Utc set: UTC; clear: local time. Throws
    // "::gettimeofday() failed".
    static std::size_t renderTo(char* out, TimestampFormat::Enum format);
    // The same for milliseconds since 1970 (negative ones before it); reads
    // no clock and does not fail. Utc set: LOCAL time; clear: UTC.
    static std::size_t renderTo(char* out, std::int64_t milliseconds, TimestampFormat::Enum format) noexcept;

    // Append the rendering to text.
    static void appendTo(std::string& text, TimestampFormat::Enum format);
    static void appendTo(std::string& text, std::int64_t milliseconds, TimestampFormat::Enum format);
    // Replace text by the rendering.
    static void renderTo(std::string& text, TimestampFormat::Enum format);
    static void renderTo(std::string& text, std::int64_t milliseconds, TimestampFormat::Enum format);

    // The current LOCAL time as YYYYMMDD-HH:MM:SS.
    static std::string UTC();
    // The current LOCAL time as YYYYMMDD-HH:MM:SS.mmm.
    static std::string UTCwithMs();
    // UTCwithMs() without '-', '.' and ':': YYYYMMDDHHMMSSmmm.
    static std::string UTCWithMsNoDelimiters();
    // The current UTC time as YYYYMMDD-HH:MM:SS.nnnnnnnnn. Throws
    // "::clock_gettime(..) failed".
    static std::string utcWithNanoseconds();

    // Wall-clock milliseconds since 1970: seconds x 1000 + microseconds /
    // 1000. Throws "gettimeofday() failed".
    static std::int64_t currentTimeMillis();

private:
    char text_[maxLength_ + 3];
    std::uint64_t length_;
};

}
}
