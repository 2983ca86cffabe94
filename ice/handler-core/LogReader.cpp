#include "ice/handler-core/LogReader.h"

#include "foundation/UtilException.h"

#include "ice/handler-core/LogFileSource.h"
#include "ice/handler-core/LogParser.h"
#include "ice/handler-core/LogTimeText.h"

#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <ios>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

// Bytes of a file's text (inflated when it is compressed) read at once.
constexpr std::size_t s_bufferSize = 1 << 18;
// Bytes asked of a client stream at once.
constexpr std::size_t s_streamBlockSize = 65536;

// A source of lines. The base is the empty source.
class LineReader
{
public:
    virtual ~LineReader() = default;

    // Points data and size at the next line; false (and an empty line) at
    // the end of the input. The line stays valid until the next call.
    virtual bool read(const char*& data, std::size_t& size)
    {
        data = nullptr;
        size = 0;
        return false;
    }

    // The input of the last line read, as LogReader::Position names it.
    virtual std::string input() const { return std::string(); }
    // The number of the last line read in its input; 0 before any.
    std::uint64_t lineNumber() const noexcept { return lineNumber_; }
    // Whether the last line read ended where its input ended, with no line
    // break after it: the writer stopped inside it, or the file was cut.
    bool lineCut() const noexcept { return lineCut_; }

protected:
    std::uint64_t lineNumber_ = 0;
    bool lineCut_ = false;
};

// Splits the bytes of a source into lines through one buffer. A line that
// lies within the buffer and holds no carriage return is handed out where it
// is; only the others are put together, without their returns, in a string
// of their own.
class SplittingLineReader : public LineReader
{
public:
    explicit SplittingLineReader(std::size_t blockSize)
        : blockSize_(blockSize)
        , buffer_(new char[blockSize])
    {
    }

    bool read(const char*& data, std::size_t& size) override
    {
        line_.clear();
        lineCut_ = false;
        bool assembling = false;
        for (;;)
        {
            if (position_ == end_)
            {
                // Emptied first: a failing fill must not leave old bytes
                // for the next read to hand out again.
                position_ = end_ = 0;
                returnAt_ = s_unknown;
                if (!sourceEnded_)
                    end_ = fill(buffer_.get(), blockSize_);
                if (end_ == 0)
                {
                    // The text after the last newline is the source's last
                    // line: it goes out before the next source is opened,
                    // which may fail.
                    if (!line_.empty())
                    {
                        sourceEnded_ = true;
                        lineCut_ = true;
                        data = line_.data();
                        size = line_.size();
                        ++lineNumber_;
                        return true;
                    }
                    sourceEnded_ = false;
                    if (!endOfSource())
                    {
                        data = line_.data();
                        size = 0;
                        return false;
                    }
                    continue;
                }
            }
            const char* begin = buffer_.get() + position_;
            const std::size_t available = end_ - position_;
            const void* newline = std::memchr(begin, '\n', available);
            const std::size_t length =
                newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin) : available;
            // Where the next carriage return is, looked for once per block
            // where there is none.
            if (returnAt_ == s_unknown || returnAt_ < position_)
            {
                const void* found = std::memchr(begin, '\r', available);
                returnAt_ = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get())
                                             : end_;
            }
            if (newline != nullptr && !assembling && returnAt_ >= position_ + length)
            {
                position_ += length + 1;
                checkLength(length);
                data = begin;
                size = length;
                ++lineNumber_;
                return true;
            }
            assembling = true;
            appendWithoutReturns(line_, begin, length);
            position_ += newline != nullptr ? length + 1 : length;
            checkLength(line_.size());
            if (newline != nullptr)
            {
                data = line_.data();
                size = line_.size();
                ++lineNumber_;
                return true;
            }
        }
    }

protected:
    // Up to size bytes of the source; 0 at its end.
    virtual std::size_t fill(char* buffer, std::size_t size) = 0;
    // Called when fill() gave nothing: true when more lines follow.
    virtual bool endOfSource() { return false; }
    // Names the source in error texts (" in file ..."), or nothing.
    virtual std::string where() const { return std::string(); }

    // Starts the next source on a fresh line, counted from 1.
    void discardBuffer() noexcept
    {
        position_ = end_ = 0;
        lineNumber_ = 0;
    }

