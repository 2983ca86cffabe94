// Version: the version of the library, and its text.
//
// Thread safety: a value and reentrant functions.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

struct QUARN_API Version
{
    // The version of this library: 4.8.0.
    static Version current() noexcept;

    std::uint16_t major;
    std::uint16_t minor;
    std::uint16_t build;
};

// Appends major.minor.build in decimal.
QUARN_API void toStr(std::string& out, const Version& version);

// Reads three unsigned 16-bit numbers separated by points (each may have
// leading white space and a plus sign). Returns true and stores all three,
// or false leaving `version` unchanged.
QUARN_API bool fromStr(const char* text, unsigned long length, Version& version);

}
