/*
 * Builds the failure texts and throws them, so that callers pass only names, sizes or a code. The
 * two size failures share one source and code and differ in wording; the last function throws a
 * standard exception instead of an Error.
 */
#include "ice/protocol/Failures.h"

#include "foundation/NumericTraits.h"

#include <stdexcept>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

const char* const FIELD_PARSER_DATA_SOURCE = "FieldParser";
const char* const AT_LEAST = "at least ";

}

void raiseError(KnownErrors::Enum code, const std::string& description)
{
    throw Error(std::string(), code, description);
}

void throwInvalidSize(
    const char* messageName, std::uint64_t offeredSize, std::uint64_t expectedSize, bool variableLength)
{
    std::string text = "Not enough data to parse ";
    text += messageName;
    text += " message body. Got ";
    UInt64Traits::toString(offeredSize, text);
    text += " bytes, but expected ";
    // With 10 bytes offered and 24 expected, a variable-length message yields "Got 10 bytes, but
    // expected at least 24."
    if (variableLength)
        text += AT_LEAST;
    UInt64Traits::toString(expectedSize, text);
    text += '.';
    throw Error(FIELD_PARSER_DATA_SOURCE, KnownErrors::Generic, text);
}

void throwInvalidOptionalFieldSize(
    const char* fieldName, const char* messageName, std::uint64_t announcedLength, std::uint64_t requiredLength)
{
    std::string text = "Unexpected length for optional field ";
    text += fieldName;
    text += " in ";
    text += messageName;
    text += " message body. Got ";
    UInt64Traits::toString(announcedLength, text);
    text += " bytes, but expected ";
    UInt64Traits::toString(requiredLength, text);
    text += '.';
    throw Error(FIELD_PARSER_DATA_SOURCE, KnownErrors::Generic, text);
}

void throwFieldReaderSizeCheckFailed()
{
    // A handler that catches only Error lets this one pass; catching std::exception covers both.
    throw std::runtime_error("Not enough data to parse field");
}

}
}
}
}
