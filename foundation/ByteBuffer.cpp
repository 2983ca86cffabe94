/*
 * Holds a malloc-owned run of bytes that, once a buffer exists, only reserve() reallocates and
 * only swap() hands over. Methods that add bytes first have grownLength() work out the new length,
 * then reserve, then move bytes, and set length_ last, so a failed growth finds the contents
 * unchanged. As growing can move the block, a source pointer is checked with offsetInBlock()
 * beforehand and rebuilt from its offset afterwards; insert() copies such a source instead.
 */
#include "foundation/ByteBuffer.h"

#include "foundation/UtilException.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <utility>

namespace Quarn
{
namespace Util
{
namespace
{

// Reports the n that was asked for, because n times the growth factor may not fit in a size_t.
[[noreturn]] void throwCannotReserve(std::size_t n)
{
    throw Exception("ByteBuffer::reserve(" + std::to_string(n) + ") failed: cannot allocate memory");
}

// An insertion starts within the bytes or right after the last one.
void checkInsertPosition(std::size_t count, std::size_t position, std::size_t length)
{
    if (position > length)
        throw Exception("ByteBuffer::insert(" + std::to_string(count) + ", " + std::to_string(position) +
                        ") failed - position is beyond the length " + std::to_string(length));
}

}

ByteBuffer::ByteBuffer(int growthFactor)
    : growthFactor_(growthFactor)
    , capacity_(0)
    , length_(0)
    , data_(nullptr)
{
    // A factor of 0 would make reserve() request zero bytes, and a negative one would become a
    // huge size_t in its multiplication.
    if (growthFactor < 1)
        throw Exception("ByteBuffer::ByteBuffer(" + std::to_string(growthFactor) +
                        ") failed - growth factor must be 1 or more");
}

ByteBuffer::ByteBuffer(const char* bytes, std::size_t count)
    : ByteBuffer(2)
{
    // The growth factor applies to this first block too: 5 bytes give a capacity of 10, while a
    // count of 0 leaves the buffer without a block.
    append(bytes, count);
}

ByteBuffer::ByteBuffer(const unsigned char* bytes, std::size_t count)
    : ByteBuffer(2)
{
    append(bytes, count);
}

ByteBuffer::ByteBuffer(const std::string& bytes)
    : ByteBuffer(2)
{
    append(bytes.data(), bytes.size());
}

ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : growthFactor_(other.growthFactor_)
    , capacity_(0)
    , length_(0)
    , data_(nullptr)
{
    // malloc(0) may return null, which would be taken for a failure below.
    if (other.capacity_ == 0)
        return;
    // Allocated directly, since reserve() would multiply the copied capacity by the growth factor
    // again.
    data_ = static_cast<unsigned char*>(std::malloc(other.capacity_));
    if (data_ == nullptr)
        throw Exception("ByteBuffer::ByteBuffer(const ByteBuffer& rh) failed - cannot allocate memory");
    capacity_ = other.capacity_;
    if (other.length_ != 0)
        std::memcpy(data_, other.data_, other.length_);
    length_ = other.length_;
}

ByteBuffer::~ByteBuffer()
{
    std::free(data_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    assign(other);
    return *this;
}

void ByteBuffer::assign(const ByteBuffer& other)
{
    if (&other != this)
        assign(reinterpret_cast<const char*>(other.data_), other.length_);
}

void ByteBuffer::assign(const char* bytes, std::size_t count)
{
    const std::ptrdiff_t offset = offsetInBlock(bytes);
    // Only the length is dropped. realloc() carries over the old block's bytes whatever length_
    // says, so a source inside it stays readable at its offset: with "abcdef" stored,
    // assign(data() + 2, 3) finds offset 2 and moves "cde" to the front.
    length_ = 0;
    if (count == 0)
        return;
    reserve(count);
    // Bytes of our own block may have moved with it and may overlap the start.
    if (offset >= 0)
        std::memmove(data_, data_ + offset, count);
    else
        std::memcpy(data_, bytes, count);
    length_ = count;
}

void ByteBuffer::swap(ByteBuffer* other) noexcept
{
    if (other == nullptr || other == this)
        return;
    // The blocks change owner without copying, so a pointer taken from data() earlier now points
    // into the other buffer's bytes.
    std::swap(capacity_, other->capacity_);
    std::swap(length_, other->length_);
    std::swap(data_, other->data_);
}

void ByteBuffer::reserve(std::size_t n)
{
    if (capacity_ >= n)
        return;
    std::size_t target = 0;
    // A wrapped product would yield a block smaller than n. With factor 2 and capacity 10, a
    // request for 11 gives 22.
    if (__builtin_mul_overflow(n, static_cast<std::size_t>(growthFactor_), &target))
        throwCannotReserve(n);
    // With a null data_ this acts as malloc(), so the first growth needs no case of its own. On
    // failure the old block stays valid, which is why data_ is overwritten only after the check.
    void* block = std::realloc(data_, target);
    if (block == nullptr)
        throwCannotReserve(n);
    data_ = static_cast<unsigned char*>(block);
    capacity_ = target;
}

void ByteBuffer::resize(std::size_t n)
{
    reserve(n);
    length_ = n;
}

void ByteBuffer::resize(std::size_t n, char fill)
{
    reserve(n);
    // The test also keeps n - length_ from wrapping when the buffer shrinks; shrinking keeps the
    // block and its capacity.
    if (n > length_)
        std::memset(data_ + length_, static_cast<unsigned char>(fill), n - length_);
    length_ = n;
}

void ByteBuffer::append(const void* bytes, std::size_t count)
{
    if (count == 0)
        return;
    const std::size_t newLength = grownLength(count);
    if (newLength > capacity_)
    {
        // Needed only when the block may move. Appending a full 4-byte buffer to itself gives
        // offset 0, and bytes 0 to 3 of the new block are then copied to 4 to 7.
        const std::ptrdiff_t offset = offsetInBlock(bytes);
        reserve(newLength);
        if (offset >= 0)
            bytes = data_ + offset;
    }
    std::memmove(data_ + length_, bytes, count);
    length_ = newLength;
}

void ByteBuffer::append(const ByteBuffer* other)
{
    if (other != nullptr)
        append(*other);
}

void ByteBuffer::append(const char* text)
{
    if (text != nullptr)
        append(text, std::strlen(text));
}

void ByteBuffer::appendSz(const char* text, std::size_t maxCount)
{
    const std::size_t room = grownLength(maxCount);
    const std::ptrdiff_t offset = offsetInBlock(text);
    // Comes before the null test, so even a null text grows the block, and an oversized maxCount
    // throws whatever the text holds.
    reserve(room);
    if (text == nullptr || maxCount == 0)
        return;
    if (offset >= 0)
        text = reinterpret_cast<const char*>(data_) + offset;
    // Reads at most maxCount characters, so the text needs no terminator within that range.
    const std::size_t count = strnlen(text, maxCount);
    if (count != 0)
        std::memmove(data_ + length_, text, count);
    length_ += count;
}

void ByteBuffer::insert(char c, std::size_t count, std::size_t position)
{
    checkInsertPosition(count, position, length_);
    if (count == 0)
        return;
    const std::size_t newLength = grownLength(count);
    reserve(newLength);
    // Source and target can overlap, hence memmove. Inserting 2 bytes at position 1 of "abcd"
    // moves "bcd" from 1 to 3 and frees positions 1 and 2; at the end of the bytes nothing moves.
    std::memmove(data_ + position + count, data_ + position, length_ - position);
    std::memset(data_ + position, static_cast<unsigned char>(c), count);
    length_ = newLength;
}

void ByteBuffer::insert(const char* bytes, std::size_t count, std::size_t position)
{
    checkInsertPosition(count, position, length_);
    if (count == 0)
        return;
    const std::size_t newLength = grownLength(count);
    if (offsetInBlock(bytes) >= 0)
    {
        // The source would move twice (with the block and with the tail):
        // take a copy first. Inserting a buffer into itself is rare.
        const std::string copy(bytes, count);
        // Recurses once only, because the copy lies outside this block.
        insert(copy.data(), count, position);
        return;
    }
    reserve(newLength);
    std::memmove(data_ + position + count, data_ + position, length_ - position);
    std::memcpy(data_ + position, bytes, count);
    length_ = newLength;
}

void ByteBuffer::replace(const char* bytes, std::size_t count, std::size_t position)
{
    std::size_t end = 0;
    const bool overflow = __builtin_add_overflow(position, count, &end);
    if (overflow || end > length_)
    {
        // No caller can hold a range whose end does not fit in a size_t:
        // its bytes are not read then.
        const std::string shown = bytes != nullptr && !overflow ? std::string(bytes, count) : std::string();
        throw Exception("ByteBuffer::replace(" + shown + ", " + std::to_string(count) + ", " +
                        std::to_string(position) + ") failed - not enough space");
    }
    if (count != 0)
        std::memmove(data_ + position, bytes, count);
}

void ByteBuffer::erase(std::size_t count, std::size_t position)
{
    std::size_t end = 0;
    if (__builtin_add_overflow(position, count, &end) || end > length_)
        throw Exception("ByteBuffer::erase(" + std::to_string(count) + ", " + std::to_string(position) + ") failed");
    if (count == 0)
        return;
    // For 6 bytes, erase(2, 1) gives end 3: the 3 bytes from there move down to position 1 and the
    // length becomes 4. The capacity stays.
    std::memmove(data_ + position, data_ + end, length_ - end);
    length_ -= count;
}

unsigned char ByteBuffer::operator[](std::size_t index) const
{
    if (index >= length_)
        throw Exception("ByteBuffer[" + std::to_string(index) + "] failed, index is out of range");
    return data_[index];
}

ByteBuffer ByteBuffer::substr(std::size_t position) const
{
    ByteBuffer part(2);
    if (position < length_)
        part.append(data_ + position, length_ - position);
    return part;
}

std::string ByteBuffer::toString() const
{
    return length_ == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data_), length_);
}

// For 3 stored bytes at most 4 characters are examined, enough to tell "abc" from "abcd". Bytes
// that include a zero match no text.
bool ByteBuffer::operator==(const char* text) const noexcept
{
    if (text == nullptr)
        return false;
    // strnlen never reads past what could still match.
    return strnlen(text, length_ + 1) == length_ && (length_ == 0 || std::memcmp(data_, text, length_) == 0);
}

bool ByteBuffer::equal(const char* bytes, std::size_t count) const noexcept
{
    if (count != length_)
        return false;
    // An empty buffer may have a null data_, which memcmp() must not be given even for zero bytes.
    return count == 0 || std::memcmp(data_, bytes, count) == 0;
}

std::size_t ByteBuffer::grownLength(std::size_t count) const
{
    std::size_t sum = 0;
    if (__builtin_add_overflow(length_, count, &sum))
        throw Exception("ByteBuffer::reserve(" + std::to_string(length_) + " + " + std::to_string(count) +
                        ") failed: cannot allocate memory");
    return sum;
}

std::ptrdiff_t ByteBuffer::offsetInBlock(const void* bytes) const noexcept
{
    // Integer comparison: relational operators on pointers into different
    // objects are not defined.
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);
    const auto start = reinterpret_cast<std::uintptr_t>(data_);
    // The bound is the capacity, not the length, because unused bytes move with the block too.
    // Testing address < start first keeps the subtraction from wrapping.
    if (data_ == nullptr || address < start || address - start >= capacity_)
        return -1;
    return static_cast<std::ptrdiff_t>(address - start);
}

std::ostream& operator<<(std::ostream& out, const ByteBuffer& buffer)
{
    if (buffer.length() != 0)
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.length()));
    return out;
}

}
}
