// The one failure of conversions between enumerations and text.
//
// Internal to the library. Instances exist for char (character-coded
// enumerations and feed-type letters), unsigned char (integer-coded
// enumerations), unsigned int (settings and book enumerations) and
// std::string (names being parsed).
#pragma once

#include <string>

namespace Quarn::CME::Telq
{

// Throws std::out_of_range "Cannot convert constant to/from text because it's
// out of a valid range [enumType=<enumType>,constant=<constant>]. ". The
// constant is written as a number for unsigned char and unsigned int, as the
// character itself for char, unchanged for std::string; a char or string byte
// outside printable ASCII is written as \xHH.
template <typename Constant>
[[noreturn]] void throwOutOfEnumRange(const char* enumType, Constant constant);

extern template void throwOutOfEnumRange<char>(const char*, char);
extern template void throwOutOfEnumRange<unsigned char>(const char*, unsigned char);
extern template void throwOutOfEnumRange<unsigned int>(const char*, unsigned int);
extern template void throwOutOfEnumRange<std::string>(const char*, std::string);

}
