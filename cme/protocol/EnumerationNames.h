// Lookups of enumeration values that never throw, for the message texts.
//
// Internal to the library. enumerationName is the name toStr writes, or null
// for a value outside the enumeration's list; EnumerationWire<E::Enum>::type
// is the wire type of the enumeration (unsigned char when integer-coded, char
// when character-coded). EnumerationNames.cpp defines both, and the toStr of
// every enumeration (Enumerations.h) from them.
//
// Thread safety: pure functions.
#pragma once

#include "cme/protocol/Enumerations.h"

namespace Quarn::CME::Telq
{

template <typename Enum>
struct EnumerationWire;

#define QUARN_CME_ENUMERATION_LOOKUPS(Type, LIST, Wire)                                                            \
    const char* enumerationName(Type::Enum value) noexcept;                                                        \
    template <>                                                                                                    \
    struct EnumerationWire<Type::Enum>                                                                             \
    {                                                                                                              \
        using type = Wire;                                                                                         \
    };

QUARN_CME_ENUMERATIONS(QUARN_CME_ENUMERATION_LOOKUPS)

#undef QUARN_CME_ENUMERATION_LOOKUPS

}
