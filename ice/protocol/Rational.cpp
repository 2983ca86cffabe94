#include "ice/protocol/Rational.h"

#include "foundation/NumberText.h"
#include "foundation/TextBuilder.h"
#include "foundation/ValuePtr.h"

#include <ostream>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

std::string Rational::toString() const
{
    Util::TextBuilder builder;
    builder << *this;
    return builder.text();
}

std::ostream& operator<<(std::ostream& out, const Rational& value)
{
    return out << value.toString();
}

}
}
}

namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::Rational& value)
{
    if (value.mantissa == ICE::iMpact::MarketData::Rational::NO_VALUE)
        return builder << "NoValue";
    if (value.denominator != 0)
    {
        // Fixed notation holds 15 digits; a larger quotient is written as the
        // fraction instead, so that a price never fails the text it stands in.
        char buffer[349];
        const std::size_t length = NumberTextDetails::tryF2str(
            static_cast<double>(value.mantissa) / static_cast<double>(value.denominator), buffer, sizeof(buffer), 15);
        if (length != 0)
            return builder << ValuePtr(buffer, length);
    }
    return builder << value.mantissa << '/' << value.denominator;
}

}
}
