// What every ICE iMpact message class shares: the kinds of wire fields, the
// layout tables that describe a message once, and the class that such a table
// generates.
//
// Wire form of every message, multicast or TCP:
//
//   |0     |1            |3 ...
//   | type | body length | body (body length bytes)
//
// The type is one ASCII character, the body length 16 bits big-endian. Field
// offsets count from the type byte, so the first body field sits at 3.
//
// A layout table is an X-macro that lists the decoded fields of a block as
// F(member, Kind, offset) rows in wire order, Kind naming one of FieldKinds
// below. The one table declares the members with their defaults, gives the
// minimum size (the end of the last field), drives decoding and writes the
// text form; nothing else lists the fields. Bytes between rows are skipped.
//
// Thread safety: message objects are plain values; an object must not be
// decoded into by two threads at once.
#pragma once

#include "ice/protocol/Enumerations.h"
#include "ice/protocol/MessageStream.h"

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Quarn
{
namespace Util
{
class TextBuilder;
}

namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// The kinds of fields: the member type, the width on the wire and the value of
// a default-constructed message. How each kind is read and printed is
// FieldCodec<Kind> (FieldCodec.h, internal).
namespace FieldKinds
{

// A one-byte number (a price-level position); prints in decimal.
struct Int8
{
    using Type = std::int8_t;
    static constexpr std::size_t WIDTH = 1;
    static constexpr Type initial() noexcept { return 0; }
};

// Big-endian two's complement integers; they print in decimal.
struct Int16
{
    using Type = std::int16_t;
    static constexpr std::size_t WIDTH = 2;
    static constexpr Type initial() noexcept { return 0; }
};

struct Int32
{
    using Type = std::int32_t;
    static constexpr std::size_t WIDTH = 4;
    static constexpr Type initial() noexcept { return 0; }
};

// Also prices (the mantissa as sent) and date-times (the raw number as sent).
struct Int64
{
    using Type = std::int64_t;
    static constexpr std::size_t WIDTH = 8;
    static constexpr Type initial() noexcept { return 0; }
};

// One byte, true when it is 'Y'; prints "true" or "false".
struct Flag
{
    using Type = bool;
    static constexpr std::size_t WIDTH = 1;
    static constexpr Type initial() noexcept { return false; }
};

// One byte held as it came (a denominator digit, a hold type); prints as that
// character, or as \xHH when it is not printable ASCII.
struct Char
{
    using Type = char;
    static constexpr std::size_t WIDTH = 1;
    static constexpr Type initial() noexcept { return '\0'; }
};

// An enumeration whose codes are characters: one byte, zero-extended into E's
// Enum; the blank by default; prints E::toString.
template <typename E> struct CharEnum
{
    using Type = typename E::Enum;
    static constexpr std::size_t WIDTH = 1;
    static constexpr Type initial() noexcept { return static_cast<Type>(' '); }
};

// An enumeration of numeric codes or flag bits in one byte; 0 by default.
template <typename E> struct ByteEnum
{
    using Type = typename E::Enum;
    static constexpr std::size_t WIDTH = 1;
    static constexpr Type initial() noexcept { return static_cast<Type>(0); }
};

// An enumeration in two bytes, read as an unsigned big-endian number; 0 by
// default.
template <typename E> struct Enum16
{
    using Type = typename E::Enum;
    static constexpr std::size_t WIDTH = 2;
    static constexpr Type initial() noexcept { return static_cast<Type>(0); }
};

// A character code packed into three bytes, the lowest byte first ("K" and
// two NULs is 'K', "AA" and a NUL is 0x4141); the blank by default.
template <typename E> struct Code3
{
    using Type = typename E::Enum;
    static constexpr std::size_t WIDTH = 3;
    static constexpr Type initial() noexcept { return static_cast<Type>(' '); }
};

// A fixed-width text: the bytes up to the first NUL or the whole width;
// blanks stay. Prints as it is.
template <std::size_t N> struct Text
{
    static_assert(N > 0, "a text field has a width");
    using Type = std::string;
    static constexpr std::size_t WIDTH = N;
    static Type initial() { return Type(); }
};

}

// Where one field of a layout lies, counted from the block's first byte.
struct FieldSpan
{
    std::size_t offset;
    std::size_t width;
};

// The first byte after the last field: the size a block needs.
template <std::size_t N> constexpr std::size_t layoutEnd(const FieldSpan (&spans)[N]) noexcept
{
    std::size_t end = 0;
    for (const FieldSpan& span : spans)
    {
        if (span.offset + span.width > end)
            end = span.offset + span.width;
    }
    return end;
}

// True when the fields follow each other without overlap, none before `start`.
template <std::size_t N> constexpr bool layoutIsOrdered(const FieldSpan (&spans)[N], std::size_t start) noexcept
{
    std::size_t next = start;
    for (const FieldSpan& span : spans)
    {
        if (span.offset < next || span.width == 0)
            return false;
        next = span.offset + span.width;
    }
    return true;
}

// A member that a message may or may not carry (the tagged fields): the value
// and its presence flag, both held in the message. clear() drops the flag and
// leaves the stale value, which nothing may read while the flag is down.
template <typename T> struct OptionalField
{
    T value {};
    bool isPresent = false;

    void assign(const T& newValue)
    {
        value = newValue;
        isPresent = true;
    }
    void clear() noexcept { isPresent = false; }
};

// Row expanders of the layout tables.
#define QUARN_ICE_FIELD_MEMBER(name, Kind, offset)                                                                     \
    ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::Type name                                                      \
        = ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::initial();
#define QUARN_ICE_FIELD_SPAN(name, Kind, offset) {(offset), ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::WIDTH},
// The spans of a table as a braced list, for a constexpr FieldSpan array.
#define QUARN_ICE_LAYOUT_SPANS(FIELDS)                                                                                 \
    {                                                                                                                  \
        FIELDS(QUARN_ICE_FIELD_SPAN)                                                                                   \
    }

// Declares the class of a fixed-layout message named Class, with type
// character `type` and layout table FIELDS. The class offers:
//
//   messageType_, messageName_  the type character and the class name;
//   layout_, minimumSize_       the field spans and the size below which a
//                               message cannot be decoded;
//   Class()                     every field at its kind's default;
//   Class(data, size)           decodes at once, throwing as deserialize;
//   reset()                     nothing: every decode overwrites every field;
//   deserialize(data, size)     `data` points at the type byte and `size`
//                               counts the bytes that may be read from there
//                               (the type byte and the body length are not
//                               read). Throws Error (source "FieldParser",
//                               code Generic) "Not enough data to parse
//                               <Class> message body. Got <size> bytes, but
//                               expected <minimumSize_>." before changing any
//                               field when size < minimumSize_; longer
//                               messages decode and the rest is ignored.
//   toString()                  "<Class> [<field>=<value>; ...]" in table order.
//
// Beside it: the internal Quarn::Util::operator<< into a text builder
// (QUARN_ICE_DECLARE_MESSAGE_APPEND, outside this namespace). The class has no
// stream operator; QUARN_ICE_DECLARE_FIXED_MESSAGE below adds it.
#define QUARN_ICE_DECLARE_FIXED_MESSAGE_CLASS(Class, type, FIELDS)                                                     \
    class QUARN_API Class                                                                                              \
    {                                                                                                                  \
    public:                                                                                                            \
        static constexpr char messageType_ = (type);                                                                   \
        static constexpr const char* messageName_ = #Class;                                                            \
        static constexpr FieldSpan layout_[] = QUARN_ICE_LAYOUT_SPANS(FIELDS);                                         \
        static constexpr std::size_t minimumSize_ = layoutEnd(layout_);                                                \
                                                                                                                       \
        Class() = default;                                                                                             \
        Class(const char* data, std::size_t size) { deserialize(data, size); }                                         \
                                                                                                                       \
        void reset() noexcept { }                                                                                      \
        void deserialize(const char* data, std::size_t size);                                                          \
        std::string toString() const;                                                                                  \
                                                                                                                       \
        FIELDS(QUARN_ICE_FIELD_MEMBER)                                                                                 \
    };                                                                                                                 \
    static_assert(layoutIsOrdered(Class::layout_, 3), #Class ": fields overlap, are out of order or start before 3");

// The class as above plus its public stream operator (MessageStream.h).
#define QUARN_ICE_DECLARE_FIXED_MESSAGE(Class, type, FIELDS)                                                           \
    QUARN_ICE_DECLARE_FIXED_MESSAGE_CLASS(Class, type, FIELDS)                                                         \
    template <> struct HasStreamOutput<Class> : std::true_type                                                         \
    {                                                                                                                  \
    };

// Declares, inside namespace Quarn::Util, the append operator of a message
// class: writes the text form into the builder and returns it.
// QUARN_ICE_DECLARE_APPEND(Class) names one class; the _MESSAGE_ form takes
// the rows of a message list (class, type, fields), whose extra columns it
// ignores.
#define QUARN_ICE_DECLARE_APPEND(Class)                                                                                \
    TextBuilder& operator<<(TextBuilder& builder, const ::Quarn::ICE::iMpact::MarketData::Class& message);
#define QUARN_ICE_DECLARE_MESSAGE_APPEND(Class, ...) QUARN_ICE_DECLARE_APPEND(Class)

}
}
}
}
