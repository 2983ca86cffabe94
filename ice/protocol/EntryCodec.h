// Decoding and printing length-prefixed list entries, and the size walk that
// bounds a message's lists before anything is decoded (internal).
//
// Entries are decoded only after SizeWalk has proved that each one lies whole
// inside the message, so the field reads below check nothing but the entry's
// own length.
//
// Thread safety: no state; everything is reentrant.
#pragma once

#include "ice/protocol/EntryLayout.h"
#include "ice/protocol/FieldCodec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// Bounds the stretches and lists of one message of `size` bytes. Every failure
// is the size failure naming the message.
class SizeWalk
{
public:
    SizeWalk(const char* messageName, const char* data, std::size_t size) noexcept
        : messageName_(messageName)
        , data_(data)
        , size_(size)
    {
    }

    // Fails in the at-least form unless `end` bytes are available.
    void require(std::size_t end) const
    {
        if (size_ < end)
            throwInvalidSize(messageName_, size_, end, true);
    }

    // Fails in the fixed-size form unless `end` bytes are available: the last
    // check, once every list has been walked.
    void requireAll(std::size_t end) const
    {
        if (size_ < end)
            throwInvalidSize(messageName_, size_, end, false);
    }

    // Walks `count` entries from `start`, each led by a one-byte length
    // (unsigned) that counts the whole entry, and returns the first byte after
    // the last one. Each length byte must lie inside the message and so must
    // the end of the list. A length of 0 would make every later entry read the
    // same byte; it fails naming the first byte such an entry would need past
    // its start.
    std::size_t walkByteEntries(std::size_t start, unsigned count) const
    {
        std::size_t at = start;
        for (unsigned i = 0; i < count; ++i)
        {
            require(at + 1);
            const std::uint8_t length = Wire::loadByte(data_ + at);
            if (length == 0)
                throwInvalidSize(messageName_, size_, at + 1, true);
            at += length;
        }
        require(at);
        return at;
    }

    const char* messageName() const noexcept { return messageName_; }
    std::size_t size() const noexcept { return size_; }

private:
    const char* messageName_;
    const char* data_;
    std::size_t size_;
};

// The length byte of the entry at `at`.
inline std::size_t entryLength(const char* at) noexcept
{
    return Wire::loadByte(at);
}

// Row expanders of the decoding walk: a row is read when the entry's length
// covers it whole.
#define QUARN_ICE_DECODE_COVERED_FIELD(name, Kind, offset)                                                             \
    if (quarnLength_ >= (offset) + ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::WIDTH)                          \
        ::Quarn::ICE::iMpact::MarketData::FieldCodec<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>::decode(      \
            quarnBase_ + (offset), quarnTarget_.name);
#define QUARN_ICE_DECODE_COVERED_OPTIONAL(name, Kind, offset)                                                          \
    if (quarnLength_ >= (offset) + ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::WIDTH)                          \
    {                                                                                                                  \
        ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::Type quarnValue_ =                                         \
            ::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind::initial();                                             \
        ::Quarn::ICE::iMpact::MarketData::FieldCodec<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>::decode(      \
            quarnBase_ + (offset), quarnValue_);                                                                       \
        quarnTarget_.name.assign(quarnValue_);                                                                         \
    }

// Reads into `target` (a default entry) the rows of the entry table FIELDS
// that the entry at `base`, of `length` bytes, covers. The caller has checked
// that the entry lies inside the message.
#define QUARN_ICE_DECODE_ENTRY_FIELDS(FIELDS, target, base, length)                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        auto& quarnTarget_ = (target);                                                                                 \
        const char* const quarnBase_ = (base);                                                                         \
        const std::size_t quarnLength_ = (length);                                                                     \
        FIELDS(QUARN_ICE_DECODE_COVERED_FIELD, QUARN_ICE_DECODE_COVERED_OPTIONAL)                                      \
    } while (false)

// Writes an optional row only when present.
#define QUARN_ICE_APPEND_PRESENT_FIELD(name, Kind, offset)                                                             \
    if (quarnSource_.name.isPresent)                                                                                   \
        ::Quarn::ICE::iMpact::MarketData::appendField<::Quarn::ICE::iMpact::MarketData::FieldKinds::Kind>(             \
            quarnText_, "; " #name "=", quarnSource_.name.value);

// Writes the rows of the entry table FIELDS from `source` into the
// MessageText `text`: every plain row, and the optional rows that are present.
#define QUARN_ICE_APPEND_ENTRY_FIELDS(FIELDS, text, source)                                                            \
    do                                                                                                                 \
    {                                                                                                                  \
        ::Quarn::ICE::iMpact::MarketData::MessageText& quarnText_ = (text);                                            \
        const auto& quarnSource_ = (source);                                                                           \
        FIELDS(QUARN_ICE_APPEND_FIELD, QUARN_ICE_APPEND_PRESENT_FIELD)                                                 \
    } while (false)

// The entry count of a one-byte count field. The count is signed on the wire;
// 128 or more cannot size a list and throws std::length_error naming the
// message and the list.
unsigned checkedByteCount(const char* messageName, const char* listName, const char* at);

// Appends `count` entries from `at` to `list`, each read by the decodeEntry
// overload of its type (found by argument-dependent lookup), and returns the
// first byte after them. SizeWalk::walkByteEntries has bounded the list.
template <typename Entry>
const char* decodeByteEntries(std::vector<Entry>& list, const char* at, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        list.emplace_back();
        decodeEntry(list.back(), at);
        at += entryLength(at);
    }
    return at;
}

// Writes "; <label>=[", each entry's text followed by "; ", and "]".
template <typename Entry>
void appendEntryList(MessageText& text, const char* separatedLabel, const std::vector<Entry>& entries)
{
    Util::TextBuilder& builder = text.label(separatedLabel);
    builder << '[';
    for (const Entry& entry : entries)
        builder << entry << "; ";
    builder << ']';
}

}
}
}
}
