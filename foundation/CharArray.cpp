/*
 * Stores characters inside the object until they outgrow the inline array, then in a malloc block
 * that reserve() enlarges. Whether data_ points at inline_ is the only record of which store is in
 * use, so moving, growing and destroying all branch on isInline().
 */
#include "foundation/CharArray.h"

#include "foundation/Exception.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Quarn
{

CharArray::CharArray() noexcept
    : data_(inline_)
    , size_(0)
    , capacity_(inlineCapacity_)
{
}

CharArray::CharArray(const CharArray& other)
    : CharArray()
{
    append(other.data_, other.size_);
}

CharArray::CharArray(CharArray&& other) noexcept
    : CharArray()
{
    if (other.isInline())
    {
        // Inline characters have to be copied, since data_ must point into this object's own array
        // and not into other's.
        std::memcpy(inline_, other.inline_, other.size_);
        size_ = other.size_;
    }
    else
    {
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        // Puts other back on its inline store, so that its destructor does not free the block
        // taken over here.
        other.data_ = other.inline_;
        other.capacity_ = inlineCapacity_;
    }
    other.size_ = 0;
}

CharArray& CharArray::operator=(const CharArray& other)
{
    if (this != &other)
    {
        reserve(other.size_);
        if (other.size_ != 0)
            std::memcpy(data_, other.data_, other.size_);
        size_ = other.size_;
    }
    return *this;
}

CharArray& CharArray::operator=(CharArray&& other) noexcept
{
    if (this != &other)
    {
        // Frees the old block, then rebuilds the object in place; the move constructor cannot
        // throw, so no destroyed object is left behind.
        this->~CharArray();
        new (this) CharArray(std::move(other));
    }
    return *this;
}

CharArray::~CharArray()
{
    if (!isInline())
        std::free(data_);
}

void CharArray::reserve(std::size_t n)
{
    if (capacity_ >= n)
        return;
    if (n > std::numeric_limits<std::size_t>::max() / 3)
        throw BadAllocationException();
    // The limit above keeps n * 3 from overflowing. Appending a 65th character gives a capacity of
    // 97, and a 98th gives 147.
    const std::size_t grown = n * 3 / 2;
    if (isInline())
    {
        char* block = static_cast<char*>(std::malloc(grown));
        if (block == nullptr)
            throw BadAllocationException();
        // The inline array cannot be passed to realloc(), so its characters are copied by hand.
        std::memcpy(block, data_, size_);
        data_ = block;
    }
    else
    {
        char* block = static_cast<char*>(std::realloc(data_, grown));
        if (block == nullptr)
            throw BadAllocationException();
        data_ = block;
    }
    capacity_ = grown;
}

void CharArray::append(const char* text, std::size_t length)
{
    if (length == 0)
        return;
    if (length > std::numeric_limits<std::size_t>::max() / 3 - size_)
        throw BadAllocationException();
    // The text may lie in our own storage, which growing can move.
    const bool own = text >= data_ && text < data_ + capacity_;
    // Taken before reserve(), after which text may point into a freed block.
    const std::size_t offset = own ? static_cast<std::size_t>(text - data_) : 0;
    reserve(size_ + length);
    std::memmove(data_ + size_, own ? data_ + offset : text, length);
    size_ += length;
}

}
