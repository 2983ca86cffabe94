#include "cme/protocol/OutOfEnumRange.h"

#include "cme/protocol/IntegerText.h"
#include "cme/protocol/TextValues.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

// A character or text constant comes from the wire or from a file and the
// text ends up in a log line: bytes outside printable ASCII are written as
// \xHH, as in the message texts, so no constant can break the line or cut
// what() short at a NUL.
void appendConstant(std::string& out, char constant)
{
    TextValues::appendValue(out, constant);
}

void appendConstant(std::string& out, unsigned char constant)
{
    toStr(out, constant);
}

void appendConstant(std::string& out, unsigned int constant)
{
    toStr(out, constant);
}

void appendConstant(std::string& out, const std::string& constant)
{
    TextValues::appendValue(out, StrRef(constant));
}

}

template <typename Constant>
void throwOutOfEnumRange(const char* enumType, Constant constant)
{
    std::string text("Cannot convert constant to/from text because it's out of a valid range [enumType=");
    text.append(enumType);
    text.append(",constant=");
    appendConstant(text, constant);
    text.append("]. ");
    throw std::out_of_range(text);
}

template void throwOutOfEnumRange<char>(const char*, char);
template void throwOutOfEnumRange<unsigned char>(const char*, unsigned char);
template void throwOutOfEnumRange<unsigned int>(const char*, unsigned int);
template void throwOutOfEnumRange<std::string>(const char*, std::string);

}
