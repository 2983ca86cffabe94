// ILogStream: recorded log text supplied by the client, read in pieces.
#pragma once

#include <cstdint>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class ILogStream
{
public:
    // Places up to `size` bytes of the text in `buffer` and returns how many
    // it placed; 0 means the end of the input. Returning more than `size`
    // is a broken stream: the reader fails with LogReader::IOFailure.
    virtual std::uint64_t read(char* buffer, std::uint64_t size) = 0;
    virtual ~ILogStream() = default;
};

}
}
}
