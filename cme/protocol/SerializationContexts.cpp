#include "cme/protocol/SerializationContexts.h"

#include "cme/protocol/MessageText.h"

#include <charconv>
#include <cstddef>
#include <cstring>

namespace Quarn::CME::Telq
{

namespace
{

constexpr char s_hexDigits[] = "0123456789ABCDEF";

bool isPrintable(unsigned char byte) noexcept
{
    return byte >= 0x20 && byte < 0x7F;
}

// Digits formed in a buffer and appended at once: a character at a time
// costs the string's capacity check per digit, and these are most of a text.
template <typename Integer> void appendInteger(std::string& out, Integer value)
{
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

void appendEscaped(std::string& out, unsigned char byte)
{
    const char escape[] = {'\\', 'x', s_hexDigits[byte >> 4], s_hexDigits[byte & 0xF]};
    out.append(escape, sizeof escape);
}

}

namespace TextValues
{

void appendValue(std::string& out, signed char value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, unsigned char value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, short value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, unsigned short value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, int value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, unsigned int value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, long value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, unsigned long value)
{
    appendInteger(out, value);
}

void appendValue(std::string& out, char value)
{
    const auto byte = static_cast<unsigned char>(value);
    if (isPrintable(byte))
        out.push_back(value);
    else
        appendEscaped(out, byte);
}

void appendValue(std::string& out, const Decimal& value)
{
    decimalToStr(out, value.mantissa, value.exponent);
}

void appendValue(std::string& out, const Timestamp& value)
{
    toStrAsYYYYMMDDHHMMSSnsec(out, value);
}

void appendValue(std::string& out, const StrRef& value)
{
    // Wire text is nearly always printable: copy runs of printable bytes whole.
    const char* run = value.begin();
    for (const char* p = value.begin(); p != value.end(); ++p)
    {
        const auto byte = static_cast<unsigned char>(*p);
        if (isPrintable(byte))
            continue;
        out.append(run, static_cast<std::size_t>(p - run));
        appendEscaped(out, byte);
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(value.end() - run));
}

}

namespace ReadableValues
{

void appendTag(std::string& out, char lead, const Tag& tag, const char* trail)
{
    // Composed in a buffer and appended at once: the field heads are about
    // half of a readable text.
    char text[64];
    const std::size_t nameLength = tag.name == nullptr ? 0 : std::strlen(tag.name);
    const std::size_t trailLength = std::strlen(trail);
    // lead, name, "(", at most 10 digits, ")", trail
    if (1 + nameLength + 12 + trailLength > sizeof text)
    {
        if (lead != '\0')
            out.push_back(lead);
        out.append(tag.name, nameLength);
        if (tag.number != 0)
        {
            out.push_back('(');
            TextValues::appendValue(out, tag.number);
            out.push_back(')');
        }
        out.append(trail, trailLength);
        return;
    }
    char* p = text;
    if (lead != '\0')
        *p++ = lead;
    if (nameLength != 0)
        p = static_cast<char*>(std::memcpy(p, tag.name, nameLength)) + nameLength;
    if (tag.number != 0)
    {
        *p++ = '(';
        p = std::to_chars(p, text + sizeof text, tag.number).ptr;
        *p++ = ')';
    }
    p = static_cast<char*>(std::memcpy(p, trail, trailLength)) + trailLength;
    out.append(text, static_cast<std::size_t>(p - text));
}

void appendValue(std::string& out, MatchEventIndicator value)
{
    toStr(out, value);
}

void appendValue(std::string& out, SettlPriceType value)
{
    toStr(out, value);
}

void appendValue(std::string& out, InstAttribValue value)
{
    toStr(out, value);
}

void appendValue(std::string& out, const MaturityMonthYear& value)
{
    toStr(out, value);
}

}

namespace FixValues
{

void appendValue(std::string& out, MatchEventIndicator value)
{
    appendValue(out, value.value());
}

void appendValue(std::string& out, SettlPriceType value)
{
    appendValue(out, value.value());
}

void appendValue(std::string& out, InstAttribValue value)
{
    appendValue(out, value.value());
}

void appendValue(std::string& out, const MaturityMonthYear& value)
{
    toFix(out, value);
}

}

void ObjectSerializationContext::separate()
{
    if (separatorPending_)
    {
        out_->push_back(',');
        separatorPending_ = false;
    }
}

void ObjectSerializationContext::beginCompound(const MessageHead& head)
{
    separate();
    if (head.name != nullptr)
    {
        out_->append(head.name);
        out_->push_back(' ');
    }
    out_->push_back('[');
}

void ObjectSerializationContext::beginCompound(const GroupHead& head)
{
    ReadableValues::appendTag(*out_, separatorPending_ ? ',' : '\0', head.tag, " [");
    separatorPending_ = false;
}

void ObjectSerializationContext::beginCompound(const CompoundHead&)
{
    separate();
    out_->push_back('[');
}

void ObjectSerializationContext::beginField(const Tag& tag)
{
    ReadableValues::appendTag(*out_, separatorPending_ ? ',' : '\0', tag, "=");
    separatorPending_ = true;
}

void FixSerializationContext::beginCompound(const MessageHead& head)
{
    out_->append("8=FIXT.1.1\x01"
                 "9=0\x01"
                 "35=");
    out_->append(head.messageType.data(), head.messageType.size());
    out_->push_back(separator_);
}

void FixSerializationContext::endCompound(const MessageHead&)
{
    out_->append("10=000\x01");
}

void FixSerializationContext::beginCompound(const GroupHead& head)
{
    TextValues::appendValue(*out_, head.tag.number);
    out_->push_back('=');
    TextValues::appendValue(*out_, head.count);
    out_->push_back(separator_);
}

void FixSerializationContext::beginField(const Tag& tag)
{
    char text[12];
    char* p = std::to_chars(text, text + sizeof text - 1, tag.number).ptr;
    *p++ = '=';
    out_->append(text, static_cast<std::size_t>(p - text));
}

}
