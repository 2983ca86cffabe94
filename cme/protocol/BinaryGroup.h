// Repeating groups of SBE messages: the group headers, the entry view base and
// BinaryGroup, the view of one group.
//
//   GroupSize (3 bytes)        |0 blockLength u16 |2 numInGroup u8 |
//   GroupSize8Byte (8 bytes)   |0 blockLength u16 |2 padding (5)   |7 numInGroup u8 |
//   GroupSizeEncoding (4)      |0 blockLength u16 |2 numInGroup u16 |
//
// The entries follow their header back to back, each blockLength bytes; the
// next group starts right after the last entry. A group is checked once, when
// it is located: header and entries must lie inside the message, and a group
// with entries must have entries at least as long as the entry class reads.
// After that, entry fields are read without further checks. A located group
// also knows where the message ends, so the group after it is located from
// its end with one header read (BinaryMessage::groupAfter) instead of a walk
// from the root block.
//
// A group whose type names the header of the group after it (Next) proves
// that header with the comparison that proves its own entries: their end
// plus the next header must lie inside the message. When only the entries
// fit, the group is still good, and it hands the next group the stand-in
// header of missingGroupHeader() in place of the one that is cut off; that
// group is refused with the repeating-group error when it is located, as it
// would have been by its own header check.
//
// Thread safety: immutable views; see BinaryMessage.h for their lifetime.
#pragma once

