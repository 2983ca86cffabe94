// A client replay stream over a text held in memory: each read hands out as
// much of what is left as the buffer takes.
#pragma once

#include "ice/settings/LogReplayInputStream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{

class StringInputStream : public LogReplayInputStream
{
public:
    explicit StringInputStream(std::string text)
        : text_(std::move(text))
    {
    }
    std::size_t read(char* buffer, std::size_t length) override
    {
        const std::size_t count = std::min(length, text_.size() - offset_);
        std::memcpy(buffer, text_.data() + offset_, count);
        offset_ += count;
        return count;
    }

private:
    std::string text_;
    std::size_t offset_ = 0;
};

}
}
}
}
}
