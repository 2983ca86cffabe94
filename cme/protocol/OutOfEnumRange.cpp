#include "cme/protocol/OutOfEnumRange.h"

#include "cme/protocol/IntegerText.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

void appendConstant(std::string& out, char constant)
{
    out.push_back(constant);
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
    out.append(constant);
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
