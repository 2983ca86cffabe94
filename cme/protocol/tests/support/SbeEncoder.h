// SbeEncoder: builds MDP 3.0 packets byte by byte for tests, fuzz seeds and
// benchmarks of every CME area.
//
//   SbeEncoder e(7, sendingTime);                  // packet header
//   e.message(46, 11)                              // header + zeroed root block
//       .set<std::uint64_t>(8, transactTime)       // root offsets count from the message start
//       .set<std::uint8_t>(16, 0x80)
//       .group(32, 1).entry()                      // GroupSize header, one zeroed entry
//       .set<std::int64_t>(0, Sbe::nullPrice)      // entry offsets count from the entry start
//       .group8(24, 0);                            // GroupSize8Byte header
//   std::vector<char> bytes = e.packet();
//
// Everything is little-endian. The declared sizes (block length, entry size,
// entry count, size prefix) are written as given and may disagree with the
// bytes that follow, so malformed input is as easy to build as good input.
// Header-only, so any test program or benchmark can include it.
#pragma once

#include "cme/protocol/FieldReaders.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

class SbeEncoder
{
public:
    static constexpr std::uint16_t defaultVersion_ = 9;
    static constexpr std::uint16_t defaultSchemaId_ = 1;

    explicit SbeEncoder(std::uint32_t seqNumber = 1, std::uint64_t sendingTime = 0)
    {
        put(seqNumber);
        put(sendingTime);
    }

    // Starts a message (closing the previous one): size prefix, message header
    // and a zero-filled root block of blockLength bytes. The root is the
    // current block; its offsets count from the first header byte.
    SbeEncoder& message(std::uint16_t templateId, std::uint16_t blockLength,
                        std::uint16_t version = defaultVersion_, std::uint16_t schemaId = defaultSchemaId_)
    {
        close();
        messageStart_ = bytes_.size();
        put(std::uint16_t(0));
        block_ = bytes_.size();
        put(blockLength);
        put(templateId);
        put(schemaId);
        put(version);
        bytes_.resize(bytes_.size() + blockLength, '\0');
        return *this;
    }

    // Writes value at offset of the current block (message root or latest entry).
    template <typename T>
    SbeEncoder& set(std::size_t offset, T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const std::size_t at = block_ + offset;
        if (at + sizeof(T) > bytes_.size())
            throw std::logic_error("SbeEncoder: field beyond the bytes written");
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
        return *this;
    }

    // Writes text into a field of width bytes, NUL-padded.
    SbeEncoder& setText(std::size_t offset, const std::string& text, std::size_t width)
    {
        if (text.size() > width || block_ + offset + width > bytes_.size())
            throw std::logic_error("SbeEncoder: text beyond its field");
        std::memset(bytes_.data() + block_ + offset, 0, width);
        std::memcpy(bytes_.data() + block_ + offset, text.data(), text.size());
        return *this;
    }

    // Overwrites the message header's block length without touching the root.
    SbeEncoder& blockLength(std::uint16_t value)
    {
        std::memcpy(bytes_.data() + messageStart_ + 2, &value, sizeof value);
        return *this;
    }

    // A GroupSize header: entry size, entry count.
    SbeEncoder& group(std::uint16_t entrySize, std::uint8_t count)
    {
        requireMessage();
        put(entrySize);
        put(count);
        entrySize_ = entrySize;
        return *this;
    }

    // A GroupSize8Byte header: entry size, five padding bytes, entry count.
    SbeEncoder& group8(std::uint16_t entrySize, std::uint8_t count)
    {
        requireMessage();
        put(entrySize);
        bytes_.resize(bytes_.size() + 5, '\0');
        put(count);
        entrySize_ = entrySize;
        return *this;
    }

    // Appends a zero-filled entry of the latest group's entry size (or of
    // `size` bytes) and makes it the current block.
    SbeEncoder& entry() { return entry(entrySize_); }

    SbeEncoder& entry(std::size_t size)
    {
        requireMessage();
        block_ = bytes_.size();
        bytes_.resize(bytes_.size() + size, '\0');
        return *this;
    }

    // Appends bytes to the current message.
    SbeEncoder& raw(std::initializer_list<unsigned char> bytes)
    {
        requireMessage();
        for (unsigned char b : bytes)
            bytes_.push_back(static_cast<char>(b));
        return *this;
    }

    // Cuts the current SBE message (header included) to `size` bytes.
    SbeEncoder& truncate(std::size_t size)
    {
        requireMessage();
        if (messageStart_ + 2 + size > bytes_.size())
            throw std::logic_error("SbeEncoder: truncating beyond the end");
        bytes_.resize(messageStart_ + 2 + size);
        return *this;
    }

    // The size prefix to write for the current message instead of its length + 2.
    SbeEncoder& sizePrefix(std::uint16_t prefix)
    {
        requireMessage();
        prefix_ = prefix;
        return *this;
    }

    // Appends bytes after the last message (closing it).
    SbeEncoder& trailing(std::initializer_list<unsigned char> bytes)
    {
        close();
        for (unsigned char b : bytes)
            bytes_.push_back(static_cast<char>(b));
        return *this;
    }

    // The packet so far; the current message is closed.
    std::vector<char> packet()
    {
        close();
        return bytes_;
    }

    // The SBE bytes of the current message (no size prefix), for tests of a
    // single message.
    std::vector<char> messageBytes() const
    {
        requireMessage();
        return std::vector<char>(bytes_.begin() + static_cast<std::ptrdiff_t>(messageStart_ + 2), bytes_.end());
    }

private:
    template <typename T>
    void put(T value)
    {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
    }

    void requireMessage() const
    {
        if (!isOpen())
            throw std::logic_error("SbeEncoder: no message started");
    }

    bool isOpen() const { return messageStart_ != noMessage_; }

    void close()
    {
        if (!isOpen())
            return;
        const std::size_t length = bytes_.size() - messageStart_;
        if (length > 0xFFFF)
            throw std::logic_error("SbeEncoder: message longer than a size prefix can say");
        const std::uint16_t prefix = prefix_ ? *prefix_ : static_cast<std::uint16_t>(length);
        std::memcpy(bytes_.data() + messageStart_, &prefix, sizeof prefix);
        messageStart_ = noMessage_;
        prefix_.reset();
    }

    static constexpr std::size_t noMessage_ = static_cast<std::size_t>(-1);

    std::vector<char> bytes_;
    std::size_t messageStart_ = noMessage_;
    // Start of the current block: the message header for the root, else the entry.
    std::size_t block_ = 0;
    std::uint16_t entrySize_ = 0;
    std::optional<std::uint16_t> prefix_;
};

}
