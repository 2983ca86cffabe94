// Name tables of the ICE enumerations and what is done with them (internal
// to the library).
//
// EnumSerializer<X> gives the constant (code, name) table of enumeration X and
// the failure of a name that is not in it; the macros below define a table
// and the toString and deserialize made from it, in the source file of the
// header that lists its rows. EnumSerializer.h declares every table, for
// code that walks them all.
//
// Thread safety: the tables are constant data; everything here is reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// One row of a name table.
struct NamedConstant
{
    std::int32_t value;
    const char* name;
};

// A whole table: `count` rows from `rows`, in listing order.
struct NamedConstantTable
{
    const NamedConstant* rows;
    std::uint64_t count;

    const NamedConstant* begin() const noexcept { return rows; }
    const NamedConstant* end() const noexcept { return rows + count; }
};

namespace EnumText
{

// The name of the first row holding `value`, or "Unknown".
const char* nameOf(const NamedConstantTable& table, std::int32_t value) noexcept;

// The value of the first row whose name equals `text` without regard to
// letter case (the C library's tolower, byte by byte). Throws
// std::invalid_argument for a null text and raiseBadConstantError's failure
// when nothing matches.
std::int32_t valueOf(const NamedConstantTable& table, const char* text);

// Throws Quarn::DomainException "Bad enumeration item [<text>]. Acceptable
// values are [<names joined by ",">]. ".
[[noreturn]] void raiseBadConstantError(const NamedConstantTable& table, const char* text);

}

template <typename E> struct EnumSerializer
{
    // The table of E; declared for every enumeration in EnumSerializer.h.
    static NamedConstantTable namedConstants() noexcept;

    [[noreturn]] static void raiseBadConstantError(const char* text)
    {
        EnumText::raiseBadConstantError(namedConstants(), text);
    }
};

// Defines, in a source file, the table of Type from its row list and the
// toString that names a value by it. A switch rather than a scan: the
// compiler turns it into a jump table, and rejects two rows with equal codes.
#define QUARN_ICE_NAMED_CONSTANT(name, code) {Self::name, #name},
#define QUARN_ICE_NAME_CASE(name, code)                                                                                \
    case Self::name:                                                                                                   \
        return #name;
#define QUARN_ICE_DEFINE_NAMED_CONSTANTS(Type, ROWS)                                                                   \
    template <> NamedConstantTable EnumSerializer<Type>::namedConstants() noexcept                                     \
    {                                                                                                                  \
        using Self = Type;                                                                                             \
        static constexpr NamedConstant rows[] = {ROWS(QUARN_ICE_NAMED_CONSTANT)};                                      \
        return {rows, sizeof(rows) / sizeof(rows[0])};                                                                 \
    }                                                                                                                  \
    const char* Type::toString(Enum value) noexcept                                                                    \
    {                                                                                                                  \
        using Self = Type;                                                                                             \
        switch (value)                                                                                                 \
        {                                                                                                              \
            ROWS(QUARN_ICE_NAME_CASE)                                                                                  \
        }                                                                                                              \
        return "Unknown";                                                                                              \
    }

// Adds the deserialize of an enumeration defined as above.
#define QUARN_ICE_DEFINE_DESERIALIZE(Type)                                                                             \
    Type::Enum Type::deserialize(const char* text)                                                                     \
    {                                                                                                                  \
        return static_cast<Enum>(EnumText::valueOf(EnumSerializer<Type>::namedConstants(), text));                     \
    }

// Both of the above for one enumeration.
#define QUARN_ICE_DEFINE_ENUMERATION(Type, ROWS)                                                                       \
    QUARN_ICE_DEFINE_NAMED_CONSTANTS(Type, ROWS)                                                                       \
    QUARN_ICE_DEFINE_DESERIALIZE(Type)

}
}
}
}
