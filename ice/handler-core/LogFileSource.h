// LogFileSource: the bytes of one log file, inflated on the reading thread
// when its name says it is compressed (".gz" gzip, ".z" zlib, in any letter
// case; anything else is read as it is).
//
// A compressed file is inflated with Intel's ISA-L, which checks each
// member's CRC-32 (gzip) or Adler-32 (zlib) against its trailer. Members
// (gzip) or streams (zlib) are read one after the other as one text, and
// zero bytes after the last gzip member as its end, as gzip does; other
// bytes after a member or stream fail the read as a damaged file does, with
// their offset. Whatever the file yields before a failure is handed out
// first; the failure follows.
//
// Not thread-safe; the log reader (LogReader.cpp) owns one per file it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct inflate_state;

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogFileSource
{
public:
    enum class Format
    {
        Plain,
        Gzip,
        Zlib
    };

    // Opens the file, in the format its name says. Throws
    // LogReadFailure when the file cannot be opened or its
    // decompression cannot start.
    explicit LogFileSource(const std::string& path);
    ~LogFileSource();

    LogFileSource(const LogFileSource&) = delete;
    LogFileSource& operator=(const LogFileSource&) = delete;

    // The format of a file of that name.
    static Format formatOf(const std::string& path);

    const std::string& path() const noexcept { return path_; }

    // Up to size bytes of the file's content (inflated); 0 at its end.
    // Throws LogReadFailure once everything before a failure was
    // returned.
    std::size_t read(char* buffer, std::size_t size);

private:
    std::size_t readRaw(void* buffer, std::size_t size);
    std::size_t inflateInto(char* buffer, std::size_t size);
    void giveBackReadAhead();
    bool skipZeros();
    std::uint64_t inputOffset() const noexcept;
    void damagedMember(const std::string& detail);
    void startMember();
    void damaged(const std::string& detail);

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

}
}
}
