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
//
// Each position is read once, when it is validated: the size prefix, checked
// against what is left of the packet. Dereferencing and advancing use that
// value; comparing two iterators compares what is left, the value validation
// has just checked.
class BinaryMessageIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = BinaryMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = BinaryMessage;

    // An iterator at `current` within a packet ending at `end`; validated.
    QUARN_CME_ALWAYS_INLINE BinaryMessageIterator(const char* current, const char* end)
        : current_(current)
        , rest_(static_cast<std::size_t>(end - current))
    {
        readFrame();
    }

    // Throws "Not enough data to retrieve SBE message. " when exactly one byte
    // is left, or fewer bytes than the size prefix found here. Nothing left
    // is the end, and valid.
    void validate() const
    {
        BinaryMessageIterator copy(*this);
        copy.readFrame();
    }

    // The message here (not at the end), with the checks of the BinaryMessage
    // constructor. A prefix below 2 gives a message of size 0, which fails
    // with the message-header error.
    QUARN_CME_ALWAYS_INLINE BinaryMessage operator*() const
    {
        // One comparison for both: below 10 the message is shorter than its
        // header, and that includes the prefixes below 2.
        if (prefix_ < 2 + messageHeaderSize)
            throwBadBinaryMessage();
        BinaryMessage message(current_ + 2, current_ + prefix_, BinaryMessage::Framed());
        message.firstGroup_ = message.checkCoveredHeader();
        return message;
    }

    // Moves past the message here and validates. A prefix below 2 would not
    // move: it fails with the message-header error instead.
    QUARN_CME_ALWAYS_INLINE BinaryMessageIterator& operator++()
    {
        // Asked as the dereference asks, out of line below that, so that
        // after a dereference every compiler knows the answer.
        if (prefix_ < 2 + messageHeaderSize)
            checkAdvance(prefix_);
        current_ += prefix_;
        rest_ -= prefix_;
        readFrame();
        return *this;
    }

    const char* position() const noexcept { return current_; }

    // Iterators of one packet are compared by what is left of it after their
    // position.
    bool operator==(const BinaryMessageIterator& other) const noexcept { return rest_ == other.rest_; }
    bool operator!=(const BinaryMessageIterator& other) const noexcept { return rest_ != other.rest_; }

private:
    // The advance over a prefix below 10: refused below 2.
    [[gnu::noinline, gnu::cold]] static void checkAdvance(std::size_t prefix)
    {
        if (prefix < 2)
            throwBadBinaryMessage();
    }

    // Reads the frame at current_ as described above; throws as validate.
    QUARN_CME_ALWAYS_INLINE void readFrame()
    {
        if (rest_ < 2)
        {
            if (rest_ != 0)
                throwIncompleteMessage();
            prefix_ = 0;
            return;
        }
        prefix_ = loadLittleEndian<std::uint16_t>(current_);
        if (rest_ < prefix_)
            throwIncompleteMessage();
    }

    const char* current_;
    // Bytes from current_ to the end of the packet.
    std::size_t rest_;
    // The size prefix at current_, at most rest_; 0 at the end.
    std::size_t prefix_;
};

// Walks the messages of a packet known to frame (PacketFraming.h), from its
// first message to the end of the packet: each size prefix is known to fit
// what is left and to cover its message's header and root block, so the walk
// checks no frame. Dereferencing makes the checks the BinaryMessage
// constructor makes beyond the frame (the first group's header, the schema
// version); the next message begins where the one dereferenced ends
// (moveAfter). A packet not known to frame is walked by Packet's iterator.
class FramedMessageIterator
{
public:
    explicit FramedMessageIterator(const char* current) noexcept
        : current_(current)
    {
    }

    QUARN_CME_ALWAYS_INLINE BinaryMessage operator*() const
    {
        BinaryMessage message(current_ + 2, current_ + loadLittleEndian<std::uint16_t>(current_),
                              BinaryMessage::Framed());
        message.firstGroup_ = message.checkCoveredHeader();
        return message;
    }

    // Moves past `message`, the one here: its end is at hand where its size
    // prefix would have to be read again.
    void moveAfter(const BinaryMessage& message) noexcept { current_ = message.end_; }

    bool operator==(const FramedMessageIterator& other) const noexcept { return current_ == other.current_; }
    bool operator!=(const FramedMessageIterator& other) const noexcept { return current_ != other.current_; }

private:
    const char* current_;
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
    QUARN_CME_ALWAYS_INLINE BinaryMessageIterator begin() const
    {
        return BinaryMessageIterator(data_ + packetHeaderSize, data_ + size_);
    }
    QUARN_CME_ALWAYS_INLINE BinaryMessageIterator end() const
    {
        return BinaryMessageIterator(data_ + size_, data_ + size_);
    }

    // The messages of a packet known to frame (PacketFraming.h: framesWithin),
    // walked without checking each frame again (FramedMessageIterator).
    struct FramedMessages
    {
        // The first message and the end of the packet.
        const char* from;
        const char* to;

        FramedMessageIterator begin() const noexcept { return FramedMessageIterator(from); }
        FramedMessageIterator end() const noexcept { return FramedMessageIterator(to); }
    };
    FramedMessages framedMessages() const noexcept { return FramedMessages {data_ + packetHeaderSize, data_ + size_}; }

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
