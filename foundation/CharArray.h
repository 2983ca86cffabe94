// A growable character buffer with a small inline store.
//
// The text is not terminated; size() alone delimits it. Growth to hold n
// characters makes the capacity n * 3 / 2. Copies are deep. Not thread-safe.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarn
{

class QUARN_API CharArray
{
public:
    static constexpr std::size_t inlineCapacity_ = 64;

    CharArray() noexcept;
    CharArray(const CharArray& other);
    CharArray(CharArray&& other) noexcept;
    CharArray& operator=(const CharArray& other);
    CharArray& operator=(CharArray&& other) noexcept;
    ~CharArray();

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    bool isInline() const noexcept { return data_ == inline_; }

    // Ensures room for at least n characters: when the capacity is below n it
    // becomes n * 3 / 2. Throws BadAllocationException (and changes nothing)
    // when no memory can be had.
    void reserve(std::size_t n);

    // Appends one character, growing as reserve(size() + 1) does.
    void append(char c)
    {
        if (size_ == capacity_)
            reserve(size_ + 1);
        data_[size_++] = c;
    }

    void append(const char* text, std::size_t length);
    void append(const std::string& text) { append(text.data(), text.size()); }

    // Sets the number of characters in use; n must not exceed capacity(). Used
    // after writing straight into the free capacity behind data() + size().
    void resize(std::size_t n) noexcept { size_ = n <= capacity_ ? n : capacity_; }

    void clear() noexcept { size_ = 0; }

    std::string toString() const { return std::string(data_, size_); }

private:
    char* data_;
    std::size_t size_;
    std::size_t capacity_;
    char inline_[inlineCapacity_];
};

}
