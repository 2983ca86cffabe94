/*
 * Builds each request as one zeroed buffer that the base constructor sizes and heads, and that the
 * set() overloads then fill in place. The number overloads pass their value as unsigned bits to
 * setNumber(), while text is copied directly. Checks come before the first write, so a throwing
 * call leaves the buffer as it was. The derived classes only fix a type character and a total
 * size.
 */
#include "ice/protocol/OutgoingTcpMessage.h"

#include "foundation/Exception.h"

#include <cstring>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

OutgoingTcpMessage::OutgoingTcpMessage(char type, unsigned short size)
{
    if (size == 0)
        throw DomainException("OutgoingTcpMessage length should not be null");
    // Must precede the subtraction below, which would wrap for size 1 or 2, and the writes to
    // bytes 1 and 2.
    if (size < 3)
        throw DomainException("offset >= m_buffer.size()");
    m_buffer.assign(size, '\0');
    m_buffer[0] = type;
    // For the 72-byte login this is 69, stored as bytes 0 and 69.
    const unsigned bodyLength = size - 3u;
    m_buffer[1] = static_cast<char>(bodyLength >> 8);
    m_buffer[2] = static_cast<char>(bodyLength);
}

OutgoingTcpMessage::~OutgoingTcpMessage() = default;

void OutgoingTcpMessage::set(std::size_t offset, const std::string& value, std::size_t maxLength)
{
    // Compared without adding, so an offset and a length near SIZE_MAX cannot
    // wrap round into an apparently small end.
    if (offset >= m_buffer.size() || maxLength >= m_buffer.size() - offset)
        throw DomainException("offset + maxLength >= m_buffer.size()");
    if (value.size() > maxLength)
        throw DomainException("value.size() > maxLength");
    char* field = m_buffer.data() + offset;
    std::memcpy(field, value.data(), value.size());
    // Clears what a longer earlier value left behind; text of exactly maxLength bytes gets no
    // terminating zero.
    std::memset(field + value.size(), 0, maxLength - value.size());
}

void OutgoingTcpMessage::set(std::size_t offset, char value, std::size_t length)
{
    setNumber(offset, static_cast<unsigned char>(value), sizeof(value), length);
}

void OutgoingTcpMessage::set(std::size_t offset, short value, std::size_t length)
{
    setNumber(offset, static_cast<unsigned short>(value), sizeof(value), length);
}

void OutgoingTcpMessage::set(std::size_t offset, int value, std::size_t length)
{
    setNumber(offset, static_cast<unsigned>(value), sizeof(value), length);
}

void OutgoingTcpMessage::setNumber(std::size_t offset, unsigned value, std::size_t width, std::size_t length)
{
    if (offset >= m_buffer.size())
        throw DomainException("offset >= m_buffer.size()");
    // The overload follows the argument's type, so an int passed for a 2-byte field throws instead
    // of overwriting its neighbour.
    if (width != length)
        throw DomainException("sizeof(value) != length");
    // The subtraction cannot wrap, since offset is already known to be inside the buffer.
    if (width > m_buffer.size() - offset)
        throw DomainException("offset + sizeof(value) > m_buffer.size()");
    // Highest byte first: an int 258 shifts by 24, 16, 8 and 0, giving 0, 0, 1, 2.
    for (std::size_t i = 0; i < width; ++i)
        m_buffer[offset + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
}

LoginRequest::LoginRequest()
    : OutgoingTcpMessage('1', 72)
{
}

ProductDefinitionsRequest::ProductDefinitionsRequest()
    : OutgoingTcpMessage('2', 10)
{
}

DebugRequest::DebugRequest()
    : OutgoingTcpMessage('5', 7)
{
}

LogoutRequest::LogoutRequest()
    : OutgoingTcpMessage('6', 7)
{
}

HistoricalReplayRequest::HistoricalReplayRequest()
    : OutgoingTcpMessage('7', 34)
{
}

}
}
}
}
