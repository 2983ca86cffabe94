/*
 * Turns ICE values into text on their way into a TextBuilder. A Timestamp is first converted to a
 * Time::DateTime and goes through that type's operator, so the two print alike; dates and CPU sets
 * pass through a temporary string.
 */
#include "ice/protocol/ValueText.h"

#include "ice/protocol/TimeConversion.h"

#include "foundation/Base64Encoding.h"
#include "foundation/ValuePtr.h"
#include "time/Formatters.h"

#include <string>

namespace Quarn
{
namespace Util
{

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::Date& value)
{
    std::string text;
    value.toString(text);
    return builder << text;
}

TextBuilder& operator<<(TextBuilder& builder, const Time::DateTime& value)
{
    // Exactly 27 characters: 17 for the date and time to the second, the point and nine fraction
    // digits. There is no room for a terminator, so the length travels with the text.
    char text[27];
    const std::size_t length = Time::YYYYMMDDHHMMSSnsecFormatter()(value, text, sizeof(text));
    return builder << ValuePtr(text, length);
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::Timestamp& value)
{
    return builder << ICE::iMpact::MarketData::TimeConversion::toDateTime(value);
}

TextBuilder& operator<<(TextBuilder& builder, const ICE::iMpact::MarketData::ThreadAffinity& value)
{
    std::string text;
    value.toString(text);
    return builder << text;
}

TextBuilder& operator<<(TextBuilder& builder, const std::vector<unsigned char>& payload)
{
    return builder << Base64Source(payload.data(), payload.size());
}

}
}
