#include "ice/handler-core/LogFileSource.h"

#include "ice/handler-core/LogReadFailure.h"
#include "system/Path.h"

#include <boost/algorithm/string/predicate.hpp>

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Compressed bytes read from a file at once.
constexpr std::size_t s_bufferSize = 1 << 18;
// Room kept before the compressed input, for the bytes the decoder read
// ahead past the end of a member (at most its 64-bit bit buffer).
constexpr std::size_t s_readAhead = 8;

const char* failureText(int result) noexcept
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

}

LogFileSource::LogFileSource(const std::string& path)
    : path_(path)
    , format_(formatOf(path))
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw LogReadFailure::cannotOpen(path, errno);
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
            throw LogReadFailure("reading failure: cannot start decompressing file \"" + path + "\"");
        }
        startMember();
    }
}

LogFileSource::~LogFileSource()
{
    ::close(fd_);
}

LogFileSource::Format LogFileSource::formatOf(const std::string& path)
{
    const std::string extension = System::Path(path).extension();
    if (boost::algorithm::iequals(extension, ".gz"))
        return Format::Gzip;
    if (boost::algorithm::iequals(extension, ".z"))
        return Format::Zlib;
    return Format::Plain;
}

std::size_t LogFileSource::read(char* buffer, std::size_t size)
{
    if (!failure_.empty())
        throw LogReadFailure(failure_);
    if (format_ == Format::Plain)
        return readRaw(buffer, size);
    const std::size_t produced = inflateInto(buffer, size);
    if (produced == 0 && !failure_.empty())
        throw LogReadFailure(failure_);
    return produced;
}

std::size_t LogFileSource::readRaw(void* buffer, std::size_t size)
{
    for (;;)
    {
        const ssize_t count = ::read(fd_, buffer, size);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw LogReadFailure(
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
std::size_t LogFileSource::inflateInto(char* buffer, std::size_t size)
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
void LogFileSource::giveBackReadAhead()
{
    inflate_state& state = *state_;
    // Never before the room kept ahead of the input.
    const std::uint32_t room = static_cast<std::uint32_t>(state.next_in - input_.get());
    const std::uint32_t count = std::min({static_cast<std::uint32_t>(state.read_in_length) / 8,
        static_cast<std::uint32_t>(s_readAhead), room});
    state.next_in -= count;
    state.avail_in += count;
    for (std::uint32_t i = 0; i < count; ++i)
        state.next_in[i] = static_cast<std::uint8_t>(state.read_in >> (8 * i));
    state.read_in = 0;
    state.read_in_length = 0;
}

// Passes over the zero bytes at the input not yet taken; false at a
// byte that is not zero.
bool LogFileSource::skipZeros()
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
std::uint64_t LogFileSource::inputOffset() const noexcept
{
    return bytesRead_ - state_->avail_in;
}

// A failure of the member being read: the damage of a member, or, for
// one that gave nothing after an earlier one ended, bytes after the end
// that are no member at all.
void LogFileSource::damagedMember(const std::string& detail)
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
void LogFileSource::startMember()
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


void LogFileSource::damaged(const std::string& detail)
{
    failure_ = "reading failure: file \"" + path_ + "\" is damaged or truncated (" + detail + ")";
}

}
}
}
