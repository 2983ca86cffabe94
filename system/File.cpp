#include "system/File.h"

#include "foundation/ByteBuffer.h"
#include "system/FileSystem.h"
#include "system/SystemException.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace Quarn
{
namespace System
{

namespace
{

constexpr std::size_t s_pieceSize = 1024;

// The delimiter as getc reports it: an unsigned char value.
int asByte(int delimiter) noexcept
{
    return static_cast<unsigned char>(delimiter);
}

}

File::File()
    : closed_(true)
    , handle_(nullptr)
{
}

File::File(const std::string& path, const char* mode)
    : closed_(true)
    , handle_(nullptr)
{
    if (mode != nullptr)
        handle_ = std::fopen(path.c_str(), mode);
    else
        errno = EINVAL;
    if (handle_ == nullptr)
    {
        throw SystemException("File(" + path + ", " + (mode != nullptr ? mode : "") + ") failed - cannot open the file",
                              errno);
    }
    closed_ = false;
    path_ = path;
}

File::~File()
{
    if (closed_)
        return;
    closed_ = true;
    std::fflush(handle_);
    std::fclose(handle_);
    handle_ = nullptr;
}

bool File::open(const std::string& path, const char* mode)
{
    return open(path, mode, false);
}

bool File::open(const std::string& path, const char* mode, bool throwOnError)
{
    close();
    std::FILE* handle = nullptr;
    if (mode != nullptr)
        handle = std::fopen(path.c_str(), mode);
    else
        errno = EINVAL;
    if (handle == nullptr)
    {
        if (throwOnError)
            throw SystemException("Cannot open file '" + path + "'", errno);
        return false;
    }
    handle_ = handle;
    closed_ = false;
    path_ = path;
    return true;
}

void File::close()
{
    if (closed_)
        return;
    closed_ = true;
    std::FILE* handle = handle_;
    handle_ = nullptr;

    const bool flushed = std::fflush(handle) == 0;
    const int flushError = errno;
    const bool closedWell = std::fclose(handle) == 0;
    const int closeError = errno;
    if (!flushed)
        throw SystemException("Cannot flush file '" + path_ + "'", flushError);
    if (!closedWell)
        throw SystemException("Cannot close file '" + path_ + "'", closeError);
}

int File::flush()
{
    if (closed_)
        return 0;
    if (std::fflush(handle_) != 0)
        throw SystemException("Cannot flush file '" + path_ + "'", errno);
    return 0;
}

bool File::endOfFile() const
{
    return closed_ || std::feof(handle_) != 0;
}

bool File::failed() const
{
    return !closed_ && std::ferror(handle_) != 0;
}

int File::getc()
{
    return std::fgetc(openStream("getc"));
}

char* File::gets(char* buffer, int size)
{
    std::FILE* handle = openStream("gets");
    if (buffer == nullptr || size <= 0)
        return nullptr;
    return std::fgets(buffer, size, handle);
}

std::size_t File::read(void* buffer, std::size_t n)
{
    std::FILE* handle = openStream("read");
    if (n == 0)
        return 0;
    return std::fread(buffer, 1, n, handle);
}

bool File::readToEnd(std::string* content)
{
    std::FILE* handle = openStream("readToEnd");
    char piece[16384];
    for (;;)
    {
        const std::size_t got = std::fread(piece, 1, sizeof piece, handle);
        content->append(piece, got);
        if (got < sizeof piece)
            return std::ferror(handle) == 0;
    }
}

bool File::getLine(std::string* line, int delimiter)
{
    std::FILE* handle = openStream("getLine");
    const int wanted = asByte(delimiter);
    // The object belongs to one thread, so the stream's lock buys nothing.
    for (;;)
    {
        const int c = getc_unlocked(handle);
        if (c == EOF)
            return false;
        if (c == wanted)
            return true;
        line->push_back(static_cast<char>(c));
    }
}

std::size_t File::getBuffer(char* buffer, std::size_t n, int delimiter)
{
    std::FILE* handle = openStream("getBuffer");
    const int wanted = asByte(delimiter);
    std::size_t stored = 0;
    while (stored < n)
    {
        const int c = getc_unlocked(handle);
        if (c == EOF || c == wanted)
            break;
        buffer[stored++] = static_cast<char>(c);
    }
    return stored;
}

std::size_t File::ignore(std::size_t n, int delimiter)
{
    std::FILE* handle = openStream("ignore");
    const int wanted = asByte(delimiter);
    for (std::size_t discarded = 0; discarded < n; ++discarded)
    {
        const int c = getc_unlocked(handle);
        if (c == EOF || c == wanted)
            return discarded;
    }
    return n;
}

std::size_t File::ignore(std::size_t n)
{
    std::FILE* handle = openStream("ignore");
    char piece[s_pieceSize];
    std::size_t discarded = 0;
    while (discarded < n)
    {
        const std::size_t wanted = std::min(n - discarded, s_pieceSize);
        const std::size_t got = std::fread(piece, 1, wanted, handle);
        if (got == 0)
            break;
        discarded += got;
    }
    return discarded;
}

void File::write(char c)
{
    write(&c, 1);
}

void File::write(const void* data, std::size_t n)
{
    std::FILE* handle = openStream("write");
    if (n == 0)
        return;
    if (std::fwrite(data, 1, n, handle) != n)
        throw SystemException("Cannot write to a file. ", errno);
}

void File::write(const Quarn::Util::ByteBuffer& buffer)
{
    write(buffer.data(), buffer.length());
}

void File::write(const std::string& text)
{
    write(text.data(), text.size());
}

std::int64_t File::tell()
{
    const off_t position = ::ftello(openStream("tell"));
    if (position == -1)
        throw SystemException("Cannot get the current position of a file pointer", errno);
    return position;
}

void File::seek(std::int64_t offset, SeekOrigin origin)
{
    if (::fseeko(openStream("seek"), static_cast<off_t>(offset), origin) != 0)
    {
        throw SystemException("Cannot move the file pointer to a specified location (" + std::to_string(offset) + ", " +
                                  seekOrigin2string(origin) + ")",
                              errno);
    }
}

bool File::exist(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

void File::remove(const std::string& path)
{
    FileSystem::removeEntry(path, FileSystem::RegularFile, true);
}

void File::rename(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw SystemException("Cannot rename file '" + from + "' into '" + to + "'", errno);
}

std::string File::readTextFile(const std::string& path)
{
    File file;
    file.open(path, "r", true);
    std::string content;
    char piece[s_pieceSize];
    for (;;)
    {
        const std::size_t got = std::fread(piece, 1, sizeof piece, file.handle_);
        if (got == 0)
            break;
        content.append(piece, got);
    }
    // A read error also ends the loop: it must not pass for the end of the file.
    if (std::ferror(file.handle_) != 0)
        throw SystemException("Cannot read file '" + path + "'", errno);
    file.close();
    return content;
}

const char* File::seekOrigin2string(SeekOrigin origin) noexcept
{
    switch (origin)
    {
    case BeginningOfFile:
        return "BeginningOfFile";
    case CurrentPosition:
        return "CurrentPosition";
    case EndOfFile:
        return "EndOfFile";
    }
    return "Unknown SeekOrigin";
}

void File::ensureCanonicalName(std::string* name)
{
    for (char& c : *name)
    {
        switch (c)
        {
        case '.':
        case ':':
        case '<':
        case '>':
        case '@':
        case '\0':
            c = '_';
            break;
        default:
            break;
        }
    }
}

void File::setNumberOfStdioFilesToMaximum()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw SystemException("::getrlimit() failed", errno);
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw SystemException("::setrlimit() failed", errno);
}

std::FILE* File::openStream(const char* operation) const
{
    if (closed_)
        throw SystemException(std::string("File::") + operation + "() failed - the file is not open", EBADF);
    return handle_;
}

}
}
