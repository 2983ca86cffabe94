// Reading the time field of a log line, "YYYYMMDD-HH:MM:SS" with an optional
// fraction of a second ("." and digits, kept to the microsecond).
//
// The reference reading is the boost date_time input facet with the format
// "%Y%m%d-%H:%M:%S%F" applied to a stream, which accepts a good deal more
// than the log writes (leading blanks, trailing text, hours above 23 added
// as a duration, a missing seconds field). That reading costs a stream
// round trip per line, so the exact layout the logger writes is read by hand
// first; any text that is not exactly that layout with in-range calendar
// fields goes to the facet. The hand reading only ever answers for texts on
// which it agrees with the facet (a differential test holds the two to it).
//
// A LogTimeText object is not thread-safe (it reuses one stream); the static
// fast reading is reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogTimeText
{
public:
    LogTimeText();
    ~LogTimeText();

    LogTimeText(const LogTimeText&) = delete;
    LogTimeText& operator=(const LogTimeText&) = delete;

    // Reads the text as a time and writes the microseconds since
    // 1970-01-01 00:00:00 (negative before it). False when the text is not a
    // valid time, including the facet's special values (not-a-date-time,
    // +infinity, -infinity).
    bool read(const char* text, std::size_t size, std::int64_t* microseconds);

    // The facet reading alone.
    bool readWithFacet(const char* text, std::size_t size, std::int64_t* microseconds);

    // The hand reading alone: true and the time when the text is exactly the
    // logger's layout with calendar fields the facet accepts; false when it
    // cannot say (the text then needs the facet).
    static bool readExactLayout(const char* text, std::size_t size, std::int64_t* microseconds) noexcept;

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}
}
}
