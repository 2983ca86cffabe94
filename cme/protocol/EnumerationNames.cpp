/*
 * Turns the table of enumerations into two functions for each entry: a lookup that gives the name
 * of a value or null, and a text routine that appends that name to the caller's string. The text
 * routine calls the lookup first and throws when it returns null, so both agree on which values
 * are listed. The names are string literals and no state is kept.
 */
#include "cme/protocol/Enumerations.h"

#include "cme/protocol/EnumerationNames.h"
#include "cme/protocol/OutOfEnumRange.h"

namespace Quarn::CME::Telq
{

// EnumType is the alias that the enclosing function sets up: a list passes just a name and a
// number to this macro, so the enumeration must come from there. The number goes unused. Two
// entries with the same number in one list would give duplicate case labels and fail to compile.
#define QUARN_CME_NAME_CASE(name, value)                                                                           \
    case EnumType::name:                                                                                           \
        return #name;

// The out-of-range text shows the value in its wire form: integer-coded
// enumerations as the number of their byte, character-coded ones as the
// character (\xHH when it is not printable).
#define QUARN_CME_ENUMERATION_TEXT(Type, LIST, Wire)                                                               \
    const char* enumerationName(Type::Enum value) noexcept                                                         \
    {                                                                                                              \
        using EnumType = Type;                                                                                     \
        switch (value)                                                                                             \
        {                                                                                                          \
            LIST(QUARN_CME_NAME_CASE)                                                                              \
        }                                                                                                          \
        return nullptr;                                                                                            \
    }                                                                                                              \
                                                                                                                   \
    void toStr(std::string& out, Type::Enum value)                                                                 \
    {                                                                                                              \
        const char* name = enumerationName(value);                                                                 \
        if (name == nullptr)                                                                                       \
            throwOutOfEnumRange<Wire>(#Type, static_cast<Wire>(value));                                            \
        out.append(name);                                                                                          \
    }

// For PutOrCall, value 1 returns "Call"; value 7 matches no case, gives null and is thrown as
// unsigned char 7. The throw comes before the append, so the caller's string is left as it was.
QUARN_CME_ENUMERATIONS(QUARN_CME_ENUMERATION_TEXT)

#undef QUARN_CME_ENUMERATION_TEXT
#undef QUARN_CME_NAME_CASE

}
