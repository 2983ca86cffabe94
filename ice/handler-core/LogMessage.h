// The message a call site hands to a logger: a head (level and source) and a
// chain of parts, each a reference to a value that is streamed into the line
// only once the logger has decided to write the record.
//
//   logger.log(facility.msg(LogLevels::Info) << "Joined " << group << " on port " << port);
//
// Parts may be NUL-terminated texts (a null pointer writes nothing), character
// arrays (up to the first NUL or the array's end), std::string, integers of
// every width, and anything else Quarn::Util::TextBuilder can stream. A chain
// only refers to its parts: build and consume it within one expression.
//
// EscapedText is the part for text that came from outside (the network, a
// server, a file): it cannot break a line or forge one. SourceInfo is a small
// rendering of a pair of names.
//
// Values; no shared state.
#pragma once

#include "foundation/TextBuilder.h"
#include "foundation/ValuePtr.h"
#include "ice/handler-core/LogLevel.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace Quarn
{
namespace Logging
{

// Streams one part into a builder. Character arrays stop at their first NUL,
// so a fixed field that fills its array is not read beyond it.
template <typename Builder, typename T> inline void streamLogPart(Builder& builder, const T& value)
{
    builder << value;
}

template <typename Builder, std::size_t N> inline void streamLogPart(Builder& builder, const char (&text)[N])
{
    builder << Util::ValuePtr(text, ::strnlen(text, N));
}

// The head of a record: its level and its source (a NUL-terminated text that
// outlives the call, or null for a record without source).
struct LogMsg
{
    LogMsg(LogLevel msgLevel, const char* msgSource) noexcept
        : level(msgLevel)
        , source(msgSource)
    {
    }

    const LogMsg& head() const noexcept { return *this; }

    template <typename Builder> void streamParts(Builder&) const { }

    LogLevel level;
    const char* source;
};

// A head or a shorter chain, plus one more part.
template <typename Prev, typename T> struct LogMsgChain
{
    LogMsgChain(const Prev& previous, const T& part) noexcept
        : prev(previous)
        , value(part)
    {
    }

    const LogMsg& head() const noexcept { return prev.head(); }

    // Streams every part, first to last.
    template <typename Builder> void streamParts(Builder& builder) const
    {
        prev.streamParts(builder);
        streamLogPart(builder, value);
    }

    Prev prev;
    const T& value;
};

template <typename T> inline LogMsgChain<LogMsg, T> operator<<(const LogMsg& head, const T& part) noexcept
{
    return LogMsgChain<LogMsg, T>(head, part);
}

template <typename Prev, typename T, typename U>
inline LogMsgChain<LogMsgChain<Prev, T>, U> operator<<(const LogMsgChain<Prev, T>& chain, const U& part) noexcept
{
    return LogMsgChain<LogMsgChain<Prev, T>, U>(chain, part);
}

// Text from outside written safely: every byte below 0x20 and the byte 0x7F
// become the four characters \xHH (two upper-case hex digits); every other
// byte, the backslash included, is written as it is. The line break of such a
// text can therefore never end a log line or start one that replay would
// take for a record. The characters are referred to, not copied.
class EscapedText
{
public:
    explicit EscapedText(const std::string& text) noexcept
        : data_(text.data())
        , length_(text.size())
    {
    }

    // A null pointer is an empty text.
    explicit EscapedText(const char* text) noexcept
        : data_(text)
        , length_(text == nullptr ? 0 : std::strlen(text))
    {
    }

    EscapedText(const char* data, std::size_t length) noexcept
        : data_(data)
        , length_(data == nullptr ? 0 : length)
    {
    }

    const char* data() const noexcept { return data_; }
    std::size_t length() const noexcept { return length_; }

private:
    const char* data_;
    std::size_t length_;
};

// Appends the escaped text (see EscapedText); the builder's indentation is
// applied once, before the first character, as for any other part.
Util::TextBuilder& operator<<(Util::TextBuilder& builder, const EscapedText& text);

// Two names and a one-character code: writes nothing when `second` is null,
// only `second` when `first` is null, and otherwise first + "(" + code + ") " +
// second.
struct SourceInfo
{
    SourceInfo(const char* firstName, const char* secondName, char sourceCode) noexcept
        : first(firstName)
        , second(secondName)
        , code(sourceCode)
    {
    }

    const char* first;
    const char* second;
    char code;
};

Util::TextBuilder& operator<<(Util::TextBuilder& builder, const SourceInfo& info);

}
}
