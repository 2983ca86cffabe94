// Decoding the variable parts of the TCP definitions (internal): the sizing
// pass over fixed stretches and length-prefixed lists, the entries, and the
// tagged optional-field block.
//
// Design: a definition is walked twice. The sizing pass goes from the start
// through every fixed stretch and list, steps each list entry by its length
// byte and checks, before anything is read, that every byte the decode will
// touch lies inside the message (a tag-29 list inside its field). It hands back
// where each list starts and ends, so the decode that follows reads at known
// good offsets without checking again. Cost: one extra read of each entry's
// length byte; worst case, a count of 127 entries per list.
//
// Every entry is bounded by its message (or field): an entry whose length
// byte lies outside, whose length byte is 0 (it would never advance), or
// which would end beyond the limit fails with the size failure in the
// "at least" form: Got <limit> bytes, expected at least <the end the entry
// needs> (for a 0 length, the byte after the length byte). A list count byte
// of 128 or more fails with std::length_error, before any list is sized.
//
// Thread safety: no state; everything is reentrant.
#pragma once

#include "ice/protocol/DefinitionLayout.h"
#include "ice/protocol/FieldCodec.h"
#include "ice/protocol/ValueText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

template <typename E> struct FieldCodec<FieldKinds::Code2<E>>
{
    static void decode(const char* at, typename E::Enum& value) noexcept
    {
        const std::uint32_t code = Wire::loadByte(at) | static_cast<std::uint32_t>(Wire::loadByte(at + 1)) << 8;
        value = static_cast<typename E::Enum>(code);
    }
    static void append(Util::TextBuilder& builder, typename E::Enum value) { builder << E::toString(value); }
};

template <> struct FieldCodec<FieldKinds::TagText>
{
    static void decode(const char* at, std::size_t length, std::string& value)
    {
        const void* nul = std::memchr(at, '\0', length);
        value.assign(at, nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - at));
    }
    static void append(Util::TextBuilder& builder, const std::string& value) { builder << value; }
};

template <> struct FieldCodec<FieldKinds::TagDate>
{
    // Throws Quarn::OutOfRangeException for an impossible date of three
    // non-zero numbers; `value` is unchanged then.
    static void decode(const char* at, Date& value);
    static void append(Util::TextBuilder& builder, const Date& value) { builder << value; }
};

// Where one list of entries lies: `count` entries from `first`, the first
// byte after the last at `end`.
struct EntryList
{
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t end = 0;
};

// The number of entries of a list counted by one byte. Throws
// std::length_error "<messageName>: list count <n> is above 127" for 128 and
// more (the count is a signed byte on the wire).
std::size_t byteListCount(const char* messageName, std::uint8_t countByte);

// Checks the `count` entries from `first` against `limit` (the size of the
// message, or the end of the field that holds the list) and returns where
// they lie. Throws the size failure described above.
EntryList walkEntries(
    const char* messageName, const char* data, std::size_t first, std::size_t count, std::size_t limit);

// The sizing pass of one message, stretch by stretch in wire order.
class SizingPass
{
public:
    SizingPass(const char* messageName, const char* data, std::size_t size) noexcept
        : messageName_(messageName)
        , data_(data)
        , size_(size)
        , needed_(0)
    {
    }

    // A fixed stretch of `length` bytes. Throws the size failure with the
    // bytes needed so far, "at least" form, when the message is shorter.
    void stretch(std::size_t length);

    // The list counted by the signed byte that ends the stretch before (which
    // must be there). Throws std::length_error for a count of 128 and more,
    // and the size failure for an entry outside the message.
    EntryList byteCountedList();

    // The list counted by the signed 16-bit number that ends the stretch
    // before; 0 and below mean no entries.
    EntryList shortCountedList();

    // The fixed bytes between the last list and the optional-field block,
    // up to and including its count. Throws the size failure in the fixed
    // form when the message is shorter.
    void trailer(std::size_t length);

    // The bytes needed so far: where the next stretch begins.
    std::size_t needed() const noexcept { return needed_; }

private:
    EntryList walk(std::size_t count);

    const char* messageName_;
    const char* data_;
    std::size_t size_;
    std::size_t needed_;
};

