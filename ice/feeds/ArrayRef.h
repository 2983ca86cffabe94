// A non-owning reference to a contiguous array: pointer and element count.
//
// Thread safety: a plain value; the elements belong to whoever made it.
#pragma once

#include <cstddef>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// An empty reference is (no pointer, 0). It never owns or frees the elements;
// it is valid only as long as the array it refers to.
template <typename T, typename Size = std::size_t> class ArrayRef
{
public:
    using value_type = T;
    using size_type = Size;
    using iterator = T*;
    using const_iterator = T*;

    ArrayRef() noexcept
        : data_(nullptr)
        , size_(0)
    {
    }

    // `size` elements from `data`; a null `data` must come with size 0.
    ArrayRef(T* data, Size size) noexcept
        : data_(data)
        , size_(size)
    {
    }

    T* data() const noexcept { return data_; }
    Size size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Unchecked: `index` must be below size().
    T& operator[](Size index) const noexcept { return data_[index]; }

    T* begin() const noexcept { return data_; }
    T* end() const noexcept { return data_ + size_; }

private:
    T* data_;
    Size size_;
};

}
}
}
}
