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

namespace Quarn::CME::Telq
{

inline constexpr std::size_t messageHeaderSize = 8;
// Messages of older schemas lack fields the handler relies on.
inline constexpr unsigned short minimalSchemaVersion = 8;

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
        , size_(size)
    {
        check(data, size);
    }

    // The constructor's checks, for a message at `data` of `size` bytes.
    static void check(const char* data, unsigned short size)
    {
        // The block length is read only once the header is known to be there.
        if (size < messageHeaderSize || loadLittleEndian<std::uint16_t>(data) + messageHeaderSize > size)
            throwBadBinaryMessage();
        const std::uint16_t version = loadLittleEndian<std::uint16_t>(data + 6);
        if (version < minimalSchemaVersion)
            throwBadMessageVersion(version);
    }

    const char* data() const noexcept { return data_; }
    unsigned short size() const noexcept { return size_; }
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
    Group group() const
    {
        const std::size_t start = messageHeaderSize + blockLength();
        const char* cursor = data_ + start;
        std::size_t rest = size_ - start;
        (skipGroup<Preceding>(cursor, rest), ...);
        return Group::locate(cursor, rest, version());
    }

private:
    const char* data_;
    unsigned short size_;
};

}
