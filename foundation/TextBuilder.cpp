/*
 * Composes text by appending to one string while tracking an indentation level. Inserters that
 * write values first call writeIndent, which looks at the last character already present, and only
 * then append. Level changes and Base64 output skip that step. Integer inserters of every width
 * funnel into two 64-bit helpers.
 */
#include "foundation/TextBuilder.h"

#include "foundation/Base64Encoding.h"
#include "foundation/DecimalDigits.h"
#include "foundation/NumberText.h"
#include "foundation/ValuePtr.h"

#include <cstdio>

namespace Quarn
{
namespace Util
{
namespace
{

// Room for any fixed-notation double f2str can write.
constexpr std::size_t s_doubleBufferSize = 349;
constexpr std::size_t s_doublePrecision = 15;

}

TextBuilder::TextBuilder()
    : indent_(0)
{
}

TextBuilder::TextBuilder(std::size_t capacity)
    : indent_(0)
{
    text_.reserve(capacity);
}

TextBuilder::TextBuilder(const TextBuilder& other)
    : text_(other.text_)
    , indent_(0)
{
}

TextBuilder& TextBuilder::operator=(const TextBuilder& other)
{
    // Assigning a builder to itself is skipped, and indent_ is left alone in either case.
    if (&other != this)
        text_ = other.text_;
    return *this;
}

TextBuilder::~TextBuilder() = default;

void TextBuilder::reset()
{
    text_.clear();
    indent_ = 0;
}

void TextBuilder::writeIndentImpl()
{
    text_.append(static_cast<std::size_t>(indent_), ' ');
}

TextBuilder& TextBuilder::operator<<(double value)
{
    writeIndent();
    char buffer[s_doubleBufferSize];
    // A zero length signals that no fixed-notation text was produced, which selects the printf
    // form below.
    std::size_t length = NumberTextDetails::tryF2str(value, buffer, sizeof buffer, s_doublePrecision);
    if (length == 0)
    {
        // Too many integer digits for fixed notation.
        const int printed = std::snprintf(buffer, sizeof buffer, "%.15g", value);
        // A negative result from snprintf becomes length 0, so nothing is appended.
        length = printed > 0 ? static_cast<std::size_t>(printed) : 0;
    }
    text_.append(buffer, length);
    return *this;
}

TextBuilder& TextBuilder::operator<<(const ValuePtr& text)
{
    writeIndent();
    if (text.data() != nullptr)
        text_.append(text.data(), text.length());
    return *this;
}

TextBuilder& TextBuilder::operator<<(indent step) noexcept
{
    // The sum is formed in 64 bits so that no step can overflow it before clamping. Level 2 with
    // step -5 gives -3, stored as 0.
    const std::int64_t level = std::int64_t {indent_} + step.step;
    indent_ = level < 0 ? 0 : level > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(level);
    return *this;
}

TextBuilder& TextBuilder::operator<<(const Base64Source& source)
{
    Base64Encoding::encode(&text_, source.data, source.length);
    return *this;
}

TextBuilder& TextBuilder::appendSigned(long long value)
{
    writeIndent();
    DecimalDigits::appendTo(text_, static_cast<std::int64_t>(value));
    return *this;
}

TextBuilder& TextBuilder::appendUnsigned(unsigned long long value)
{
    writeIndent();
    DecimalDigits::appendTo(text_, static_cast<std::uint64_t>(value));
    return *this;
}

}
}
