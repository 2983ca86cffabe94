#include "handler-core/LogReader.h"

#include "handler-core/LogParser.h"
#include "system/Path.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/signals2/signal.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

constexpr std::size_t s_bufferSize = 65536;
constexpr std::size_t s_decompressorBufferSize = 4096;

// A source of lines. The base is the empty source.
class LineReader
{
public:
    virtual ~LineReader() = default;

    // Fills line with the next line; false at the end of the input, with
    // line holding the text after the last newline (possibly empty).
    virtual bool read(std::string& line)
    {
        (void)line;
        return false;
    }
};

// Splits the bytes of a source into lines through one buffer.
class SplittingLineReader : public LineReader
{
public:
    SplittingLineReader()
        : buffer_(new char[s_bufferSize])
    {
    }

    bool read(std::string& line) override
    {
        line.clear();
        for (;;)
        {
            if (position_ == end_)
            {
                position_ = 0;
                end_ = fill(buffer_.get(), s_bufferSize);
                if (end_ == 0)
                    return endOfSource();
            }
            const char* begin = buffer_.get() + position_;
            const std::size_t available = end_ - position_;
            const void* newline = std::memchr(begin, '\n', available);
            const std::size_t length =
                newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin) : available;
            appendWithoutReturns(line, begin, length);
            position_ += newline != nullptr ? length + 1 : length;
            if (line.size() > LogReader::maxLineSize_)
                throw LogReader::IOFailure("reading failure: a line is longer than " +
                    std::to_string(LogReader::maxLineSize_) + " bytes" + where());
            if (newline != nullptr)
                return true;
        }
    }

protected:
    // Up to size bytes of the source; 0 at its end.
    virtual std::size_t fill(char* buffer, std::size_t size) = 0;
    // Called when fill() gave nothing: true when more lines follow.
    virtual bool endOfSource() { return false; }
    // Names the source in error texts (" in file ..."), or nothing.
    virtual std::string where() const { return std::string(); }

    // Starts the next source on a fresh line.
    void discardBuffer() noexcept { position_ = end_ = 0; }

private:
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

    std::unique_ptr<char[]> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
};

// Lines from a client stream, which is not owned.
class BufferedLineReader : public SplittingLineReader
{
public:
    explicit BufferedLineReader(ILogStream& stream)
        : stream_(stream)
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

private:
    ILogStream& stream_;
};

// Lines from a list of files, opened one at a time, each decompressed on
// the fly by its extension.
class MultiFileLineReader : public SplittingLineReader, public ILogStream
{
public:
    explicit MultiFileLineReader(const std::vector<std::string>& files)
        : files_(files)
    {
        if (files_.empty())
            throw DomainException("error: empty logs list");
        openNextFile();
    }

    ~MultiFileLineReader() override { closeFile(); }

    // The decompressed bytes of the current file. Everything the chain
    // produced before a failure is returned first; the failure is thrown by
    // the next call.
    std::uint64_t read(char* buffer, std::uint64_t size) override
    {
        if (!failure_.empty())
            throw LogReader::IOFailure(failure_);
        if (!file_)
            return 0;
        std::streambuf* source = chain_.rdbuf();
        std::uint64_t total = 0;
        while (total < size)
        {
            try
            {
                if (std::char_traits<char>::eq_int_type(source->sgetc(), std::char_traits<char>::eof()))
                    break;
            }
            catch (const std::exception& e)
            {
                failure_ = "reading failure: " + std::string(e.what()) + " (file \"" + currentPath_ +
                    "\" is damaged, truncated or unreadable)";
                break;
            }
            // Only what the chain already holds: a failure further on can
            // then never swallow bytes produced before it.
            const std::streamsize held = std::max<std::streamsize>(source->in_avail(), 1);
            const std::streamsize wanted = std::min<std::streamsize>(held, static_cast<std::streamsize>(size - total));
            total += static_cast<std::uint64_t>(source->sgetn(buffer + total, wanted));
        }
        if (total == 0 && !failure_.empty())
            throw LogReader::IOFailure(failure_);
        return total;
    }

protected:
    std::size_t fill(char* buffer, std::size_t size) override { return static_cast<std::size_t>(read(buffer, size)); }

    bool endOfSource() override
    {
        discardBuffer();
        return openNextFile();
    }

    std::string where() const override { return " in file \"" + currentPath_ + "\""; }

private:
    void closeFile()
    {
        chain_.reset();
        file_.reset();
    }

    bool openNextFile()
    {
        closeFile();
        if (next_ >= files_.size())
            return false;
        const std::string& path = files_[next_];
        std::unique_ptr<std::ifstream> file(new std::ifstream);
        errno = 0;
        file->open(path.c_str(), std::ios::in | std::ios::binary);
        if (!file->is_open())
        {
            const int error = errno;
            IOFailure failure(path, error);
            failure.frames.push_back(ExceptionInfo("openNextFile", Quarn::detail::baseName(__FILE__), __LINE__));
            throw failure;
        }
        const std::string extension = System::Path(path).extension();
        if (boost::algorithm::iequals(extension, ".gz"))
        {
            chain_.push(boost::iostreams::gzip_decompressor(15, s_decompressorBufferSize));
        }
        else if (boost::algorithm::iequals(extension, ".z"))
        {
            boost::iostreams::zlib_params params(boost::iostreams::zlib::default_compression,
                boost::iostreams::zlib::deflated, 15, 8, boost::iostreams::zlib::default_strategy, false, false);
            chain_.push(boost::iostreams::zlib_decompressor(params, s_decompressorBufferSize));
        }
        chain_.push(*file, s_bufferSize);
        file_ = std::move(file);
        currentPath_ = path;
        ++next_;
        return true;
    }

    struct IOFailure : LogReader::IOFailure
    {
        IOFailure(const std::string& path, int error)
            : LogReader::IOFailure("can't open file \"" + path + "\": " +
                  (error != 0 ? std::string(std::strerror(error)) : std::string("cannot be opened")))
        {
        }
    };

    std::vector<std::string> files_;
    std::size_t next_ = 0;
    std::unique_ptr<std::ifstream> file_;
    boost::iostreams::filtering_istream chain_;
    std::string currentPath_;
    std::string failure_;
};

}

LogReader::IOFailure::IOFailure(const std::string& message)
    : DomainException(message)
{
}

struct LogReader::Impl
{
    LogParser parser;
    std::unique_ptr<LineReader> lineReader{new LineReader};
    boost::signals2::signal<bool(const std::string&, LogEntry&), details::BooleanOrCombiner> defaultHandler;
    std::string line;
};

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
    return impl_->defaultHandler.connect(handler);
}

bool LogReader::read(LogEntry& entry)
{
    std::string& line = impl_->line;
    for (;;)
    {
        bool more = false;
        do
            more = impl_->lineReader->read(line);
        while (more && line.empty());
        if (line.empty())
            return false;
        if (impl_->parser.parse(line, entry))
            return true;
        if (impl_->defaultHandler(line, entry))
            return true;
    }
}

}
}
}