// Decodes the entries of a list found by walkEntries, appending one Entry per
// entry with the decoder QUARN_ICE_DEFINE_ENTRY defines for the entry class,
// decodeEntry(Entry&, const char* entry, std::size_t length), found by
// argument-dependent lookup where the list is decoded.
template <typename Entry> void decodeEntries(const char* data, const EntryList& list, std::vector<Entry>& entries)
{
    std::size_t at = list.first;
    for (std::size_t i = 0; i < list.count; ++i)
    {
        const std::size_t length = Wire::loadByte(data + at);
        entries.emplace_back();
        decodeEntry(entries.back(), data + at, length);
        at += length;
    }
}

// Walks the optional-field block whose count stands at `countOffset` (the
// caller has checked that both count bytes lie inside `size`) and calls
// decodeTag(tag, valueOffset, length) for every field; decodeTag skips the
// tags it does not know. Throws the size failure, fixed form, for a tag or
// length outside the message, a negative length (naming the end of the
// length) or a value running past the end.
template <typename DecodeTag>
void decodeOptionalFields(
    const char* messageName, const char* data, std::size_t size, std::size_t countOffset, DecodeTag decodeTag)
{
    const std::int16_t count = Wire::load<std::int16_t>(data + countOffset);
    std::size_t at = countOffset + 2;
    for (std::int16_t i = 0; i < count; ++i)
    {
        if (size < at + 2)
            throwInvalidSize(messageName, size, at + 2, false);
        const std::int16_t tag = Wire::load<std::int16_t>(data + at);
        if (size < at + 4)
            throwInvalidSize(messageName, size, at + 4, false);
        const std::int16_t length = Wire::load<std::int16_t>(data + at + 2);
        if (length < 0)
            throwInvalidSize(messageName, size, at + 4, false);
        const std::size_t end = at + 4 + static_cast<std::size_t>(length);
        if (size < end)
            throwInvalidSize(messageName, size, end, false);
        decodeTag(tag, at + 4, static_cast<std::size_t>(length));
        at = end;
    }
}

// Decodes the value of a known tag into its member and makes it present.
// Throws the optional-field failure when a fixed-width kind is announced with
// another length.
template <typename Kind>
void decodeTaggedValue(OptionalField<typename Kind::Type>& member, const char* fieldName, const char* messageName,
    const char* value, std::size_t length)
{
    if constexpr (Kind::WIDTH == 0)
    {
        FieldCodec<Kind>::decode(value, length, member.value);
    }
    else
    {
        if (length != Kind::WIDTH)
            throwInvalidOptionalFieldSize(fieldName, messageName, length, Kind::WIDTH);
        FieldCodec<Kind>::decode(value, member.value);
    }
    member.isPresent = true;
}

// Writes a list as "<separatedLabel>" (e.g. "; Leg=["), each entry's text
// followed by "; ", then "]".
template <typename Entry>
void appendEntryList(MessageText& text, const char* separatedLabel, const std::vector<Entry>& entries)
{
    Util::TextBuilder& builder = text.label(separatedLabel);
    for (const Entry& entry : entries)
        builder << entry << "; ";
    builder << ']';
}

// Defines `bool Function(Class& target, const char* messageName,
// std::int16_t tag, const char* value, std::size_t length)`, which decodes a
// tag of the table TAGS and returns false for any other tag.
#define QUARN_ICE_DECODE_TAG(tag, name, Kind)                                                                          \
    case (tag):                                                                                                        \
        ::Quarn::ICE::iMpact::MarketData::decodeTaggedValue<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>(       \
            quarnTarget_.name, #name, quarnMessageName_, quarnValue_, quarnLength_);                                   \
        return true;
#define QUARN_ICE_DEFINE_TAG_DECODER(Function, Class, TAGS)                                                            \
    bool Function(Class& quarnTarget_, const char* quarnMessageName_, std::int16_t quarnTag_, const char* quarnValue_, \
        std::size_t quarnLength_)                                                                                      \
    {                                                                                                                  \
        switch (quarnTag_)                                                                                             \
        {                                                                                                              \
            TAGS(QUARN_ICE_DECODE_TAG)                                                                                 \
        }                                                                                                              \
        return false;                                                                                                  \
    }

// Makes every optional member of the table absent.
#define QUARN_ICE_CLEAR_TAG(tag, name, Kind) name.clear();

// Writes "; <name>=<value>" for each present member of the tag table TAGS,
// in tag order, into the MessageText `text`.
#define QUARN_ICE_APPEND_TAG(tag, name, Kind) QUARN_ICE_APPEND_OPTIONAL_FIELD(name, Kind, tag)
#define QUARN_ICE_APPEND_TAGS(TAGS, text, source)                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        ::Quarn::ICE::iMpact::MarketData::MessageText& quarnText_ = (text);                                            \
        const auto& quarnSource_ = (source);                                                                           \
        TAGS(QUARN_ICE_APPEND_TAG)                                                                                     \
    } while (false)

