#include "ice/handler-core/LogReader.h"

#include "foundation/UtilException.h"

#include "ice/handler-core/LogParser.h"
#include "ice/handler-core/LogTimeText.h"
#include "system/Path.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/signals2/signal.hpp>

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <ios>
#include <new>
#include <fcntl.h>
#include <unistd.h>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

// Bytes read from a file, or inflated, at once.
constexpr std::size_t s_bufferSize = 1 << 18;
// Room kept before the compressed input, for the bytes the decoder read
// ahead past the end of a member (at most its 64-bit bit buffer).
constexpr std::size_t s_readAhead = 8;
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

// The bytes of one log file.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Up to size bytes; 0 at the end of the file's content. Throws
    // LogReader::IOFailure once everything before a failure was returned.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    virtual const std::string& path() const noexcept = 0;
};

// The bytes of one file, inflated when it is compressed. Whatever the file
// yields before a failure is handed out first; the failure follows.
class FileSource : public ByteSource
{
public:
    enum class Format
    {
        Plain,
        Gzip,
        Zlib
    };

    // Throws LogReader::IOFailure when the file cannot be opened.
    FileSource(const std::string& path, Format format)
        : path_(path)
        , format_(format)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw LogReader::IOFailure::cannotOpen(path, errno);
        if (format_ != Format::Plain)
        {
            try
            {
                input_.reset(new unsigned char[s_readAhead + s_bufferSize]);
                state_.reset(new inflate_state());
            }
            catch (const std::bad_alloc&)
            {
                ::close(fd_);
                throw LogReader::IOFailure("reading failure: cannot start decompressing file \"" + path + "\"");
            }
            startMember();
        }
    }

    ~FileSource() override
    {
        ::close(fd_);
    }

    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    const std::string& path() const noexcept override { return path_; }

    std::size_t read(char* buffer, std::size_t size) override
    {
        if (!failure_.empty())
            throw LogReader::IOFailure(failure_);
        if (format_ == Format::Plain)
            return readRaw(buffer, size);
        const std::size_t produced = inflateInto(buffer, size);
        if (produced == 0 && !failure_.empty())
            throw LogReader::IOFailure(failure_);
        return produced;
    }

