// Bytes to and from upper-case hexadecimal pairs ("01-AB-00"), the form of
// hexadecimal packet text in the ICE logs.
//
// Stateless; all operations are reentrant.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn
{
namespace Util
{

class HexEncoding
{
public:
    // Every byte as two upper-case digits, high half first, the pairs joined
    // by '-'; no bytes give an empty string.
    static std::string encode(const char* bytes, std::size_t count);
    static std::string encode(const std::vector<char>& bytes);

    // Decodes pairs of upper-case digits into bytes and returns their number
    // (at most half the text's length). A '-' is skipped where a pair would
    // start. Throws Quarn::Util::Exception for a lone digit at the end
    // ("... truncated string at position <n>"), a character that is not an
    // upper-case digit ("... unexpected character (<c>) at position <n>") and
    // a byte that would not fit in capacity.
    static std::size_t decode(const std::string& text, char* bytes, std::size_t capacity);
};

}
}
