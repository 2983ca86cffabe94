#include "handler-core/LogReader.h"

#include "handler-core/LogParser.h"
#include "handler-core/LogTimeText.h"
#include "system/Path.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/signals2/signal.hpp>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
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

protected:
    std::uint64_t lineNumber_ = 0;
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
        const std::uint64_t count = stream_.read(buffer, size);
        if (count > size)
            throw LogReader::IOFailure("reading failure: the log stream returned " + std::to_string(count) +
                " bytes where at most " + std::to_string(size) + " were asked");
        return static_cast<std::size_t>(count);
    }

    std::string input() const override { return "the input stream"; }

private:
    ILogStream& stream_;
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
            input_.reset(new unsigned char[s_bufferSize]);
            // 15 window bits; 16 more select the gzip wrapper.
            if (inflateInit2(&stream_, format_ == Format::Gzip ? 15 + 16 : 15) != Z_OK)
            {
                ::close(fd_);
                throw LogReader::IOFailure("reading failure: cannot start decompressing file \"" + path + "\"");
            }
        }
    }

    ~FileSource() override
    {
        if (format_ != Format::Plain)
            inflateEnd(&stream_);
        ::close(fd_);
    }

    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    const std::string& path() const noexcept override { return path_; }

    bool compressed() const noexcept { return format_ != Format::Plain; }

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

    std::size_t inflateInto(char* buffer, std::size_t size)
    {
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = static_cast<uInt>(size);
        while (stream_.avail_out > 0)
        {
            if (stream_.avail_in == 0 && !inputEnded_)
            {
                const std::size_t count = readRaw(input_.get(), s_bufferSize);
                inputEnded_ = count == 0;
                stream_.next_in = input_.get();
                stream_.avail_in = static_cast<uInt>(count);
            }
            if (streamEnded_)
            {
                // Concatenated gzip members form one text.
                if (format_ == Format::Gzip && stream_.avail_in > 0)
                {
                    inflateReset(&stream_);
                    streamEnded_ = false;
                    continue;
                }
                if (format_ == Format::Gzip && !inputEnded_)
                    continue;
                break;
            }
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
            {
                streamEnded_ = true;
            }
            else if (result == Z_BUF_ERROR && inputEnded_ && stream_.avail_in == 0)
            {
                damaged("the compressed data ends early");
                break;
            }
            else if (result != Z_OK && result != Z_BUF_ERROR)
            {
                damaged(stream_.msg != nullptr ? stream_.msg : "the compressed data is invalid");
                break;
            }
        }
        return size - stream_.avail_out;
    }

    void damaged(const std::string& detail)
    {
        failure_ = "reading failure: file \"" + path_ + "\" is damaged or truncated (" + detail + ")";
    }

    std::string path_;
    Format format_;
    int fd_ = -1;
    z_stream stream_{};
    std::unique_ptr<unsigned char[]> input_;
    bool inputEnded_ = false;
    bool streamEnded_ = false;
    std::string failure_;
};

// Inflating costs about as much as parsing the text it yields, so a
// compressed file is inflated on a helper thread a few blocks ahead of the
// reader. The blocks go round between a free list and a full queue; a
// failure of the file is handed over after the blocks read before it.
class ReadAheadSource : public ByteSource
{
public:
    explicit ReadAheadSource(std::unique_ptr<FileSource> file)
        : file_(std::move(file))
    {
        for (Block& block : blocks_)
        {
            block.data.reset(new char[s_bufferSize]);
            free_.push_back(&block);
        }
        thread_ = std::thread([this] { run(); });
    }

    ~ReadAheadSource() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    const std::string& path() const noexcept override { return file_->path(); }

    std::size_t read(char* buffer, std::size_t size) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !full_.empty() || finished_; });
        if (full_.empty())
        {
            if (failure_)
                std::rethrow_exception(failure_);
            return 0;
        }
        Block& block = *full_.front();
        const std::size_t count = std::min(size, block.size - block.offset);
        std::memcpy(buffer, block.data.get() + block.offset, count);
        block.offset += count;
        if (block.offset == block.size)
        {
            full_.pop_front();
            free_.push_back(&block);
            changed_.notify_all();
        }
        return count;
    }

private:
    struct Block
    {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t offset = 0;
    };

    void run()
    {
        ::pthread_setname_np(::pthread_self(), "LogReadAhead");
        for (;;)
        {
            Block* block = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !free_.empty() || stopping_; });
                if (stopping_)
                    return;
                block = free_.front();
                free_.pop_front();
            }
            std::exception_ptr failure;
            std::size_t size = 0;
            try
            {
                size = file_->read(block->data.get(), s_bufferSize);
            }
            catch (...)
            {
                failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                block->size = size;
                block->offset = 0;
                if (size > 0)
                    full_.push_back(block);
                else
                    free_.push_back(block);
                // A failure comes only once nothing more is produced.
                if (size == 0)
                {
                    finished_ = true;
                    failure_ = failure;
                }
            }
            changed_.notify_all();
            if (size == 0)
                return;
        }
    }

    static constexpr std::size_t s_blocks = 4;

    // Used by the helper thread only, once it runs.
    const std::unique_ptr<FileSource> file_;
    Block blocks_[s_blocks];

    // Guards the lists, the flags and the failure; changed_ signals every
    // change of them to both sides.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block*> free_;
    std::deque<Block*> full_;
    bool finished_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;

    std::thread thread_;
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
            std::unique_ptr<FileSource> file(new FileSource(path, format));
            if (file->compressed())
                file_.reset(new ReadAheadSource(std::move(file)));
            else
                file_ = std::move(file);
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
        if (impl_->parser.parse(data, size, entry))
            return true;
        if (impl_->defaultHandlerConnected)
        {
            // The handlers take a string: the line is copied for them only.
            std::string& line = impl_->line;
            line.assign(data, size);
            if (impl_->defaultHandler(line, entry))
                return true;
        }
        impl_->linesPassedOver.store(impl_->linesPassedOver.load(std::memory_order_relaxed) + 1,
            std::memory_order_relaxed);
        if (looksLikeLogLine(data, size))
            impl_->logLinesPassedOver.store(impl_->logLinesPassedOver.load(std::memory_order_relaxed) + 1,
                std::memory_order_relaxed);
    }
}

}
}
}
