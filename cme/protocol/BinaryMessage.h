// BinaryMessage: the view of one SBE message inside an MDP 3.0 packet.
//
//   |0 blockLength u16 |2 templateId u16 |4 schemaId u16 |6 version u16 |
//   |8 root block (blockLength bytes) ... |8+blockLength repeating groups ...|
//
// Root fields lie at fixed offsets from the message start whatever
// blockLength says; blockLength only tells where the first group begins.
// The typed views of the templates derive from BinaryMessage, are made by
// typify (Typify.h) and add field and group accessors over the same bytes.
//
// Views copy nothing and own nothing: a view, and every pointer, entry or
// group taken from it, is valid while the packet buffer is alive and
// unchanged. Views are immutable; any number of threads may read through
// their own views.
#pragma once

#include "cme/protocol/BinaryGroup.h"
#include "cme/protocol/FramingErrors.h"
#include "cme/protocol/WireFormat.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Quarn::CME::Telq
{

inline constexpr std::size_t messageHeaderSize = 8;
// The bytes of a first group's header proven with the root block: those of
// the shortest header, GroupSize.
inline constexpr std::size_t provenHeaderSize = GroupSize::encodedSize_;

struct MessageHeader
{
    static constexpr std::size_t encodedSize_ = messageHeaderSize;

    static MessageHeader decode(const char* p) noexcept
    {
        return MessageHeader {loadLittleEndian<std::uint16_t>(p), loadLittleEndian<std::uint16_t>(p + 2),
                              loadLittleEndian<std::uint16_t>(p + 4), loadLittleEndian<std::uint16_t>(p + 6)};
    }

    std::uint16_t blockLength;
    std::uint16_t templateId;
    std::uint16_t schemaId;
    std::uint16_t version;
};

class BinaryMessage
{
public:
    // The message of `size` bytes at `data` (header included). Throws the
    // message-header error when size < 8 or the root block runs past the
    // end, then the version error when the schema version is below 8.
    BinaryMessage(const char* data, unsigned short size)
        : data_(data)
        , firstGroup_(nullptr)
        , end_(data + size)
    {
        // The block length is read only once the header is known to be there.
        if (size < messageHeaderSize)
            throwBadBinaryMessage();
        firstGroup_ = checkCoveredHeader();
    }

    // The constructor's checks, for a message at `data` of `size` bytes.
    QUARN_CME_ALWAYS_INLINE static void check(const char* data, unsigned short size)
    {
        BinaryMessage(data, size);
    }

    const char* data() const noexcept { return data_; }
    unsigned short size() const noexcept { return static_cast<unsigned short>(end_ - data_); }
    // The root block.
    const char* body() const noexcept { return data_ + messageHeaderSize; }

    std::uint16_t blockLength() const noexcept { return loadLittleEndian<std::uint16_t>(data_); }
    std::uint16_t templateId() const noexcept { return loadLittleEndian<std::uint16_t>(data_ + 2); }
    std::uint16_t schemaId() const noexcept { return loadLittleEndian<std::uint16_t>(data_ + 4); }
    std::uint16_t version() const noexcept { return loadLittleEndian<std::uint16_t>(data_ + 6); }
    MessageHeader header() const noexcept { return MessageHeader::decode(data_); }

protected:
    // Group k of the message, counted from 1, where Preceding are the header
    // types of groups 1 to k-1: every call walks from the root block over
    // the preceding groups, checking each, so no position is cached. Throws
    // as BinaryGroup::locate and skipGroup do.
    template <typename Group, typename... Preceding>
    QUARN_CME_ALWAYS_INLINE Group group() const
    {
        // The first group's header was proven with the root block.
        if constexpr (sizeof...(Preceding) == 0 && firstHeaderProven<typename Group::HeaderType>)
            return Group::locateAt(firstGroup_, messageEnd(), version());
        const char* cursor = groupsBegin();
        const char* end = messageEnd();
        (skipGroup<Preceding>(cursor, end), ...);
        return Group::locateUpTo(cursor, end, version());
    }

    // Group k of the message given group k-1, `previous`, taken from this
    // view: located at the end of `previous`, so only group k's header is
    // read and checked (and not even checked where the type of `previous`
    // names group k's header: `previous` has proven it). A `previous` located
    // in another message is not used; group k is then found by the walk of
    // group<Group, Preceding...>(). Throws as BinaryGroup::locate does.
    template <typename Group, typename... Preceding, typename Previous>
    QUARN_CME_ALWAYS_INLINE Group groupAfter(const Previous& previous) const
    {
        using Next = typename Previous::NextHeaderType;
        static_assert(std::is_void_v<Next> || std::is_same_v<Next, typename Group::HeaderType>,
                      "the group before names another header as the next");
        if (__builtin_expect(previous.messageEnd_ != messageEnd(), 0))
            return groupByWalk<Group, Preceding...>(*this);
        // The version comes from `previous` too: the message's bytes are no
        // longer needed once its first group is found.
        if constexpr (std::is_void_v<Next>)
            return Group::locateUpTo(previous.following(), previous.messageEnd_, previous.version_);
        else
            return Group::locateAt(previous.following(), previous.messageEnd_, previous.version_);
    }

    // For walks that take every group in order: the first group's header.
    const char* groupsBegin() const noexcept { return data_ + (messageHeaderSize + blockLength()); }

    // Whether a first group headed by Header is proven readable, or stood in
    // for, by the check of the root block (void: the message has no group).
    template <typename Header>
    static constexpr bool firstHeaderProven = !std::is_void_v<Header> && nextHeaderSize<Header> <= provenHeaderSize;

    // Where a walk over every group in order starts when the first group is
    // headed by Header: where firstHeaderProven holds, the proven header
    // or the stand-in of one that is cut off; else the root block's end.
    template <typename Header>
    const char* firstGroupCursor() const noexcept
    {
        if constexpr (firstHeaderProven<Header>)
            return firstGroup_;
        else
            return groupsBegin();
    }

    // The group whose header is at `cursor` (groupsBegin() or where the
    // group before left it); moves `cursor` to where the next group starts.
    // HeaderProven: the group before was of a type naming this group's
    // header as its next. Throws as BinaryGroup::locate does.
    template <typename Group, bool HeaderProven = false>
    QUARN_CME_ALWAYS_INLINE Group nextGroup(const char*& cursor) const
    {
        const Group group = HeaderProven ? Group::locateAt(cursor, messageEnd(), version())
                                         : Group::locateUpTo(cursor, messageEnd(), version());
        cursor = group.following();
        return group;
    }

private:
    friend class BinaryMessageIterator;
    friend class FramedMessageIterator;
    friend struct Typing;

    // The checks of the constructor once the size is known to cover the
    // header, on the bytes as they are now: the root block must fit, then
    // the version must be at least 8. Returns what firstGroup_ holds. typify
    // repeats them in the same form; where the same bytes were just checked,
    // the compiler drops the repetition.
    QUARN_CME_ALWAYS_INLINE const char* checkCoveredHeader() const
    {
        // Every caller has made sure that the header is there. One
        // comparison, at full width, proves the root block and the header
        // of a first group after it; the rest is rare (a message without
        // groups, or a first group cut off).
        const std::size_t rootEnd = messageHeaderSize + blockLength();
        const std::size_t size = std::size_t(end_ - data_);
        const char* firstGroup = data_ + rootEnd;
        // Against the size less the proven bytes (the size covers the
        // header, so this does not wrap): clang then keeps no second sum of
        // the block length.
        if (__builtin_expect(rootEnd > size - provenHeaderSize, 0))
        {
            if (rootEnd > size)
                throwBadBinaryMessage();
            firstGroup = missingGroupHeader();
        }
        const std::uint16_t version = this->version();
        if (version < minimalSchemaVersion)
            throwBadMessageVersion(version);
        return firstGroup;
    }

    // Marks the construction by the message iterators and by check, which
    // make the constructor's checks themselves.
    struct Framed
    {
    };

    BinaryMessage(const char* data, const char* end, Framed) noexcept
        : data_(data)
        , firstGroup_(nullptr)
        , end_(end)
    {
    }

    const char* messageEnd() const noexcept { return end_; }

    // The walk of groupAfter for a group of another message, out of line:
    // it is never taken on the packet path. The message is taken by value,
    // so that calling this does not make a caller keep its view in memory.
    template <typename Group, typename... Preceding>
    [[gnu::noinline, gnu::cold]] static Group groupByWalk(BinaryMessage message)
    {
        return message.group<Group, Preceding...>();
    }

    const char* data_;
    // The first group's header where provenHeaderSize bytes of it lie inside
    // the message, else the stand-in of missingGroupHeader(), refused as a
    // group when located (so that a message whose first group is cut off
    // is still read up to that group).
    const char* firstGroup_;
    // One past the last byte. Kept rather than the size: the packet walk
    // has it at hand as the next message's start, every group check
    // compares with it, and the size is wanted only by rare paths. Last, so
    // that g++ does not build it and data_ together in a vector register.
    const char* end_;
};

}
