// Reading and printing the fields of ICE messages (internal).
//
// Wire::load/store move big-endian integers through memcpy and a byte swap,
// never through a cast pointer, so any alignment is fine. FieldCodec<Kind>
// reads one field of a kind of MessageLayout.h and writes its value into a
// text builder. The QUARN_ICE_DECODE_FIELDS and QUARN_ICE_APPEND_FIELDS
// walks run a whole layout table; QUARN_ICE_DEFINE_FIXED_MESSAGE and
// QUARN_ICE_DEFINE_MESSAGE_APPEND define what QUARN_ICE_DECLARE_FIXED_MESSAGE
// and QUARN_ICE_DECLARE_MESSAGE_APPEND declare.
//
// Field reads check nothing: the caller has checked once, where the block is
// entered, that the whole layout lies within the bytes it may read.
//
// Thread safety: no state; everything is reentrant.
#pragma once

#include "ice/protocol/Failures.h"
#include "ice/protocol/MessageLayout.h"

#include "foundation/TextBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace Wire
{

template <typename U> inline U swapToBigEndian(U value) noexcept
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return value;
#else
    if constexpr (sizeof(U) == 1)
        return value;
    else if constexpr (sizeof(U) == 2)
        return static_cast<U>(__builtin_bswap16(value));
    else if constexpr (sizeof(U) == 4)
        return static_cast<U>(__builtin_bswap32(value));
    else
        return static_cast<U>(__builtin_bswap64(value));
#endif
}

// The integer of type T stored big-endian at `at` (sizeof(T) bytes).
template <typename T> inline T load(const char* at) noexcept
{
    static_assert(std::is_integral_v<T>, "integers only");
    using U = std::make_unsigned_t<T>;
    U raw;
    std::memcpy(&raw, at, sizeof(raw));
    return static_cast<T>(swapToBigEndian(raw));
}

// Stores `value` big-endian at `at` (sizeof(T) bytes).
template <typename T> inline void store(char* at, T value) noexcept
{
    static_assert(std::is_integral_v<T>, "integers only");
    using U = std::make_unsigned_t<T>;
    const U raw = swapToBigEndian(static_cast<U>(value));
    std::memcpy(at, &raw, sizeof(raw));
}

inline std::uint8_t loadByte(const char* at) noexcept
{
    return static_cast<std::uint8_t>(*at);
}

}

// Appends one byte as the character it is when that is printable ASCII, else
// as \xHH (upper-case digits), so that no byte from the wire can break a log
// line.
void appendCharacter(Util::TextBuilder& builder, char value);

template <typename Kind> struct FieldCodec;

template <> struct FieldCodec<FieldKinds::Int8>
{
    static void decode(const char* at, std::int8_t& value) noexcept { value = static_cast<std::int8_t>(*at); }
    static void append(Util::TextBuilder& builder, std::int8_t value) { builder << static_cast<int>(value); }
};

template <> struct FieldCodec<FieldKinds::Int16>
{
    static void decode(const char* at, std::int16_t& value) noexcept { value = Wire::load<std::int16_t>(at); }
    static void append(Util::TextBuilder& builder, std::int16_t value) { builder << value; }
};

template <> struct FieldCodec<FieldKinds::Int32>
{
    static void decode(const char* at, std::int32_t& value) noexcept { value = Wire::load<std::int32_t>(at); }
    static void append(Util::TextBuilder& builder, std::int32_t value) { builder << value; }
};

template <> struct FieldCodec<FieldKinds::Int64>
{
    static void decode(const char* at, std::int64_t& value) noexcept { value = Wire::load<std::int64_t>(at); }
    static void append(Util::TextBuilder& builder, std::int64_t value) { builder << value; }
};

template <> struct FieldCodec<FieldKinds::Flag>
{
    static void decode(const char* at, bool& value) noexcept { value = *at == 'Y'; }
    static void append(Util::TextBuilder& builder, bool value) { builder << value; }
};

template <> struct FieldCodec<FieldKinds::Char>
{
    static void decode(const char* at, char& value) noexcept { value = *at; }
    static void append(Util::TextBuilder& builder, char value) { appendCharacter(builder, value); }
};

template <typename E> struct FieldCodec<FieldKinds::CharEnum<E>>
{
    static void decode(const char* at, typename E::Enum& value) noexcept
    {
        value = static_cast<typename E::Enum>(Wire::loadByte(at));
    }
    static void append(Util::TextBuilder& builder, typename E::Enum value) { builder << E::toString(value); }
};

template <typename E> struct FieldCodec<FieldKinds::ByteEnum<E>> : FieldCodec<FieldKinds::CharEnum<E>>
{
};

template <typename E> struct FieldCodec<FieldKinds::Enum16<E>>
{
    static void decode(const char* at, typename E::Enum& value) noexcept
    {
        value = static_cast<typename E::Enum>(Wire::load<std::uint16_t>(at));
    }
    static void append(Util::TextBuilder& builder, typename E::Enum value) { builder << E::toString(value); }
};

