/*
 * Classification goes to the decimal library after a change of representation, while parsing and
 * formatting go through DecimalTextCodec. The appending forms of toString write straight into the
 * container's own storage and enlarge it until the text fits.
 */
#include "foundation/DecimalTraits.h"

#include "foundation/DecimalLibrary.h"
#include "foundation/DecimalTextCodec.h"
#include "foundation/NumericTraits.h"

namespace Quarn
{

bool DecimalTraits::isZero(const Decimal& value) noexcept
{
    return bid128_isZero(DecimalLibrary::toBid(value)) != 0;
}

bool DecimalTraits::isNaN(const Decimal& value) noexcept
{
    return bid128_isNaN(DecimalLibrary::toBid(value)) != 0;
}

bool DecimalTraits::isFinite(const Decimal& value) noexcept
{
    return bid128_isFinite(DecimalLibrary::toBid(value)) != 0;
}

bool DecimalTraits::isInfinity(const Decimal& value) noexcept
{
    return bid128_isInf(DecimalLibrary::toBid(value)) != 0;
}

bool DecimalTraits::parse(const char* text, std::size_t length, Decimal& value) noexcept
{
    std::uint32_t status = 0;
    const Decimal parsed = DecimalTextCodec::fromText(text, length, DecimalRounding::NearestEven, &status);
    // Overflow and underflow come with Inexact but also set their own bits, so they still fail
    // here. Infinities written as words set no flag and are accepted.
    if ((status & ~static_cast<std::uint32_t>(Decimal::Status::Inexact)) != 0)
        return false;
    value = parsed;
    return true;
}

bool DecimalTraits::parse(const char* text, std::size_t length, std::uint32_t flags, Decimal& value) noexcept
{
    // Null or empty text skips this test and is refused by the codec instead.
    if (!(flags & NumberParseFlags::SkipWhiteSpace) && text != nullptr && length != 0
        && NumericDetails::isWhiteSpace(text[0]))
        return false;
    return parse(text, length, value);
}

std::size_t DecimalTraits::toString(const Decimal& value, char* buffer, std::size_t size) noexcept
{
    return DecimalTextCodec::toText(buffer, size, value);
}

void DecimalTraits::toString(const Decimal& value, CharArray& out)
{
    for (;;)
    {
        const std::size_t count = DecimalTextCodec::toText(out.data() + out.size(), out.capacity() - out.size(), value);
        if (count != 0)
        {
            out.resize(out.size() + count);
            return;
        }
        // No value has an empty text, so 0 means another try with more room; the + 2 lets a
        // capacity of 0 grow.
        out.reserve(2 * out.capacity() + 2);
    }
}

void DecimalTraits::toString(const Decimal& value, std::string& out)
{
    const std::size_t start = out.size();
    // Leaves start + 14 characters free, enough for short values at the first try.
    std::size_t target = (start + 7) * 2;
    for (;;)
    {
        out.resize(target);
        // The address is taken anew on each pass because resize may move the storage. The
        // terminator lands inside the enlarged string and the final resize cuts it off.
        const std::size_t count = DecimalTextCodec::toText(&out[start], target - start, value);
        if (count != 0)
        {
            out.resize(start + count);
            return;
        }
        target *= 2;
    }
}

}