#include "cme/protocol/FramingErrors.h"
#include "cme/protocol/WireFormat.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quarn::CME::Telq
{

struct GroupSize
{
    static constexpr std::size_t encodedSize_ = 3;

    static GroupSize decode(const char* p) noexcept
    {
        return GroupSize {loadLittleEndian<std::uint16_t>(p), loadLittleEndian<std::uint8_t>(p + 2)};
    }

    std::uint16_t blockLength;
    std::uint8_t numInGroup;
};

struct GroupSize8Byte
{
    static constexpr std::size_t encodedSize_ = 8;

    static GroupSize8Byte decode(const char* p) noexcept
    {
        return GroupSize8Byte {loadLittleEndian<std::uint16_t>(p), loadLittleEndian<std::uint8_t>(p + 7)};
    }

    std::uint16_t blockLength;
    std::uint8_t numInGroup;
};

// No message uses this dimension; it exists as a value with a text form.
struct GroupSizeEncoding
{
    static constexpr std::size_t encodedSize_ = 4;

    static GroupSizeEncoding decode(const char* p) noexcept
    {
        return GroupSizeEncoding {loadLittleEndian<std::uint16_t>(p), loadLittleEndian<std::uint16_t>(p + 2)};
    }

    std::uint16_t blockLength;
    std::uint16_t numInGroup;
};

class BinaryMessage;

// The header size of the group after a group: 0 after the last.
template <typename Next>
inline constexpr std::size_t nextHeaderSize = Next::encodedSize_;
template <>
inline constexpr std::size_t nextHeaderSize<void> = 0;

// Builds views whose constructors skip the checks, for the code that has
// just made those checks. Every view class befriends it.
class ViewAccess
{
    template <typename Entry>
    static Entry entry(const char* data, std::uint16_t size, std::uint16_t version) noexcept
    {
        return Entry(data, size, version);
    }

    template <typename Message>
    static Message message(const BinaryMessage& checked) noexcept
    {
        return Message(checked);
    }

    template <typename, typename, typename, typename>
    friend class BinaryGroup;
    friend struct Typing;
};

// Base of the entry views: the entry's first byte, its length (the group's
// blockLength, at least the entry class's minimum) and the message's schema
// version. Derived classes define minimumSize_ (the bytes they read) and
// name_ (for example "IncrementalRefreshBook46.Entry").
class GroupEntry
{
public:
    const char* data() const noexcept { return data_; }
    std::uint16_t size() const noexcept { return size_; }
    std::uint16_t version() const noexcept { return version_; }

protected:
    GroupEntry(const char* data, std::uint16_t size, std::uint16_t version) noexcept
        : data_(data)
        , size_(size)
        , version_(version)
    {
    }

private:
    const char* data_;
    std::uint16_t size_;
    std::uint16_t version_;
};

// The address of p, for bound checks: a position computed from wire values
// is compared with the end of its block as a number, at full width, and made
// a pointer only once it is known to lie inside.
QUARN_CME_ALWAYS_INLINE std::uintptr_t addressOf(const char* p) noexcept
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// The end of the group whose header is at `cursor` in a message ending at
// `end`: the first byte after its last entry, where the next group starts.
// Throws the repeating-group error when the header or the entries do not
// fit. The length is computed at full width. Each check compares a position
// the walk needs anyway with the message end.
template <typename Header>
QUARN_CME_ALWAYS_INLINE const char* checkedGroupEnd(const char* cursor, const char* end, Header& header)
{
    if (addressOf(cursor) + Header::encodedSize_ > addressOf(end))
        throwBadBinaryGroup();
    header = Header::decode(cursor);
    const std::size_t entries = std::size_t(header.numInGroup) * header.blockLength;
    if (addressOf(cursor) + Header::encodedSize_ + entries > addressOf(end))
        throwBadBinaryGroup();
    return cursor + Header::encodedSize_ + entries;
}

// Steps over one group headed by Header, in a message ending at `end`.
template <typename Header>
QUARN_CME_ALWAYS_INLINE void skipGroup(const char*& cursor, const char* end)
{
    Header header;
    cursor = checkedGroupEnd(cursor, end, header);
}

// Next is the header type of the group located after this one, void for the
// last group (or where the group after is not located from this one).
template <typename Entry, typename Header, typename Length = unsigned short, typename Next = void>
class BinaryGroup
{
public:
    using Count = decltype(Header::numInGroup);
    using HeaderType = Header;
    using NextHeaderType = Next;

    // Counts the entries left rather than comparing positions: the loop
    // over a group then ends on the count it already holds, and a group
    // known to have entries enters its loop without a comparison.
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Entry;

        Entry operator*() const noexcept { return ViewAccess::entry<Entry>(current_, size_, version_); }

        Iterator& operator++() noexcept
        {
            current_ += size_;
            --left_;
            return *this;
        }

        Iterator operator++(int) noexcept
        {
            Iterator before = *this;
            ++*this;
            return before;
        }

        // Iterators of one group are equal where as many entries are left.
        bool operator==(const Iterator& other) const noexcept { return left_ == other.left_; }
        bool operator!=(const Iterator& other) const noexcept { return left_ != other.left_; }

    private:
        friend class BinaryGroup;

        Iterator(const char* current, std::size_t left, std::uint16_t size, std::uint16_t version) noexcept
            : current_(current)
            , left_(left)
            , size_(size)
            , version_(version)
        {
        }

        const char* current_;
        // Entries from current_ to the end of the group.
        std::size_t left_;
        std::uint16_t size_;
        std::uint16_t version_;
    };

    // The group whose header is at `cursor`, with `rest` bytes left in the
    // message of schema version `version`. Throws the repeating-group error
    // when the header or the entries do not fit, and the not-enough-data error
    // naming Entry::name_ when the group has entries shorter than
    // Entry::minimumSize_ (an empty group passes whatever its entry size).
    QUARN_CME_ALWAYS_INLINE static BinaryGroup locate(const char* cursor, std::size_t rest, std::uint16_t version)
    {
        return locateUpTo(cursor, cursor + rest, version);
    }

    Count count() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // The length of one entry on the wire (the header's blockLength).
    std::uint16_t entrySize() const noexcept { return entrySize_; }
    // Header plus entries, in bytes.
    Length length() const noexcept { return static_cast<Length>(Header::encodedSize_ + (entriesEnd_ - first_)); }
    std::uint16_t version() const noexcept { return version_; }

    // Entry `index`; throws std::out_of_range when index >= count().
    Entry operator[](std::size_t index) const
    {
        if (index >= count_)
            throwBadGroupEntryIndex(index, count_);
        return ViewAccess::entry<Entry>(first_ + index * entrySize_, entrySize_, version_);
    }

    Iterator begin() const noexcept { return Iterator(first_, count_, entrySize_, version_); }
    Iterator end() const noexcept { return Iterator(entriesEnd_, 0, entrySize_, version_); }

private:
    friend class BinaryMessage;

    static constexpr std::size_t nextHeaderSize_ = nextHeaderSize<Next>;

    BinaryGroup(const char* first, const char* entriesEnd, const char* next, const char* messageEnd,
                std::uint16_t entrySize, Count count, std::uint16_t version) noexcept
        : first_(first)
        , entriesEnd_(entriesEnd)
        , next_(next)
        , messageEnd_(messageEnd)
        , entrySize_(entrySize)
        , count_(count)
        , version_(version)
    {
    }

    // locate, for a message ending at `end`.
    QUARN_CME_ALWAYS_INLINE static BinaryGroup locateUpTo(const char* cursor, const char* end, std::uint16_t version)
    {
        // The header size on the end's side, as in nextAt.
        if (addressOf(cursor) > addressOf(end) - Header::encodedSize_)
            throwBadBinaryGroup();
        return locateAt(cursor, end, version);
    }

    // locateUpTo for a header known to be readable: proven inside the message
    // by the group before, or the stand-in of a header that is cut off, which
    // fails the entry size check and is refused there.
    QUARN_CME_ALWAYS_INLINE static BinaryGroup locateAt(const char* cursor, const char* end, std::uint16_t version)
    {
        static_assert(Entry::minimumSize_ > 0, "the stand-in header must fail the entry size check");
        const Header header = Header::decode(cursor);
        // At full width from here: the fields are widened once, as loaded.
        const std::size_t count = header.numInGroup;
        const std::size_t entrySize = header.blockLength;
        const char* first = cursor + Header::encodedSize_;
        // An empty group is proven by its header alone: no entry is read,
        // whatever their length. Its end is its first byte, inside.
        if (count == 0)
        {
            const char* next = nextHeaderSize_ == 0 ? first : nextAt(addressOf(first), first, end);
            return BinaryGroup(first, first, next, end, header.blockLength, 0, version);
        }
        // Entries long enough pass on this one comparison; the rest is rare.
        if (entrySize < Entry::minimumSize_)
            checkShortEntries(cursor, end);
        const std::size_t entries = count * entrySize;
        const char* next = nextAt(addressOf(first) + entries, first, end);
        return BinaryGroup(first, first + entries, next, end, header.blockLength, header.numInGroup, version);
    }

    // Where the group after this one starts, for entries ending at the
    // address `entriesEnd` (first plus their length) in a message ending at
    // `end`: there when the entries and the next header fit; the stand-in
    // header when only the entries do; else the repeating-group error.
    QUARN_CME_ALWAYS_INLINE static const char* nextAt(std::uintptr_t entriesEnd, const char* first, const char* end)
    {
        // The header size moves to the end's side: the entries' end is then
        // the value the next group starts from. No address is below 8.
        if (entriesEnd > addressOf(end) - nextHeaderSize_)
            return shortTail(entriesEnd, end);
        return first + (entriesEnd - addressOf(first));
    }

    [[gnu::noinline, gnu::cold]] static const char* shortTail(std::uintptr_t entriesEnd, const char* end)
    {
        if (entriesEnd > addressOf(end))
            throwBadBinaryGroup();
        return missingGroupHeader();
    }

    // The group at `cursor`, whose header is readable and whose entries are
    // shorter than Entry reads: refused unless it is empty, with the
    // repeating-group error first when its entries do not fit either, or when
    // its header is the stand-in of one that is cut off.
    [[gnu::noinline, gnu::cold]] static void checkShortEntries(const char* cursor, const char* end)
    {
        if (cursor == missingGroupHeader())
            throwBadBinaryGroup();
        Header header;
        checkedGroupEnd(cursor, end, header);
        if (header.numInGroup != 0)
            throwBadBinaryData(Entry::name_);
    }

    // Where the next group's header starts: the end of the entries, or the
    // stand-in header where Next is not void and its header is cut off.
    const char* following() const noexcept { return next_; }

    const char* first_;
    // One past the last entry.
    const char* entriesEnd_;
    const char* next_;
    // One past the last byte of the message the group was located in.
    const char* messageEnd_;
    std::uint16_t entrySize_;
    Count count_;
    std::uint16_t version_;
};

}
