// Writing ICE messages and records to a standard output stream.
//
// One operator template serves every type marked by HasStreamOutput: it
// writes the value's toString() text as the insertion of a standard string
// would, so the stream's width and fill apply to the whole text. The text is
// built before anything is written; when toString throws, the exception
// propagates and the stream receives nothing.
//
// Thread safety: the stream belongs to the caller; the value is only read.
#pragma once

#include <ostream>
#include <string>
#include <type_traits>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Specialised to std::true_type for each type that has a stream operator.
template <typename T> struct HasStreamOutput : std::false_type
{
};

template <typename T, typename = std::enable_if_t<HasStreamOutput<T>::value>>
std::ostream& operator<<(std::ostream& out, const T& value)
{
    const std::string text = value.toString();
    return out << text;
}

}
}
}
}
