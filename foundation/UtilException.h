// The simple in-house exception family: one reason text.
//
// Thrown by the text utilities, byte buffers, encodings, the XML reader and
// the operating-system wrappers. Part of the public interface of both
// libraries. Not thread-safe for concurrent modification.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <string>

namespace Quarn
{
namespace Util
{

class QUARN_API Exception : public std::exception
{
public:
    Exception();
    explicit Exception(const std::string& reason);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() override;

    // The reason's characters.
    const char* what() const noexcept override;

    void setReason(const std::string& reason);
    void addReason(const std::string& text);
    // Appends exactly `length` characters of `text`.
    void addReason(const char* text, std::size_t length);

    // The reason itself, not a copy.
    operator const std::string&() const noexcept { return reason_; }
    const std::string& toString() const noexcept { return reason_; }

    bool operator==(const char* text) const;
    bool operator==(const std::string& text) const;

private:
    std::string reason_;
};

QUARN_API std::ostream& operator<<(std::ostream& out, const Exception& e);

}
}
