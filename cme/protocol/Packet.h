// Packet: the view of one MDP 3.0 packet, and the iterator over its messages.
//
//   |0 seqNumber u32 |4 sendingTime u64 (ns since 1970, UTC) |12 messages ...
//   message: |0 size u16 (counts itself) |2 SBE message (size - 2 bytes) |
//
// The header is 12 bytes, with no padding before the first message. Walking
// checks each size prefix against what is left before it is used, so a
// packet is read only within its bounds; processing stops at the first
// malformed message, after the ones before it.
//
// Views copy nothing and own nothing; see BinaryMessage.h for lifetime and
// threads.
#pragma once

#include "cme/protocol/BinaryMessage.h"
#include "cme/protocol/FramingErrors.h"
#include "cme/protocol/Timestamp.h"
#include "cme/protocol/WireFormat.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Quarn::CME::Telq
{

inline constexpr std::size_t packetHeaderSize = 12;

// Walks the size-prefixed messages between a position and the packet's end.
class BinaryMessageIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = BinaryMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = BinaryMessage;

    // An iterator at `current` within a packet ending at `end`; validated.
    BinaryMessageIterator(const char* current, const char* end)
        : current_(current)
        , end_(end)
    {
        validate();
    }

    // Throws "Not enough data to retrieve SBE message. " when exactly one byte
    // is left, or fewer bytes than the size prefix found here. Nothing left
    // is the end, and valid.
    void validate() const
    {
        const std::size_t rest = static_cast<std::size_t>(end_ - current_);
        if (rest == 0)
            return;
        if (rest == 1 || rest < prefix())
            throwIncompleteMessage();
    }

    // The message here (not at the end). A prefix below 2 gives a message of
    // size 0, which fails with the message-header error.
    BinaryMessage operator*() const
    {
        const std::uint16_t size = prefix();
        return BinaryMessage(current_ + 2, static_cast<unsigned short>(size < 2 ? 0 : size - 2));
    }

    // Moves past the message here and validates. A prefix below 2 would not
    // move: it fails with the message-header error instead.
    BinaryMessageIterator& operator++()
    {
        const std::uint16_t size = prefix();
        if (size < 2)
            throwBadBinaryMessage();
        current_ += size;
        validate();
        return *this;
    }

    const char* position() const noexcept { return current_; }

    bool operator==(const BinaryMessageIterator& other) const noexcept { return current_ == other.current_; }
    bool operator!=(const BinaryMessageIterator& other) const noexcept { return current_ != other.current_; }

private:
    std::uint16_t prefix() const noexcept { return loadLittleEndian<std::uint16_t>(current_); }

    const char* current_;
    const char* end_;
};

class Packet
{
public:
    // The packet of `size` bytes at `data`; throws the packet-size error
    // (throwBadPacket) when size is below the 12-byte header.
    Packet(const void* data, std::size_t size)
        : data_(static_cast<const char*>(data))
        , size_(size)
    {
        if (size < packetHeaderSize)
            throwBadPacket(size, packetHeaderSize);
    }

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

    std::uint32_t seqNumber() const noexcept { return loadLittleEndian<std::uint32_t>(data_); }
    Timestamp sendingTime() const noexcept { return Timestamp(loadLittleEndian<std::uint64_t>(data_ + 4)); }

    // The messages: begin is validated as it is made, so a packet whose first
    // prefix does not fit throws here.
    BinaryMessageIterator begin() const { return BinaryMessageIterator(data_ + packetHeaderSize, data_ + size_); }
    BinaryMessageIterator end() const { return BinaryMessageIterator(data_ + size_, data_ + size_); }

protected:
    // An empty view (no bytes) for holders that fill it later through
    // assign(); an empty view must not be walked or read.
    Packet() noexcept
        : data_(nullptr)
        , size_(0)
    {
    }

    // Points the view at `size` bytes at `data`; the same check as the public
    // constructor, so a filled view always holds the header.
    void assign(const void* data, std::size_t size)
    {
        if (size < packetHeaderSize)
            throwBadPacket(size, packetHeaderSize);
        data_ = static_cast<const char*>(data);
        size_ = size;
    }

    // Back to the empty view.
    void clear() noexcept
    {
        data_ = nullptr;
        size_ = 0;
    }

private:
    const char* data_;
    std::size_t size_;
};

}
