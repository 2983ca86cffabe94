// A thin file object over a stdio stream, and static file operations.
//
// The product-definition caches, the log files and the instrument caches are
// read and written through File. Every write error is reported: a short
// write throws at once, and an error that only shows when the buffered bytes
// reach the system throws from flush() or close(). Only the destructor, which
// cannot report, drops such an error.
//
// A File object belongs to one thread at a time; the static operations may
// be called from any thread. Failures of the system calls throw
// SystemException with errno as the failing call left it; using a closed
// File for anything but open, close, flush and endOfFile throws
// SystemException with EBADF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Quarn
{
namespace Util
{
class ByteBuffer;
}

namespace System
{

class File
{
public:
    // Passed unchanged to fseeko as its origin.
    enum SeekOrigin : std::int32_t
    {
        BeginningOfFile = 0,
        CurrentPosition = 1,
        EndOfFile = 2
    };

    // A closed file with no path, to be opened with open().
    File();
    // Opens path with an fopen mode ("rb", "wb", "a+b", ...). Throws
    // "File(" + path + ", " + mode + ") failed - cannot open the file".
    File(const std::string& path, const char* mode);
    // Flushes and closes an open stream; errors are ignored here, so call
    // close() first where a lost write matters.
    virtual ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes any open stream (as close() does, so a pending write error
    // throws), then opens path. False when it cannot be opened: the object
    // is then closed and keeps its previous path.
    bool open(const std::string& path, const char* mode);
    // The same; with throwOnError a failure throws "Cannot open file '" +
    // path + "'" instead of returning false.
    bool open(const std::string& path, const char* mode, bool throwOnError);

    // Flushes and closes an open stream; nothing when closed. The object is
    // closed afterwards in every case; a failed flush throws "Cannot flush
    // file '" + path + "'", a failed close "Cannot close file '" + path + "'".
    void close();

    // Hands the buffered bytes to the system; returns 0 (nothing to do when
    // closed). A failure throws "Cannot flush file '" + path + "'".
    int flush();

    // True when a read has met the end of the file, and when closed.
    bool endOfFile() const;
    // True when a read or write of the open stream has failed (ferror); false
    // when closed. Reads that stop early return what they got either way, so
    // this tells a failure from the end of the file.
    bool failed() const;

    // The next byte as an unsigned char value, or EOF (-1).
    int getc();
    // fgets: up to size - 1 characters through the next line feed, then a
    // terminator; null at the end of the file or on an error.
    char* gets(char* buffer, int size);
    // Reads up to n bytes; returns the count read.
    std::size_t read(void* buffer, std::size_t n);
    // Appends the rest of the file to *content. True when the end of the
    // file was reached; false when a read failed (errno as that read left
    // it), what was read before staying appended. A directory opens like a
    // file and fails here.
    bool readToEnd(std::string* content);

    // Appends characters to *line (not emptied first) up to the delimiter,
    // which is consumed and not stored. True when the delimiter was found;
    // false when the end of the file came first, what was read staying
    // appended.
    bool getLine(std::string* line, int delimiter);
    // Stores up to n characters, stopping before the delimiter (consumed, not
    // stored) or at the end of the file; returns the count stored. Writes no
    // terminator.
    std::size_t getBuffer(char* buffer, std::size_t n, int delimiter);
    // Discards up to n characters, stopping after the delimiter (consumed) or
    // at the end of the file; returns the count discarded before it, or n
    // when neither came.
    std::size_t ignore(std::size_t n, int delimiter);
    // Discards n bytes, fewer when the file ends first; returns the count.
    std::size_t ignore(std::size_t n);

    // Write all bytes or throw "Cannot write to a file. " with the error of
    // the failed write. Nothing is written for no bytes.
    void write(char c);
    void write(const void* data, std::size_t n);
    // Its bytes in use.
    void write(const Quarn::Util::ByteBuffer& buffer);
    void write(const std::string& text);

    // The position in bytes. Throws "Cannot get the current position of a
    // file pointer".
    std::int64_t tell();
    // Moves to offset bytes from the origin. Throws "Cannot move the file
    // pointer to a specified location (" + offset + ", " + origin name + ")".
    void seek(std::int64_t offset, SeekOrigin origin);

    bool isClosed() const noexcept { return closed_; }
    // The path of the last successful open; empty before the first.
    const std::string& path() const noexcept { return path_; }

    // True when the path names an existing entry (access with F_OK).
    static bool exist(const std::string& path);
    // FileSystem::removeEntry(path, FileSystem::RegularFile, true).
    static void remove(const std::string& path);
    // Throws "Cannot rename file '" + from + "' into '" + to + "'".
    static void rename(const std::string& from, const std::string& to);
    // The whole content of a file opened with mode "r". Throws "Cannot open
    // file '" + path + "'" or, when reading fails, "Cannot read file '" +
    // path + "'".
    static std::string readTextFile(const std::string& path);
    // "BeginningOfFile", "CurrentPosition", "EndOfFile", and "Unknown
    // SeekOrigin" for any other value.
    static const char* seekOrigin2string(SeekOrigin origin) noexcept;
    // Replaces in place every '.', ':', '<', '>', '@' and NUL by '_', so that
    // a time stamp can go into a file name.
    static void ensureCanonicalName(std::string* name);
    // Raises the soft limit of open files to the hard limit. Throws
    // "::getrlimit() failed" or "::setrlimit() failed".
    static void setNumberOfStdioFilesToMaximum();

private:
    // The open stream, or throws EBADF naming the operation.
    std::FILE* openStream(const char* operation) const;

    bool closed_;
    std::FILE* handle_;
    std::string path_;
};

}
}
