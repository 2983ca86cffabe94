// What the tests of the message texts share: rendering one message as
// readable or FIX text after a prefix, timestamps, a message encoder that
// starts with every optional root field null, and a logout with a text.
#pragma once

#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/MessageText.h"
#include "cme/protocol/tests/support/MessageFixtures.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// Text already in the string, which every rendering must keep in front.
const std::string kPrefix = "prefix: ";

// The FIX text with each | standing for the separator byte 1.
inline std::string fix(std::string text)
{
    for (char& c : text)
        if (c == '|')
            c = '\x01';
    return text;
}

inline std::uint64_t at(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
    unsigned second = 0, unsigned nanosecond = 0)
{
    return Timestamp::toTicks(year, static_cast<Month::Enum>(month), day, hour, minute, second, nanosecond);
}

enum class Text
{
    Readable,
    Fix
};

// Renders one SBE message (typed by its template id) after the prefix.
// Throws what the rendering throws.
inline std::string render(const std::vector<char>& bytes, Text text, const std::string& prefix = kPrefix)
{
    const BinaryMessage message(bytes.data(), static_cast<unsigned short>(bytes.size()));
    std::string out = prefix;
    const bool known = processTypified(message,
        [&](const auto& view)
        {
            if (text == Text::Readable)
                toStr(out, view);
            else
                toFix(out, view);
        });
    if (!known)
        throw std::logic_error("unknown template");
    return out;
}

// Writes the null value of every optional root field of Message, so that a
// fixture sets only what it means to show.
struct RootNulls
{
    SbeEncoder& encoder;

    template <typename Encoding> void field(const Tag&, std::size_t offset)
    {
        if constexpr (Encoding::optional_)
            FieldFixture<Encoding>::writeNull(encoder, offset);
    }

    template <typename Entry, typename Header> void group(const Tag&) { }
};

template <typename Message> SbeEncoder& startWithNulls(SbeEncoder& encoder)
{
    encoder.message(Message::templateId_, static_cast<std::uint16_t>(Message::minimumRootSize_));
    RootNulls nulls {encoder};
    Message::layout(nulls);
    return encoder;
}

inline std::vector<char> logout(const std::string& text)
{
    SbeEncoder e;
    e.message(16, 180).setText(8, text, 180);
    return e.messageBytes();
}

}
