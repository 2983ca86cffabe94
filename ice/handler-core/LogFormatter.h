// The clock of the timestamps (DefaultWatch), the record handed to outputs
// (DefaultLogTraits::LogEntry) and the formatter that builds one log line
// (DefaultLogFormatter).
//
// A line reads, byte for byte:
//   YYYYMMDD-HH:MM:SS.sss   the record's time (21 characters, milliseconds
//                           truncated; UTC or local as the watch says)
//   tag                     levelNames[level]: " <ERROR> ", " " for INFO ...
//   "[" source "] "         only when the record has a source
//   message                 the parts; a part that starts right after a line
//                           feed is preceded by "*" and three blanks
//   "\n"
// Log replay reads these lines back, so none of this may change.
//
// A formatter belongs to one logger and is used under its lock; a watch may
// be copied and called from any thread when its clock may.
#pragma once

#include "foundation/TextBuilder.h"
#include "ice/handler-core/LogLevel.h"
#include "time/Clocks.h"
#include "time/DateTime.h"
#include "time/Formatters.h"

#include <cstddef>
#include <functional>
#include <string>

namespace Quarn
{
namespace Logging
{

// The clock a formatter (and the asynchronous writer) reads.
class DefaultWatch
{
public:
    using Clock = std::function<Time::DateTime()>;

    // The UTC clock: LogClock::utcNow, the realtime clock as
    // Quarn::Time::Accurate::utcNow reads it, for less.
    DefaultWatch();
    // Any clock; tests give a manual one. An empty function is refused with
    // std::invalid_argument "DefaultWatch: no clock".
    explicit DefaultWatch(Clock clock);

    // LogClock::utcNow and LogClock::now: Quarn::Time::Accurate::utcNow and
    // Quarn::Time::Accurate::now, read at a fraction of their cost.
    static DefaultWatch utc();
    static DefaultWatch local();

    Time::DateTime now() const { return clock_(); }

private:
    Clock clock_;
};

struct DefaultLogTraits
{
    // One record as outputs receive it.
    struct LogEntry
    {
        // The record's timestamp.
        Time::DateTime time;
        // The record's level, 0 to 5 (an invalid one corrected to 1).
        LogLevel level = 0;
        // The whole line, its final "\n" included.
        std::string text;
        // Offset in text just past the level tag: where "[" source "] " (or,
        // without a source, the message) begins.
        std::size_t messageStart = 0;
    };
};

class DefaultLogFormatter : public Util::TextBuilder
{
public:
    // Continuation lines are indented by this many characters: "*" and three
    // blanks.
    static constexpr std::int32_t continuationIndent_ = 4;

    // Reserves `capacity` characters for the line.
    explicit DefaultLogFormatter(const DefaultWatch& watch = DefaultWatch(), std::size_t capacity = 1024);
    // Copies the watch and reserves as much as the other formatter has.
    DefaultLogFormatter(const DefaultLogFormatter& other);
    DefaultLogFormatter& operator=(const DefaultLogFormatter&) = delete;
    ~DefaultLogFormatter() override;

    // Empties the line and sets the indentation to 0.
    void reset() override;
    // "*" and (indentation - 1) blanks.
    void writeIndentImpl() override;

    // The record's time: `time`, or the watch's current time when `time` is
    // the zero DateTime.
    void setTimestamp(const Time::DateTime& time);
    // Writes the head of the line (timestamp, tag, "[" source "] ") for a
    // record of the level, and sets the indentation for the message. A level
    // outside 0..5 is written as " <### invalid record severity: " level
    // "###> " and the record becomes an ERROR record.
    void appendMsg(LogLevel level, const char* source);
    // Appends the closing "\n", without indentation.
    void finish() { text_.push_back('\n'); }

    // Exchanges the line with `other` without copying: commits move the line
    // out into a record and take a buffer back.
    void swapText(std::string& other) noexcept { text_.swap(other); }

    // Moves the finished record into `entry`: its time, level and
    // messageStart, and the line by exchange with the entry's text (this
    // formatter goes on with the entry's former buffer).
    void moveInto(DefaultLogTraits::LogEntry& entry) noexcept
    {
        entry.time = timestamp_;
        entry.level = level_;
        entry.messageStart = messageStart_;
        text_.swap(entry.text);
    }

    const DefaultWatch& watch() const noexcept { return watch_; }
    std::size_t messageStart() const noexcept { return messageStart_; }
    LogLevel level() const noexcept { return level_; }
    const Time::DateTime& timestamp() const noexcept { return timestamp_; }

private:
    // Appends the 21-character timestamp. The text up to the milliseconds
    // ("YYYYMMDD-HH:MM:SS.") is kept for the last second written, so records
    // within one second only format their milliseconds.
    void appendTimestamp();

    DefaultWatch watch_;
    std::size_t messageStart_;
    LogLevel level_;
    Time::DateTime timestamp_;
    // The whole seconds of the cached text; -1 before the first record.
    std::int64_t cachedSecond_;
    char cachedText_[Time::YYYYMMDDHHMMSSmsecFormatter::length_];
};

}
}
