/*
 * Supplies the library's version and converts versions to and from text of three numbers joined by
 * points.
 */
#include "cme/protocol/Version.h"

#include "cme/protocol/IntegerText.h"
#include "foundation/NumericTraits.h"

#include <cstring>

namespace Quarn::CME::Telq
{

Version Version::current() noexcept
{
    return Version {4, 8, 0};
}

void toStr(std::string& out, const Version& version)
{
    toStr(out, static_cast<unsigned short>(version.major));
    out.push_back('.');
    toStr(out, static_cast<unsigned short>(version.minor));
    out.push_back('.');
    toStr(out, static_cast<unsigned short>(version.build));
}

bool fromStr(const char* text, unsigned long length, Version& version)
{
    if (text == nullptr)
        return false;
    const char* const end = text + length;
    const char* firstPoint = static_cast<const char*>(std::memchr(text, '.', length));
    if (firstPoint == nullptr)
        return false;
    // The search covers only what follows the first point: for 4.8.0 that is 8.0. If the first
    // point ends the text, the length is zero and nothing is found.
    const char* secondPoint =
        static_cast<const char*>(std::memchr(firstPoint + 1, '.', static_cast<std::size_t>(end - firstPoint - 1)));
    if (secondPoint == nullptr)
        return false;
    // Filled in a local so that a bad last number cannot leave the caller's version half changed.
    // The third part runs to the end of the text, further points included.
    Version parsed {};
    if (!UInt16Traits::parse(text, static_cast<std::size_t>(firstPoint - text), parsed.major)
        || !UInt16Traits::parse(firstPoint + 1, static_cast<std::size_t>(secondPoint - firstPoint - 1), parsed.minor)
        || !UInt16Traits::parse(secondPoint + 1, static_cast<std::size_t>(end - secondPoint - 1), parsed.build))
        return false;
    version = parsed;
    return true;
}

}
