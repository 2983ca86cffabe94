/*
 * Produces the readable and FIX texts by letting the value being printed drive a context that
 * appends to the caller's string. For a message, the view's own serialize walk makes the calls,
 * and the context type passed to it decides which of the two forms comes out. The framing headers
 * and fixed-point values have no such walk, so small helpers here open a compound, hand over the
 * named parts and close it again. Each call builds its own context, so the output string is the
 * only state that outlives it.
 */
#include "cme/protocol/MessageText.h"

#include "cme/protocol/SerializationContexts.h"

#include <cstddef>

namespace Quarn::CME::Telq
{

namespace
{

// The parts of the small value types have no FIX tag and print as bare names.
constexpr Tag part(const char* name) noexcept
{
    return Tag {name, 0};
}

// Writes the parts handed to `write` as one bracketed compound.
template <typename Write> void writeCompound(std::string& out, const Write& write)
{
    // The context writes straight into out, so if write throws, endCompound is skipped and the
    // partial text stays there.
    ObjectSerializationContext context(out);
    const CompoundHead head {};
    context.beginCompound(head);
    write(context);
    context.endCompound(head);
}

// Shared by the three group size types, which only need members named blockLength and numInGroup.
template <typename Size> void writeGroupSize(std::string& out, const Size& size)
{
    writeCompound(out,
        [&](ObjectSerializationContext& context)
        {
            context.field(part("blockLength"), size.blockLength);
            context.field(part("numInGroup"), size.numInGroup);
        });
}

// Prints the stored pair without scaling it: a Price9 of 1.5 gives mantissa=1500000000 with
// exponent=-9, a DecimalQty of 1.5 gives mantissa=15000 with exponent=-4.
template <typename Fixed> void writeFixedPointDecimal(std::string& out, const Fixed& value)
{
    writeCompound(out,
        [&](ObjectSerializationContext& context)
        {
            context.field(part("mantissa"), value.mantissa());
            context.field(part("exponent"), value.exponent());
        });
}

}

// Both bodies make the same serialize call, so a field added to a layout table reaches both texts
// with no change here. A framing error thrown by the walk passes through to the caller.
#define QUARN_CME_MESSAGE_TEXT(Message)                                                                                \
    void toStr(std::string& out, const Message& message)                                                               \
    {                                                                                                                  \
        ObjectSerializationContext context(out);                                                                       \
        message.serialize(context);                                                                                    \
    }                                                                                                                  \
                                                                                                                       \
    void toFix(std::string& out, const Message& message)                                                               \
    {                                                                                                                  \
        FixSerializationContext context(out);                                                                          \
        message.serialize(context);                                                                                    \
    }

// The header declares the functions from this same list, so a class added to it is both declared
// and defined, provided it has a serialize template that accepts both contexts.
QUARN_CME_MESSAGES(QUARN_CME_MESSAGE_TEXT)

#undef QUARN_CME_MESSAGE_TEXT

void toStr(std::string& out, const MessageHeader& header)
{
    // The order of the field calls is the order in the text.
    writeCompound(out,
        [&](ObjectSerializationContext& context)
        {
            context.field(part("blockLength"), header.blockLength);
            context.field(part("templateId"), header.templateId);
            context.field(part("schemaId"), header.schemaId);
            context.field(part("version"), header.version);
        });
}

void toStr(std::string& out, const GroupSize& size)
{
    writeGroupSize(out, size);
}

void toStr(std::string& out, const GroupSize8Byte& size)
{
    writeGroupSize(out, size);
}

void toStr(std::string& out, const GroupSizeEncoding& size)
{
    writeGroupSize(out, size);
}

void toStr(std::string& out, const MaturityMonthYear& maturity)
{
    // No compound is opened here, so the brackets and the omission of parts equal to 255 must come
    // from appendValue.
    ReadableValues::appendValue(out, maturity);
}

void toFix(std::string& out, const MaturityMonthYear& maturity)
{
    FixValues::appendValue(out, maturity);
}

void toStr(std::string& out, const Price9& value)
{
    writeFixedPointDecimal(out, value);
}

void toStr(std::string& out, const DecimalQty& value)
{
    writeFixedPointDecimal(out, value);
}

void toStr(std::string& out, const Tag& tag)
{
    ReadableValues::appendTag(out, '\0', tag, "");
}

}
