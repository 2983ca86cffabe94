/*
 * Writes the heads, tags and compound values of the readable and the FIX rendering. The field
 * templates of the contexts call beginField for the tag, then an appendValue overload chosen by
 * namespace: names and brackets for readable text, wire values for FIX. The readable context
 * carries its comma flag from call to call, so heads, fields and ends must arrive in message
 * order; the FIX context remembers nothing but its output string.
 */
#include "cme/protocol/SerializationContexts.h"

#include "foundation/NumericTraits.h"

#include <charconv>
#include <cstddef>
#include <cstring>

namespace Quarn::CME::Telq
{

namespace
{

// At least `width` digits, zeros in front.
void appendZeroFilled(std::string& out, unsigned value, std::size_t width)
{
    char digits[10];
    const std::size_t length = UInt32Traits::toString(value, digits, sizeof digits);
    // The test also keeps the unsigned subtraction from wrapping; a value with more digits than
    // width is written whole.
    if (length < width)
        out.append(width - length, '0');
    out.append(digits, length);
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
        // Taken when the longest possible text would not fit: with the trail " [" a name of 49
        // characters makes exactly 64 bytes, one of 50 comes here. Both paths write the same text.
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
    // memcpy must not be given a null pointer even for zero bytes, so a missing name skips it.
    if (nameLength != 0)
        p = static_cast<char*>(std::memcpy(p, tag.name, nameLength)) + nameLength;
    if (tag.number != 0)
    {
        *p++ = '(';
        // The size test above has already set aside ten digits and both parentheses, so the
        // result's error code is not examined.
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
    // One bracketed compound; the parts have no FIX tag and print as bare
    // names.
    ObjectSerializationContext context(out);
    // The local context starts with its own clear comma flag, so year follows the bracket
    // directly. The outer context has already set its flag in beginField, before this value is
    // written.
    const CompoundHead head {};
    context.beginCompound(head);
    context.field(Tag {"year", 0}, value.year());
    // Reused for each optional part, and read only after the accessor has returned true.
    unsigned char part = 0;
    if (value.month(part))
        context.field(Tag {"month", 0}, part);
    if (value.day(part))
        context.field(Tag {"day", 0}, part);
    if (value.week(part))
        context.field(Tag {"week", 0}, part);
    context.endCompound(head);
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
    // Year 2024 and month 3 give 202403; day 5 makes it 20240305, while week 2 without a day makes
    // it 202403w2. When both are present the day wins.
    appendZeroFilled(out, value.year(), 4);
    unsigned char part = 0;
    if (value.month(part))
        appendZeroFilled(out, part, 2);
    if (value.day(part))
    {
        appendZeroFilled(out, part, 2);
    }
    else if (value.week(part))
    {
        out.push_back('w');
        TextValues::appendValue(out, part);
    }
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
    // Writes a comma still owed and clears the flag, so the first field follows the bracket
    // without one.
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
    // The comma goes in as the lead character, which does the work of separate() within the single
    // append of appendTag.
    ReadableValues::appendTag(*out_, separatorPending_ ? ',' : '\0', head.tag, " [");
    separatorPending_ = false;
}

void ObjectSerializationContext::beginCompound(const CompoundHead&)
{
    // The first entry finds the flag cleared by its group head; later ones find it set by the end
    // of the entry before, which gives "[[...],[...]]".
    separate();
    out_->push_back('[');
}

void ObjectSerializationContext::beginField(const Tag& tag)
{
    ReadableValues::appendTag(*out_, separatorPending_ ? ',' : '\0', tag, "=");
    // Set before field() appends the value, which does not look at this flag; it concerns whatever
    // comes after.
    separatorPending_ = true;
}

void FixSerializationContext::beginCompound(const MessageHead& head)
{
    // The literal is split after each \x01 because a hex escape takes in every hex digit that
    // follows: joined, "\x01" and "9=0" would be read as the escape \x019.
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
    // Room for ten digits and the equals sign; to_chars is given one byte less than the buffer so
    // that the sign always fits. The closing separator comes from field(), after the value.
    char text[12];
    char* p = std::to_chars(text, text + sizeof text - 1, tag.number).ptr;
    *p++ = '=';
    out_->append(text, static_cast<std::size_t>(p - text));
}

}