// Entry rows: decode a field when the entry's length covers it; write an O
// field only when present. Used with quarnEntry_, quarnLength_, quarnTarget_
// (decoding) or quarnText_, quarnSource_ (text) in scope.
#define QUARN_ICE_DECODE_ENTRY_FIELD(name, Kind, offset)                                                               \
    if (quarnLength_ >= (offset) + ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::WIDTH)                          \
        ::Quarn::ICE::iMpact::MarketData::FieldCodec<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>::decode(      \
            quarnEntry_ + (offset), quarnTarget_.name);
#define QUARN_ICE_DECODE_ENTRY_OPTIONAL_FIELD(name, Kind, offset)                                                      \
    if (quarnLength_ >= (offset) + ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::WIDTH)                          \
    {                                                                                                                  \
        ::Quarn::ICE::iMpact::MarketData::FieldCodec<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>::decode(      \
            quarnEntry_ + (offset), quarnTarget_.name.value);                                                          \
        quarnTarget_.name.isPresent = true;                                                                            \
    }
#define QUARN_ICE_APPEND_OPTIONAL_FIELD(name, Kind, offset)                                                            \
    if (quarnSource_.name.isPresent)                                                                                   \
        ::Quarn::ICE::iMpact::MarketData::appendField<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>(             \
            quarnText_, "; " #name "=", quarnSource_.name.value);

// Defines, in namespace MarketData, the decoder of the entry class
// Outer::Entry, `void Function(Outer::Entry&, const char* entry,
// std::size_t length)`, and its toString.
#define QUARN_ICE_DEFINE_ENTRY(Function, Outer, Entry, FIELDS)                                                         \
    void Function(Outer::Entry& quarnTarget_, const char* quarnEntry_, std::size_t quarnLength_) {                     \
        FIELDS(QUARN_ICE_DECODE_ENTRY_FIELD, QUARN_ICE_DECODE_ENTRY_OPTIONAL_FIELD)} std::string                       \
    Outer::Entry::toString() const                                                                                     \
    {                                                                                                                  \
        return ::Quarn::ICE::iMpact::MarketData::textOf(*this);                                                        \
    }

// Defines, in namespace Quarn::Util, the append operator of Outer::Entry,
// whose text starts with "<Outer>::<Entry> [".
#define QUARN_ICE_DEFINE_ENTRY_APPEND(Outer, Entry, FIELDS)                                                            \
    QUARN_ICE_DEFINE_NAMED_ENTRY_APPEND(Outer, Entry, #Outer "::" #Entry, FIELDS)

// The same for an entry whose text starts with "<name> [".
#define QUARN_ICE_DEFINE_NAMED_ENTRY_APPEND(Outer, Entry, name, FIELDS)                                                \
    TextBuilder& operator<<(TextBuilder& builder, const ::Quarn::ICE::iMpact::MarketData::Outer::Entry& entry)         \
    {                                                                                                                  \
        using namespace ::Quarn::ICE::iMpact::MarketData; /* the enumerations the table names */                       \
        MessageText quarnText_(builder, (name));                                                                       \
        const auto& quarnSource_ = entry;                                                                              \
        FIELDS(QUARN_ICE_APPEND_FIELD, QUARN_ICE_APPEND_OPTIONAL_FIELD)                                                \
        return quarnText_.close();                                                                                     \
    }

}
}
}
}
