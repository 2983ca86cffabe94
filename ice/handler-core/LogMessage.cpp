#include "ice/handler-core/LogMessage.h"

namespace Quarn
{
namespace Logging
{
namespace
{

constexpr char s_hexDigits[] = "0123456789ABCDEF";

bool needsEscape(unsigned char c) noexcept
{
    return c < 0x20 || c == 0x7F;
}

}

Util::TextBuilder& operator<<(Util::TextBuilder& builder, const EscapedText& text)
{
    // Runs of plain bytes are appended as they are and each escape as one
    // short piece. Only the first append can meet a line feed at the end of
    // the text (an escaped text never writes one), so the indentation check
    // of the builder is made exactly once, as for any other part.
    const char* data = text.data();
    const std::size_t length = text.length();
    if (length == 0)
    {
        builder << Util::ValuePtr(data, 0);
        return builder;
    }
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (!needsEscape(c))
            continue;
        if (i > runStart)
            builder << Util::ValuePtr(data + runStart, i - runStart);
        const char escape[4] = {'\\', 'x', s_hexDigits[c >> 4], s_hexDigits[c & 0x0F]};
        builder << Util::ValuePtr(escape, sizeof escape);
        runStart = i + 1;
    }
    if (runStart < length)
        builder << Util::ValuePtr(data + runStart, length - runStart);
    return builder;
}

Util::TextBuilder& operator<<(Util::TextBuilder& builder, const SourceInfo& info)
{
    if (info.second == nullptr)
        return builder;
    if (info.first == nullptr)
        return builder << info.second;
    return builder << info.first << '(' << info.code << ") " << info.second;
}

}
}
