// LogReader: turns recorded log text into LogEntry records.
//
// The text comes from a list of files, read one after the other (names
// ending in ".gz" are gzip, in ".z" zlib, in any letter case; everything
// else is plain text), or from a client ILogStream. It is split into lines
// ("\n" ends a line, every "\r" is dropped, a line never spans two files);
// each non-empty line is offered to the reader's LogParser and, when no rule
// takes it, to the default handlers in the order they were connected until
// one returns true. Lines nobody takes are skipped.
//
// A compressed file is inflated on the reading thread, 256 KiB at a time,
// with Intel's ISA-L, which checks each member's CRC-32 (gzip) or Adler-32
// (zlib) against its trailer; no other thread is involved. As gzip does, the
// reader takes members (gzip) or streams (zlib) one after the other as one
// text, and zero bytes after the last gzip member as its end; other bytes
// after a member or stream fail the read as a damaged file does, with their
// offset.
//
// Not thread-safe; the log player serialises every use.
#pragma once

#include "foundation/Exception.h"
#include "foundation/UtilException.h"
#include "ice/handler-core/ILogStream.h"
#include "ice/handler-core/LogEntry.h"
#include "ice/handler-core/LogReadFailure.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace details
{

// Calls the slots in connection order until one returns true; the result is
// whether one did (false with no slots).
struct BooleanOrCombiner
{
    using result_type = bool;

    template <typename Iterator>
    bool operator()(Iterator first, Iterator last) const
    {
        for (; first != last; ++first)
        {
            if (*first)
                return true;
        }
        return false;
    }
};

}

class LogReader
{
public:
    // A failure to open or read the recorded input, or input that breaks the
    // reader's bounds (LogReadFailure.h, where the file source reaches it).
    using IOFailure = LogReadFailure;

    // Handles a line no parser rule took: fills the entry and returns true,
    // or returns false to pass the line on.
    using DefaultHandler = std::function<bool(const std::string& line, LogEntry& entry)>;

    // The longest line the reader accepts, in bytes.
    static constexpr std::size_t maxLineSize_ = 16 * 1024 * 1024;

    // No input: read() returns false.
    LogReader();
    // Lines from the stream, which the caller keeps alive while reading.
    explicit LogReader(ILogStream& stream);
    // Lines from the files, as reset(files).
    explicit LogReader(const std::vector<std::string>& files);
    ~LogReader();

    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    // Replaces the input by the stream; parsers and default handlers stay.
    void reset(ILogStream& stream);
    // Replaces the input by the files and opens the first. Throws
    // Quarn::DomainException "error: empty logs list" for an empty list and
    // IOFailure "can't open file \"<path>\": <reason>" when the first file
    // cannot be opened (later files fail the same way from read()).
    void reset(const std::vector<std::string>& files);

    // The rules of the reader's parser (see LogParser).
    std::uint64_t addParser(const std::string& regex, int tag, std::uint64_t timeIndex, std::uint64_t sourceIndex,
        std::uint64_t dataIndex, LogDataType::Enum type);
    void removeParser(std::uint64_t id);
    void removeParser(const std::string& regex);
    void removeAllParsers(int tag);
    void removeAllParsers();

    // Connects a default handler after those connected before.
    boost::signals2::connection setDefaultHandler(const DefaultHandler& handler);

    // The non-empty lines read so far that neither a parser rule nor a
    // default handler took. May be called from any thread.
    std::uint64_t linesPassedOver() const noexcept;
    // Those of them laid out as the lines this library's loggers write: a
    // time "YYYYMMDD-HH:MM:SS[.fff...]", a blank, then "[" (a source) or
    // "<" (a level). May be called from any thread.
    std::uint64_t logLinesPassedOver() const noexcept;

    // Where the line of the last record read lies: the input ("log file
    // '<path>'" or "the input stream"; empty before any input) and the
    // line's number in it, counted from 1 in each file (0 before any line).
    // For the thread that reads.
    struct Position
    {
        std::string input;
        std::uint64_t line = 0;
    };
    Position position() const;

    // Reads lines until one gives a record, fills entry and returns true;
    // false at the end of the input. Throws IOFailure when a file cannot be
    // opened or read, when a compressed file is damaged or truncated (after
    // the records before the damage were returned), when a line is longer
    // than maxLineSize_, when the client stream returns more bytes than
    // asked, or when its read throws ("reading failure: the input stream's
    // read failed: " and the exception's text; a std::ios_base::failure
    // passes as it is); a stream that threw is not read again, its input
    // ends there. A line the replay cannot use throws Quarn::Util::Exception
    // "Cannot replay line <n> of <input>: " and why: the parser's decoding
    // error or its text on a packet record without its final "." (see
    // LogParser), and, for the last line of an input that no line break
    // ends and that no rule takes, "the input ends inside it, with no line
    // break after it (...): " and why (only in a log: a line laid out as
    // the loggers' lines, or after a record or a log line of the input).
    // The line is then consumed and the next read goes on after it.
    bool read(LogEntry& entry);

private:
    Util::Exception unusableLine(bool cut, const std::string& why) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}
}
}
