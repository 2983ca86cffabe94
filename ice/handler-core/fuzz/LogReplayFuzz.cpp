// Arbitrary text through the log reader and parser with the feed's packet
// rule and the product-definition session's TCP rule, from a client stream
// handed out in small pieces or from a plain, gzip or zlib file. Only the
// in-house failures may leave the reader (a data field that does not
// decode, a damaged compressed file); every record must be well formed.
//
// The first byte chooses the input: 0 one stream, 1 to 3 a stream in pieces
// of up to that many bytes, 4 a gzip file, 5 a zlib file, 6 a plain file.
#include "foundation/Exception.h"
#include "foundation/UtilException.h"
#include "ice/handler-core/LogReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

using Quarn::HandlerCore::Common::ILogStream;
using Quarn::HandlerCore::Common::LogDataType;
using Quarn::HandlerCore::Common::LogEntry;
using Quarn::HandlerCore::Common::LogReader;

class PieceStream : public ILogStream
{
public:
    PieceStream(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : data_(data)
        , size_(size)
        , piece_(piece)
    {
    }

    std::uint64_t read(char* buffer, std::uint64_t size) override
    {
        std::size_t count = size_ - position_;
        if (count > size)
            count = static_cast<std::size_t>(size);
        if (piece_ != 0 && count > piece_)
            count = piece_;
        std::memcpy(buffer, data_ + position_, count);
        position_ += count;
        return count;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t piece_;
    std::size_t position_ = 0;
};

void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "LogReplayFuzz: %s\n", what);
        std::abort();
    }
}

const std::string& directory()
{
    static std::string path;
    if (path.empty())
    {
        char pattern[] = "/tmp/quarn-log-replay-fuzz-XXXXXX";
        check(::mkdtemp(pattern) != nullptr, "cannot create a directory");
        path = pattern;
        std::atexit([] {
            for (const char* name : {"/in.gz", "/in.z", "/in.log"})
                std::remove((path + name).c_str());
            ::rmdir(path.c_str());
        });
    }
    return path;
}

void readAll(LogReader& reader)
{
    reader.addParser("(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.", 101, 0, 1, 2, LogDataType::Base64);
    reader.addParser(
        "(\\S+)\\s+\\[(.*)\\]\\s+TCP message (header|body) received \\((.*)\\)\\.", 100, 0, 1, 3, LogDataType::Base64);
    LogEntry entry;
    for (int lines = 0; lines < 100000; ++lines)
    {
        try
        {
            if (!reader.read(entry))
                return;
        }
        catch (const Quarn::Util::Exception&)
        {
            // A data field that does not decode: the line is skipped.
            continue;
        }
        check(entry.tag == 100 || entry.tag == 101, "a record with a foreign tag");
        check(entry.time.tv_usec >= 0 && entry.time.tv_usec < 1000000, "microseconds out of range");
        check(entry.tag == 100 || !entry.source.empty(), "a packet record without a source");
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned mode = data[0] % 7;
    ++data;
    --size;
    try
    {
        if (mode <= 3)
        {
            PieceStream stream(data, size, mode);
            LogReader reader(stream);
            readAll(reader);
        }
        else
        {
            const std::string path = directory() + (mode == 4 ? "/in.gz" : mode == 5 ? "/in.z" : "/in.log");
            std::FILE* file = std::fopen(path.c_str(), "wb");
            check(file != nullptr, "cannot write the input file");
            check(std::fwrite(data, 1, size, file) == size, "cannot write the input file");
            std::fclose(file);
            LogReader reader(std::vector<std::string>{path});
            readAll(reader);
        }
    }
    catch (const LogReader::IOFailure&)
    {
        // A damaged or truncated compressed file.
    }
    return 0;
}
