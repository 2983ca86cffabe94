/*
 * Fills, copies and prints the two records that carry an error or a warning to the client. Both
 * classes share the same helpers: constructors cut the incoming strings into fixed arrays, copies
 * take those arrays whole, and toString reads them back as C strings. This relies on each
 * constructor leaving both arrays NUL-terminated.
 */
#include "ice/protocol/Error.h"

#include "ice/protocol/EnumText.h"

#include <cstring>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

QUARN_ICE_DEFINE_NAMED_CONSTANTS(KnownErrors, QUARN_ICE_KNOWN_ERRORS_ROWS)
QUARN_ICE_DEFINE_NAMED_CONSTANTS(KnownWarnings, QUARN_ICE_KNOWN_WARNINGS_ROWS)

namespace
{

// Copies at most capacity - 1 bytes of `text` and terminates them.
template <std::size_t Capacity> void cut(char (&field)[Capacity], const std::string& text) noexcept
{
    // One byte stays reserved for the NUL: with Capacity 128, a text of 127 bytes fits whole,
    // while one of 128 loses its last byte.
    const std::size_t length = text.size() < Capacity ? text.size() : Capacity - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

template <typename Record> void copyFields(Record& target, const Record& source) noexcept
{
    target.code = source.code;
    std::memcpy(target.source, source.source, sizeof(target.source));
    std::memcpy(target.description, source.description, sizeof(target.description));
}

template <typename Codes, typename Record>
void appendText(std::string& text, const char* typeName, const Record& record)
{
    text += typeName;
    text += " [source=";
    text += record.source;
    text += ", code=";
    text += Codes::toString(record.code);
    text += ", description=";
    text += record.description;
    text += ']';
}

}

Error::Error(const std::string& source, KnownErrors::Enum code)
    : code(code)
{
    cut(this->source, source);
    description[0] = '\0';
}

Error::Error(const std::string& source, KnownErrors::Enum code, const std::string& description)
    : code(code)
{
    cut(this->source, source);
    cut(this->description, description);
}

Error::Error(const Error& other) noexcept
    : std::exception(other)
{
    copyFields(*this, other);
}

Error& Error::operator=(const Error& other) noexcept
{
    // memcpy must not be given overlapping ranges, so self-assignment skips the copy.
    if (this != &other)
        copyFields(*this, other);
    return *this;
}

Error::~Error() = default;

// The pointer leads into this object: it is valid only while the object lives, and assigning to
// the object changes the text behind it.
const char* Error::what() const noexcept
{
    return description;
}

void Error::toString(std::string& text) const
{
    appendText<KnownErrors>(text, "Error", *this);
}

Warning::Warning(const std::string& source, KnownWarnings::Enum code)
    : code(code)
{
    cut(this->source, source);
    // One NUL makes the text empty; the bytes after it stay unset, and toString stops before them.
    description[0] = '\0';
}

Warning::Warning(const std::string& source, KnownWarnings::Enum code, const std::string& description)
    : code(code)
{
    cut(this->source, source);
    cut(this->description, description);
}

Warning::Warning(const Warning& other) noexcept
{
    copyFields(*this, other);
}

Warning& Warning::operator=(const Warning& other) noexcept
{
    if (this != &other)
        copyFields(*this, other);
    return *this;
}

Warning::~Warning() = default;

void Warning::toString(std::string& text) const
{
    // With source "Feed", code PacketGap and no description, this appends "Warning [source=Feed,
    // code=PacketGap, description=]".
    appendText<KnownWarnings>(text, "Warning", *this);
}

}
}
}
}
