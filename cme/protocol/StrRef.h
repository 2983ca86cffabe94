// StrRef: a non-owning character range.
//
// Fixed-width text fields of the messages are handed out as StrRef over the
// packet's own bytes; the range is valid as long as the buffer it points into.
//
// Thread safety: an immutable value.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace Quarn::CME::Telq
{

class QUARN_API StrRef
{
public:
    constexpr StrRef() noexcept
        : data_(nullptr)
        , size_(0)
    {
    }

    constexpr StrRef(const char* data, std::size_t size) noexcept
        : data_(data)
        , size_(size)
    {
    }

    // The characters before the terminating NUL.
    StrRef(const char* text) noexcept
        : data_(text)
        , size_(text == nullptr ? 0 : std::strlen(text))
    {
    }

    StrRef(const std::string& text) noexcept
        : data_(text.data())
        , size_(text.size())
    {
    }

    // The bytes of a fixed-width field of `width` bytes up to its first NUL.
    static StrRef fixedWidth(const char* field, std::size_t width) noexcept
    {
        const void* nul = std::memchr(field, '\0', width);
        return StrRef(field, nul == nullptr ? width : static_cast<std::size_t>(static_cast<const char*>(nul) - field));
    }

    constexpr const char* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr const char* begin() const noexcept { return data_; }
    constexpr const char* end() const noexcept { return data_ + size_; }

    std::string str() const { return std::string(data_, size_); }

private:
    const char* data_;
    std::size_t size_;
};

inline bool operator==(const StrRef& left, const StrRef& right) noexcept
{
    return left.size() == right.size() && (left.size() == 0 || std::memcmp(left.data(), right.data(), left.size()) == 0);
}

inline bool operator!=(const StrRef& left, const StrRef& right) noexcept
{
    return !(left == right);
}

}
