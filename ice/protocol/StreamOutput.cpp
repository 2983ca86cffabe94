/*
 * Builds the full text in a local string before the stream is touched, so an exception from
 * toString leaves the stream unwritten.
 */
#include "ice/protocol/StreamOutput.h"

#include <ostream>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

std::ostream& operator<<(std::ostream& out, const Error& value)
{
    std::string text;
    value.toString(text);
    return out << text;
}

std::ostream& operator<<(std::ostream& out, const Warning& value)
{
    std::string text;
    value.toString(text);
    return out << text;
}

}
}
}
}