private:
    std::size_t readRaw(void* buffer, std::size_t size)
    {
        for (;;)
        {
            const ssize_t count = ::read(fd_, buffer, size);
            if (count >= 0)
                return static_cast<std::size_t>(count);
            if (errno != EINTR)
                throw LogReader::IOFailure(
                    "reading failure: cannot read file \"" + path_ + "\": " + std::strerror(errno));
        }
    }

    // Inflates with ISA-L, which also checks each member's CRC-32 (gzip) or
    // Adler-32 (zlib) against its trailer, with carry-less multiplication:
    // a fraction of the cost of zlib's table-driven CRC.
    //
    // What follows the end of a member (gzip) or a stream (zlib) is read as
    // the next one, as gzip reads concatenated members; zero bytes after the
    // last gzip member end the file, as gzip takes them (padding). Anything
    // else is told with its offset once the text before it went out.
    std::size_t inflateInto(char* buffer, std::size_t size)
    {
        inflate_state& state = *state_;
        state.next_out = reinterpret_cast<std::uint8_t*>(buffer);
        state.avail_out = static_cast<std::uint32_t>(size);
        while (state.avail_out > 0)
        {
            if (state.avail_in == 0 && !inputEnded_)
            {
                const std::size_t count = readRaw(input_.get() + s_readAhead, s_bufferSize);
                inputEnded_ = count == 0;
                bytesRead_ += count;
                state.next_in = input_.get() + s_readAhead;
                state.avail_in = static_cast<std::uint32_t>(count);
            }
            if (streamEnded_)
            {
                if (state.avail_in == 0)
                {
                    if (inputEnded_)
                        break;
                    continue;
                }
                if (format_ == Format::Gzip && (zeroPadding_ || *state.next_in == 0))
                {
                    if (!skipZeros())
                    {
                        damaged("the bytes at offset " + std::to_string(inputOffset()) + " follow zero bytes after "
                            "the end of gzip member " + std::to_string(members_) + ": neither zeros nor another member");
                        break;
                    }
                    continue;
                }
                startMember();
                continue;
            }
            const std::uint32_t inBefore = state.avail_in;
            const std::uint32_t outBefore = state.avail_out;
            const int result = isal_inflate(&state);
            memberOutput_ += outBefore - state.avail_out;
            if (result < 0)
            {
                damagedMember(failureText(result));
                break;
            }
            if (state.block_state == ISAL_BLOCK_FINISH)
            {
                streamEnded_ = true;
                giveBackReadAhead();
            }
            else if (state.avail_in == 0 && inputEnded_)
            {
                damagedMember("the compressed data ends early");
                break;
            }
            else if (state.avail_in == inBefore && state.avail_out == outBefore && state.avail_in > 0)
            {
                // Nothing taken, nothing given: a stream the decoder cannot go on with.
                damagedMember("the compressed data is invalid");
                break;
            }
        }
        return size - state.avail_out;
    }

    // The decoder takes its input ahead into a bit buffer: at the end of a
    // member (of a zlib stream above all, whose trailer it reads so), bytes
    // of what follows may sit there. They go back in front of the input not
    // yet taken, written from the bit buffer (the buffer they came from may
    // have been refilled since), into the room kept before the input.
    void giveBackReadAhead()
    {
        inflate_state& state = *state_;
        const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(state.read_in_length) / 8,
            static_cast<std::uint32_t>(s_readAhead));
        state.next_in -= count;
        state.avail_in += count;
        for (std::uint32_t i = 0; i < count; ++i)
            state.next_in[i] = static_cast<std::uint8_t>(state.read_in >> (8 * i));
        state.read_in = 0;
        state.read_in_length = 0;
    }

    // Passes over the zero bytes at the input not yet taken; false at a
    // byte that is not zero.
    bool skipZeros()
    {
        inflate_state& state = *state_;
        zeroPadding_ = true;
        while (state.avail_in > 0 && *state.next_in == 0)
        {
            ++state.next_in;
            --state.avail_in;
        }
        return state.avail_in == 0;
    }

    // The offset in the file of the input not yet taken.
    std::uint64_t inputOffset() const noexcept { return bytesRead_ - state_->avail_in; }

    // A failure of the member being read: the damage of a member, or, for
    // one that gave nothing after an earlier one ended, bytes after the end
    // that are no member at all.
    void damagedMember(const std::string& detail)
    {
        if (members_ > 1 && memberOutput_ == 0)
        {
            const char* const unit = format_ == Format::Gzip ? "gzip member" : "zlib stream";
            damaged("the bytes at offset " + std::to_string(memberOffset_) + ", after the end of " + unit + " " +
                std::to_string(members_ - 1) + ", are not another " + unit + ": " + detail);
            return;
        }
        damaged(detail);
    }

    // Readies the decoder for a member (gzip) or the stream (zlib) starting
    // at the input not yet taken.
    void startMember()
    {
        inflate_state& state = *state_;
        std::uint8_t* const nextIn = state.next_in;
        const std::uint32_t availableIn = state.avail_in;
        std::uint8_t* const nextOut = state.next_out;
        const std::uint32_t availableOut = state.avail_out;
        isal_inflate_init(&state);
        state.crc_flag = format_ == Format::Gzip ? ISAL_GZIP : ISAL_ZLIB;
        ++members_;
        memberOutput_ = 0;
        memberOffset_ = bytesRead_ - availableIn;
        state.next_in = nextIn;
        state.avail_in = availableIn;
        state.next_out = nextOut;
        state.avail_out = availableOut;
        streamEnded_ = false;
    }

    static const char* failureText(int result) noexcept
    {
        switch (result)
        {
        case ISAL_INCORRECT_CHECKSUM:
            return "incorrect data check";
        case ISAL_INVALID_WRAPPER:
            return "incorrect header check";
        case ISAL_UNSUPPORTED_METHOD:
            return "unknown compression method";
        case ISAL_INVALID_BLOCK:
            return "invalid block type";
        case ISAL_INVALID_SYMBOL:
            return "invalid code";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        default:
            return "the compressed data is invalid";
        }
    }

    void damaged(const std::string& detail)
    {
        failure_ = "reading failure: file \"" + path_ + "\" is damaged or truncated (" + detail + ")";
    }

    std::string path_;
    Format format_;
    int fd_ = -1;
    std::unique_ptr<inflate_state> state_;
    std::unique_ptr<std::uint8_t[]> input_;
    bool inputEnded_ = false;
    bool streamEnded_ = false;
    // Bytes read from the file so far.
    std::uint64_t bytesRead_ = 0;
    // Members (gzip) or streams (zlib) begun, the offset where the last one
    // began and the bytes it gave.
    std::uint64_t members_ = 0;
    std::uint64_t memberOffset_ = 0;
    std::uint64_t memberOutput_ = 0;
    // Zero bytes followed the end of a gzip member.
    bool zeroPadding_ = false;
    std::string failure_;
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
        const std::string& path = files_[next_];
        const std::string extension = System::Path(path).extension();
        FileSource::Format format = FileSource::Format::Plain;
        if (boost::algorithm::iequals(extension, ".gz"))
            format = FileSource::Format::Gzip;
        else if (boost::algorithm::iequals(extension, ".z"))
            format = FileSource::Format::Zlib;
        try
        {
            file_.reset(new FileSource(path, format));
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
    std::unique_ptr<ByteSource> file_;
};

}

LogReader::IOFailure::IOFailure(const std::string& message)
    : DomainException(message)
{
}

LogReader::IOFailure LogReader::IOFailure::cannotOpen(const std::string& path, int errorNumber)
{
    IOFailure failure("can't open file \"" + path + "\": " + std::strerror(errorNumber));
    failure.unopenedPath_ = path;
    failure.openErrorNumber_ = errorNumber;
    return failure;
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