private:
    void checkLength(std::size_t length) const
    {
        if (length > LogReader::maxLineSize_)
            throw LogReader::IOFailure("reading failure: a line is longer than " +
                std::to_string(LogReader::maxLineSize_) + " bytes" + where());
    }

    static void appendWithoutReturns(std::string& line, const char* text, std::size_t length)
    {
        for (;;)
        {
            const void* cr = std::memchr(text, '\r', length);
            if (cr == nullptr)
            {
                line.append(text, length);
                return;
            }
            const std::size_t before = static_cast<std::size_t>(static_cast<const char*>(cr) - text);
            line.append(text, before);
            text += before + 1;
            length -= before + 1;
        }
    }

    static constexpr std::size_t s_unknown = ~std::size_t{0};

    const std::size_t blockSize_;
    std::unique_ptr<char[]> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    // The offset of the first carriage return at or after position_ (end_
    // for none), or s_unknown.
    std::size_t returnAt_ = s_unknown;
    // The source gave its last bytes and its last line went out: the next
    // read goes on to what follows the source.
    bool sourceEnded_ = false;
    // The line put together.
    std::string line_;
};

// Lines from a client stream, which is not owned.
class BufferedLineReader : public SplittingLineReader
{
public:
    explicit BufferedLineReader(ILogStream& stream)
        : SplittingLineReader(s_streamBlockSize)
        , stream_(stream)
    {
    }

protected:
    std::size_t fill(char* buffer, std::size_t size) override
    {
        // A stream that failed once is not asked again: its failure was
        // told, and asking again would only tell it again.
        if (failed_)
            return 0;
        std::uint64_t count = 0;
        try
        {
            count = stream_.read(buffer, size);
        }
        catch (const std::ios_base::failure&)
        {
            failed_ = true;
            throw;
        }
        catch (...)
        {
            failed_ = true;
            throw LogReader::IOFailure("reading failure: the input stream's read failed: " + currentExceptionText());
        }
        if (count > size)
            throw LogReader::IOFailure("reading failure: the log stream returned " + std::to_string(count) +
                " bytes where at most " + std::to_string(size) + " were asked");
        return static_cast<std::size_t>(count);
    }

    std::string input() const override { return "the input stream"; }

private:
    static std::string currentExceptionText()
    {
        try
        {
            throw;
        }
        catch (const Exception& e)
        {
            return e.toString();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        catch (...)
        {
            return "it threw an exception that is no std::exception";
        }
    }

    ILogStream& stream_;
    bool failed_ = false;
};

// Lines from a list of files, opened one at a time, each decompressed on
// the fly by its extension.
class MultiFileLineReader : public SplittingLineReader, public ILogStream
{
public:
    explicit MultiFileLineReader(const std::vector<std::string>& files)
        : SplittingLineReader(s_bufferSize)
        , files_(files)
    {
        if (files_.empty())
            throw DomainException("error: empty logs list");
        openNextFile();
    }

    using SplittingLineReader::read;

    // The bytes of the current file; 0 when it is exhausted.
    std::uint64_t read(char* buffer, std::uint64_t size) override
    {
        return file_ ? file_->read(buffer, static_cast<std::size_t>(size)) : 0;
    }

protected:
    std::size_t fill(char* buffer, std::size_t size) override { return static_cast<std::size_t>(read(buffer, size)); }

    bool endOfSource() override
    {
        discardBuffer();
        return openNextFile();
    }

    std::string where() const override { return file_ ? " in file \"" + file_->path() + "\"" : std::string(); }

    std::string input() const override { return file_ ? "log file '" + file_->path() + "'" : std::string(); }

private:
    bool openNextFile()
    {
        file_.reset();
        if (next_ >= files_.size())
            return false;
        try
        {
            file_.reset(new LogFileSource(files_[next_]));
        }
        catch (Exception& e)
        {
            e.frames.push_back(ExceptionInfo("openNextFile", Quarn::detail::baseName(__FILE__), __LINE__));
            throw;
        }
        ++next_;
        return true;
    }

    std::vector<std::string> files_;
    std::size_t next_ = 0;
    std::unique_ptr<LogFileSource> file_;
};

}

struct LogReader::Impl
{
    LogParser parser;
    std::unique_ptr<LineReader> lineReader{new LineReader};
    boost::signals2::signal<bool(const std::string&, LogEntry&), details::BooleanOrCombiner> defaultHandler;
    // Whether a handler was ever connected: until then the lines nobody
    // takes go without a call of the signal, which costs locks.
    bool defaultHandlerConnected = false;
    std::string line;
    // Written by the reading thread alone (no read-modify-write needed);
    // read by any.
    std::atomic<std::uint64_t> linesPassedOver{0};
    std::atomic<std::uint64_t> logLinesPassedOver{0};
    // A line of the input was taken as a record.
    bool recordRead = false;
};

