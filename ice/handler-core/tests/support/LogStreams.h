// Test inputs for the log reader and player: a client stream over a text
// that hands it out in pieces of chosen sizes, and gzip and zlib images of a
// text made with zlib itself.
#pragma once

#include "ice/handler-core/ILogStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn
{
namespace Testing
{

class StringLogStream : public HandlerCore::Common::ILogStream
{
public:
    // Pieces cycle through pieceSizes (an empty list: as much as asked);
    // with `extra`, every read that finds text claims `extra` bytes more
    // than asked.
    explicit StringLogStream(std::string text, std::vector<std::uint64_t> pieceSizes = {}, std::uint64_t extra = 0)
        : text_(std::move(text))
        , pieceSizes_(std::move(pieceSizes))
        , extra_(extra)
    {
    }

    std::uint64_t read(char* buffer, std::uint64_t size) override
    {
        std::uint64_t count = std::min<std::uint64_t>(size, text_.size() - position_);
        if (!pieceSizes_.empty())
            count = std::min(count, pieceSizes_[reads_ % pieceSizes_.size()]);
        ++reads_;
        std::memcpy(buffer, text_.data() + position_, static_cast<std::size_t>(count));
        position_ += static_cast<std::size_t>(count);
        return count == 0 ? 0 : (extra_ != 0 ? size + extra_ : count);
    }

    std::uint64_t reads() const { return reads_; }

private:
    std::string text_;
    std::vector<std::uint64_t> pieceSizes_;
    std::uint64_t extra_;
    std::size_t position_ = 0;
    std::uint64_t reads_ = 0;
};

// windowBits 15 + 16 gives the gzip wrapper, 15 the zlib one.
inline std::string deflateText(const std::string& text, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

inline std::string gzipOf(const std::string& text)
{
    return deflateText(text, 15 + 16);
}

inline std::string zlibOf(const std::string& text)
{
    return deflateText(text, 15);
}

// Everything zlib can recover from a possibly truncated image.
inline std::string inflatePrefix(const std::string& image, int windowBits)
{
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    std::string out;
    char buffer[4096];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(image.data()));
    stream.avail_in = static_cast<uInt>(image.size());
    for (;;)
    {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        const int result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof(buffer) - stream.avail_out);
        if (result != Z_OK)
            break;
    }
    inflateEnd(&stream);
    return out;
}

}
}
