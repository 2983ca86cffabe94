#include "ice/feeds/DumpMemory.h"

#include <ios>
#include <locale>
#include <ostream>
#include <string>

namespace Quarn
{
namespace debug
{

namespace
{

constexpr std::size_t s_bytesPerLine = 16;
constexpr std::size_t s_bytesPerGroup = 4;
constexpr char s_hexDigits[] = "0123456789ABCDEF";

// Puts the stream back as it was found. The restore never throws: an
// exception mask that the final state would trip is still restored, but the
// stream exception that would follow is swallowed, since either the dump is
// already leaving by an exception or the caller had that state before.
class StreamStateSaver
{
public:
    explicit StreamStateSaver(std::ostream& out)
        : out_(out)
        , flags_(out.flags())
        , precision_(out.precision())
        , width_(out.width())
        , state_(out.rdstate())
        , exceptions_(out.exceptions())
        , tie_(out.tie())
        , buffer_(out.rdbuf())
        , fill_(out.fill())
        , locale_(out.getloc())
    {
    }

    StreamStateSaver(const StreamStateSaver&) = delete;
    StreamStateSaver& operator=(const StreamStateSaver&) = delete;

    ~StreamStateSaver()
    {
        try
        {
            // A write failure of the dump is not hidden from the caller.
            const std::ios_base::iostate raised = out_.rdstate();
            // With no exception mask none of the calls below can throw.
            out_.exceptions(std::ios_base::goodbit);
            if (out_.rdbuf() != buffer_)
                out_.rdbuf(buffer_);
            out_.imbue(locale_);
            out_.tie(tie_);
            out_.fill(fill_);
            out_.flags(flags_);
            out_.precision(precision_);
            out_.width(width_);
            out_.clear(state_ | raised);
            out_.exceptions(exceptions_);
        }
        catch (...)
        {
        }
    }

    const std::locale& locale() const noexcept { return locale_; }

private:
    std::ostream& out_;
    std::ios_base::fmtflags flags_;
    std::streamsize precision_;
    std::streamsize width_;
    std::ios_base::iostate state_;
    std::ios_base::iostate exceptions_;
    std::ostream* tie_;
    std::streambuf* buffer_;
    char fill_;
    std::locale locale_;
};

// Writes one line of `count` bytes (1 to 16) from `bytes`; `endsBlock` tells
// whether its last byte is the block's last.
void writeLine(
    std::ostream& out, const unsigned char* bytes, std::size_t count, bool endsBlock, const std::ctype<char>& classes)
{
    out << static_cast<const void*>(bytes) << ": ";
    std::string text;
    text.reserve(3 * s_bytesPerLine + s_bytesPerLine / s_bytesPerGroup + 2 + s_bytesPerLine);
    for (std::size_t i = 0; i < count; ++i)
    {
        text += s_hexDigits[bytes[i] >> 4];
        text += s_hexDigits[bytes[i] & 0x0F];
        text += ' ';
        const bool lastOfBlock = endsBlock && i + 1 == count;
        if ((i + 1) % s_bytesPerGroup == 0 && i + 1 < s_bytesPerLine && !lastOfBlock)
            text += ' ';
    }
    const std::size_t missing = s_bytesPerLine - count;
    text.append(3 * missing + missing / s_bytesPerGroup, ' ');
    text += "| ";
    for (std::size_t i = 0; i < count; ++i)
    {
        const char c = static_cast<char>(bytes[i]);
        text += classes.is(std::ctype_base::print, c) ? c : '.';
    }
    out << text;
}

}

std::ostream& operator<<(std::ostream& out, const dump_memory& block)
{
    StreamStateSaver saver(out);
    if (block.address == nullptr || block.length == 0)
        return out;

    const std::ctype<char>& classes = std::use_facet<std::ctype<char>>(saver.locale());
    out.imbue(std::locale::classic());
    out.flags(std::ios_base::skipws | std::ios_base::dec);
    out.width(0);

    const unsigned char* bytes = static_cast<const unsigned char*>(block.address);
    std::size_t left = block.length;
    while (left > 0)
    {
        const std::size_t count = left < s_bytesPerLine ? left : s_bytesPerLine;
        left -= count;
        writeLine(out, bytes, count, left == 0, classes);
        bytes += count;
        if (left > 0)
            out << '\n';
    }
    return out;
}

}
}
