// A non-owning view of characters: a pointer and a length, no terminator.
//
// The view never frees or changes what it points to and must not outlive it.
// The pointer may be null; a null view is treated as holding nothing and is
// never read. Copied by value; not thread-safe beyond what its characters are.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace Quarn
{
namespace Util
{

class ValuePtr
{
public:
    ValuePtr() noexcept
        : data_(nullptr)
        , length_(0)
    {
    }

    ValuePtr(const char* data, std::size_t length) noexcept
        : data_(data)
        , length_(length)
    {
    }

    const char* data() const noexcept { return data_; }
    std::size_t length() const noexcept { return length_; }

    // Orders two character ranges: the unsigned bytes over the shorter length
    // decide, then the shorter range is the smaller. A null side is smaller
    // than any non-null one and is never read; two null sides order by length.
    // Returns a negative, zero or positive value.
    static int compare(const char* lhs, std::size_t lhsLength, const char* rhs, std::size_t rhsLength) noexcept;

    bool operator==(const ValuePtr& other) const noexcept { return compare(data_, length_, other.data_, other.length_) == 0; }
    bool operator!=(const ValuePtr& other) const noexcept { return !(*this == other); }

    // A null view never equals a text, not even an empty one; nor does any
    // view equal a null text.
    bool operator==(const char* text) const noexcept;
    bool operator!=(const char* text) const noexcept { return !(*this == text); }
    bool operator==(const std::string& text) const noexcept;
    bool operator!=(const std::string& text) const noexcept { return !(*this == text); }
    // Length 1 and that character.
    bool operator==(char c) const noexcept { return data_ != nullptr && length_ == 1 && data_[0] == c; }
    // toInt() equals value.
    bool operator==(int value) const noexcept { return toInt() == value; }
    // Not empty and getDouble gives value; a NaN never equals.
    bool operator==(double value) const noexcept;

    // Lenient parses of the viewed text (str2i, str2ui).
    int toInt() const noexcept;
    unsigned int toUnsignedInt() const noexcept;

    // False for an empty view, leaving value alone; otherwise strtod of the
    // first 348 characters at most into value, and true (also when no digits
    // were found: the value is then 0).
    bool getDouble(double* value) const noexcept;
    // getDouble's value, or 0 for an empty view.
    double toDouble() const noexcept;

    // Position of the first c at `start` or later; std::string::npos when none.
    std::size_t find(char c, std::size_t start) const noexcept;

    std::string toString() const { return empty() ? std::string() : std::string(data_, length_); }

private:
    bool empty() const noexcept { return data_ == nullptr || length_ == 0; }

    const char* data_;
    std::size_t length_;
};

bool operator<(const ValuePtr& a, const ValuePtr& b) noexcept;

std::ostream& operator<<(std::ostream& out, const ValuePtr& value);

}
}