namespace
{

// Whether the line begins as the loggers of this library write theirs.
bool looksLikeLogLine(const char* data, std::size_t size) noexcept
{
    // "YYYYMMDD-HH:MM:SS" and at most a fraction to the nanosecond.
    const std::size_t limit = std::min<std::size_t>(size, 32);
    const void* blank = std::memchr(data, ' ', limit);
    if (blank == nullptr)
        return false;
    const std::size_t timeSize = static_cast<std::size_t>(static_cast<const char*>(blank) - data);
    if (timeSize + 1 >= size || (data[timeSize + 1] != '[' && data[timeSize + 1] != '<'))
        return false;
    std::int64_t microseconds = 0;
    return LogTimeText::readExactLayout(data, timeSize, &microseconds);
}

}

LogReader::LogReader()
    : impl_(new Impl)
{
}

LogReader::LogReader(ILogStream& stream)
    : impl_(new Impl)
{
    reset(stream);
}

LogReader::LogReader(const std::vector<std::string>& files)
    : impl_(new Impl)
{
    reset(files);
}

LogReader::~LogReader() = default;

void LogReader::reset(ILogStream& stream)
{
    impl_->lineReader.reset(new BufferedLineReader(stream));
}

void LogReader::reset(const std::vector<std::string>& files)
{
    try
    {
        std::unique_ptr<LineReader> reader(new MultiFileLineReader(files));
        impl_->lineReader = std::move(reader);
    }
    catch (Exception& e)
    {
        e.frames.push_back(ExceptionInfo("MultiFileLineReader", Quarn::detail::baseName(__FILE__), __LINE__));
        throw;
    }
}

std::uint64_t LogReader::addParser(const std::string& regex, int tag, std::uint64_t timeIndex,
    std::uint64_t sourceIndex, std::uint64_t dataIndex, LogDataType::Enum type)
{
    return impl_->parser.addParser(regex, tag, timeIndex, sourceIndex, dataIndex, type);
}

void LogReader::removeParser(std::uint64_t id)
{
    impl_->parser.removeParser(id);
}

void LogReader::removeParser(const std::string& regex)
{
    impl_->parser.removeParser(regex);
}

void LogReader::removeAllParsers(int tag)
{
    impl_->parser.removeAllParsers(tag);
}

void LogReader::removeAllParsers()
{
    impl_->parser.removeAllParsers();
}

boost::signals2::connection LogReader::setDefaultHandler(const DefaultHandler& handler)
{
    impl_->defaultHandlerConnected = true;
    return impl_->defaultHandler.connect(handler);
}

std::uint64_t LogReader::linesPassedOver() const noexcept
{
    return impl_->linesPassedOver.load(std::memory_order_relaxed);
}

std::uint64_t LogReader::logLinesPassedOver() const noexcept
{
    return impl_->logLinesPassedOver.load(std::memory_order_relaxed);
}

LogReader::Position LogReader::position() const
{
    Position position;
    position.input = impl_->lineReader->input();
    position.line = impl_->lineReader->lineNumber();
    return position;
}

bool LogReader::read(LogEntry& entry)
{
    for (;;)
    {
        const char* data = nullptr;
        std::size_t size = 0;
        bool more = false;
        do
            more = impl_->lineReader->read(data, size);
        while (more && size == 0);
        if (size == 0)
            return false;
        const bool cut = impl_->lineReader->lineCut();
        try
        {
            if (impl_->parser.parse(data, size, entry))
            {
                impl_->recordRead = true;
                return true;
            }
        }
        catch (const Util::Exception& e)
        {
            throw unusableLine(cut, e.toString());
        }
        if (impl_->defaultHandlerConnected)
        {
            // The handlers take a string: the line is copied for them only.
            std::string& line = impl_->line;
            line.assign(data, size);
            if (impl_->defaultHandler(line, entry))
            {
                impl_->recordRead = true;
                return true;
            }
        }
        impl_->linesPassedOver.store(impl_->linesPassedOver.load(std::memory_order_relaxed) + 1,
            std::memory_order_relaxed);
        const bool logLine = looksLikeLogLine(data, size);
        if (logLine)
            impl_->logLinesPassedOver.store(impl_->logLinesPassedOver.load(std::memory_order_relaxed) + 1,
                std::memory_order_relaxed);
        // A log whose writer stopped inside a line: whatever the line was
        // to hold is lost, and the replay differs from the run by it. Text
        // that is no log is told as such by the reader's owner instead.
        if (cut && (logLine || impl_->recordRead || impl_->logLinesPassedOver.load(std::memory_order_relaxed) > 0))
            throw unusableLine(true, "it is no whole line of the log");
    }
}

Util::Exception LogReader::unusableLine(bool cut, const std::string& why) const
{
    const Position where = position();
    std::string text = "Cannot replay line " + std::to_string(where.line) + " of " + where.input + ": ";
    if (cut)
        text += "the input ends inside it, with no line break after it (a writer that stopped or a cut file): ";
    return Util::Exception(text + why);
}

}
}
}
