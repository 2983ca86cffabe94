// The growable byte store: payload of every pooled network message and the
// handlers' scratch buffer.
//
// The bytes in use run from data() for length() bytes; capacity() bytes are
// allocated. When an operation needs room for n bytes and the capacity is
// below n, the block is reallocated to n × growthFactor() bytes, so with
// factor 2 a buffer filled by appends doubles whenever it grows.
//
// Every failure throws Quarn::Util::Exception and leaves the buffer as it was
// (assignment, which empties the target before it grows, leaves it empty).
// Sources may lie inside the buffer's own block. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace Quarn
{
namespace Util
{

class ByteBuffer
{
public:
    // An empty buffer without a block. Throws for a growth factor below 1.
    explicit ByteBuffer(int growthFactor);
    // Growth factor 2; a copy of count bytes with room for 2 × count.
    ByteBuffer(const char* bytes, std::size_t count);
    ByteBuffer(const unsigned char* bytes, std::size_t count);
    explicit ByteBuffer(const std::string& bytes);
    // Same growth factor and capacity as other, holding its bytes.
    ByteBuffer(const ByteBuffer& other);
    ~ByteBuffer();

    // Replace the bytes; the growth factor stays.
    ByteBuffer& operator=(const ByteBuffer& other);
    void assign(const ByteBuffer& other);
    void assign(const char* bytes, std::size_t count);

    // Exchanges bytes, length and capacity; each keeps its growth factor.
    void swap(ByteBuffer* other) noexcept;

    unsigned char* data() noexcept { return data_; }
    const unsigned char* data() const noexcept { return data_; }
    std::size_t length() const noexcept { return length_; }
    std::size_t capacity() const noexcept { return capacity_; }
    int growthFactor() const noexcept { return growthFactor_; }

    // Grows the block to n × growthFactor() bytes when the capacity is below n.
    void reserve(std::size_t n);
    // reserve(n), then length n; bytes beyond the old length are not set.
    void resize(std::size_t n);
    // As above with the new bytes set to fill.
    void resize(std::size_t n, char fill);

    void append(const void* bytes, std::size_t count);
    void append(const char* bytes, std::size_t count) { append(static_cast<const void*>(bytes), count); }
    void append(const std::string& bytes) { append(bytes.data(), bytes.size()); }
    void append(const ByteBuffer& other) { append(other.data_, other.length_); }
    // A null buffer appends nothing.
    void append(const ByteBuffer* other);
    // The characters before the terminating zero; a null text appends nothing.
    void append(const char* text);
    // Reserves room for maxCount more bytes, then copies text up to its first
    // zero or maxCount characters, whichever comes first.
    void appendSz(const char* text, std::size_t maxCount);

    // Moves the bytes from position up by count and stores count copies of c
    // (or count bytes) there. Throws for a position beyond length().
    void insert(char c, std::size_t count, std::size_t position);
    void insert(const char* bytes, std::size_t count, std::size_t position);
    // Overwrites count bytes at position; throws when they pass length().
    void replace(const char* bytes, std::size_t count, std::size_t position);
    // Removes count bytes at position (count first); throws when they pass
    // length().
    void erase(std::size_t count, std::size_t position);

    // The byte at index; throws when index is not below length().
    unsigned char operator[](std::size_t index) const;

    // Growth factor 2, holding the bytes from position on; empty when
    // position is not below length().
    ByteBuffer substr(std::size_t position) const;

    std::string toString() const;

    bool operator==(const ByteBuffer& other) const noexcept
    {
        return equal(reinterpret_cast<const char*>(other.data_), other.length_);
    }
    // Same length as the text up to its terminating zero, and same bytes.
    bool operator==(const char* text) const noexcept;
    bool equal(const char* bytes, std::size_t count) const noexcept;

private:
    // Length plus count, refused when it does not fit in a size_t.
    std::size_t grownLength(std::size_t count) const;
    // Offset of bytes inside this buffer's block, or -1 when they lie outside.
    std::ptrdiff_t offsetInBlock(const void* bytes) const noexcept;

    std::int32_t growthFactor_;
    std::size_t capacity_;
    std::size_t length_;
    unsigned char* data_;
};

// Writes the bytes in use unchanged.
std::ostream& operator<<(std::ostream& out, const ByteBuffer& buffer);

}
}