template <typename E> struct FieldCodec<FieldKinds::Code3<E>>
{
    static void decode(const char* at, typename E::Enum& value) noexcept
    {
        const std::uint32_t code = Wire::loadByte(at) | static_cast<std::uint32_t>(Wire::loadByte(at + 1)) << 8
            | static_cast<std::uint32_t>(Wire::loadByte(at + 2)) << 16;
        value = static_cast<typename E::Enum>(code);
    }
    static void append(Util::TextBuilder& builder, typename E::Enum value) { builder << E::toString(value); }
};

template <std::size_t N> struct FieldCodec<FieldKinds::Text<N>>
{
    // Reuses the string's capacity: no allocation once it has held N bytes.
    static void decode(const char* at, std::string& value)
    {
        const void* nul = std::memchr(at, '\0', N);
        value.assign(at, nul == nullptr ? N : static_cast<std::size_t>(static_cast<const char*>(nul) - at));
    }
    static void append(Util::TextBuilder& builder, const std::string& value) { builder << value; }
};

// Writes the "Name [label=value; label=value]" shape of every message text.
class MessageText
{
public:
    // Writes "<name> [".
    MessageText(Util::TextBuilder& builder, const char* name)
        : builder_(builder)
        , first_(true)
    {
        builder_ << name << " [";
    }

    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;

    // Writes `separatedLabel` ("; <label>=") without its "; " for the first
    // field of the text.
    Util::TextBuilder& label(const char* separatedLabel)
    {
        builder_ << (first_ ? separatedLabel + 2 : separatedLabel);
        first_ = false;
        return builder_;
    }

    // Writes "]" and returns the builder.
    Util::TextBuilder& close() { return builder_ << ']'; }

    Util::TextBuilder& builder() noexcept { return builder_; }

private:
    Util::TextBuilder& builder_;
    bool first_;
};

// The text form of a value that has an append operator into a text builder:
// what every message's toString returns.
template <typename T> std::string textOf(const T& value)
{
    Util::TextBuilder builder;
    builder << value;
    return builder.text();
}

// One labelled field of a message text, the value printed as its kind says.
template <typename Kind>
void appendField(MessageText& text, const char* separatedLabel, const typename Kind::Type& value)
{
    FieldCodec<Kind>::append(text.label(separatedLabel), value);
}

// Reads every field of the table FIELDS into `target` at `base` + offset.
#define QUARN_ICE_DECODE_FIELD(name, Kind, offset)                                                                     \
    ::Quarn::ICE::iMpact::MarketData::FieldCodec<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>::decode(          \
        quarnBase_ + (offset), quarnTarget_.name);
#define QUARN_ICE_DECODE_FIELDS(FIELDS, target, base)                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        auto& quarnTarget_ = (target);                                                                                 \
        const char* const quarnBase_ = (base);                                                                         \
        FIELDS(QUARN_ICE_DECODE_FIELD)                                                                                 \
    } while (false)

// Writes every field of the table FIELDS from `source` into the MessageText
// `text`, in table order.
#define QUARN_ICE_APPEND_FIELD(name, Kind, offset)                                                                     \
    ::Quarn::ICE::iMpact::MarketData::appendField<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>(                 \
        quarnText_, "; " #name "=", quarnSource_.name);
#define QUARN_ICE_APPEND_FIELDS(FIELDS, text, source)                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        ::Quarn::ICE::iMpact::MarketData::MessageText& quarnText_ = (text);                                            \
        const auto& quarnSource_ = (source);                                                                           \
        FIELDS(QUARN_ICE_APPEND_FIELD)                                                                                 \
    } while (false)

// Defines, in namespace MarketData, deserialize and toString of a class
// declared by QUARN_ICE_DECLARE_FIXED_MESSAGE.
#define QUARN_ICE_DEFINE_FIXED_MESSAGE(Class, type, FIELDS)                                                            \
    void Class::deserialize(const char* data, std::size_t size)                                                        \
    {                                                                                                                  \
        reset();                                                                                                       \
        if (size < minimumSize_)                                                                                       \
            throwInvalidSize(messageName_, size, minimumSize_, false);                                                 \
        QUARN_ICE_DECODE_FIELDS(FIELDS, *this, data);                                                                  \
    }                                                                                                                  \
    std::string Class::toString() const                                                                                \
    {                                                                                                                  \
        return textOf(*this);                                                                                          \
    }

// Defines, in namespace Quarn::Util, the append operator of a class whose text
// is exactly its layout table.
#define QUARN_ICE_DEFINE_MESSAGE_APPEND(Class, type, FIELDS)                                                           \
    TextBuilder& operator<<(TextBuilder& builder, const ::Quarn::ICE::iMpact::MarketData::Class& message)              \
    {                                                                                                                  \
        using namespace ::Quarn::ICE::iMpact::MarketData; /* the enumerations the table names */                       \
        MessageText text(builder, #Class);                                                                             \
        QUARN_ICE_APPEND_FIELDS(FIELDS, text, message);                                                                \
        return text.close();                                                                                           \
    }

}
}
}
}
