/*
 * Carries one modifiable reason string as an exception, which what(), the comparisons and the
 * stream operator all read directly.
 */
#include "foundation/UtilException.h"

#include <cstring>
#include <ostream>

namespace Quarn
{
namespace Util
{

Exception::Exception() = default;

Exception::Exception(const std::string& reason)
    : reason_(reason)
{
}

Exception::Exception(const Exception& other) = default;
Exception& Exception::operator=(const Exception& other) = default;
Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    // The pointer refers to the member string, so changing the reason or destroying the exception
    // invalidates it.
    return reason_.c_str();
}

void Exception::setReason(const std::string& reason)
{
    reason_ = reason;
}

void Exception::addReason(const std::string& text)
{
    reason_ += text;
}

void Exception::addReason(const char* text, std::size_t length)
{
    reason_.append(text, length);
}

bool Exception::operator==(const char* text) const
{
    // The null test comes first because std::string cannot be compared with a null pointer.
    return text != nullptr && reason_ == text;
}

bool Exception::operator==(const std::string& text) const
{
    return reason_ == text;
}

std::ostream& operator<<(std::ostream& out, const Exception& e)
{
    return out << e.toString();
}

}
}
