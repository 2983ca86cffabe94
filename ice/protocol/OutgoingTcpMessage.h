// Requests of the iMpact TCP session (login, product definitions, debug,
// logout, historical replay) as the bytes that go to the socket.
//
// A request is a zero-filled byte buffer of fixed size: the type character at
// byte 0, the body length (size - 3) big-endian at bytes 1 and 2. The caller
// fills the fields with set() at the offsets of the request's layout, and the
// sender writes the request sequence number with set(3, number, 4) right
// before it sends data()/size() as they are.
//
// Thread safety: plain values; one request is filled by one thread at a time.
#pragma once

#include "foundation/Export.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API OutgoingTcpMessage
{
public:
    // A zero-filled request of `size` bytes with `type` at byte 0 and size - 3
    // big-endian at bytes 1 and 2. Throws Quarn::DomainException
    // "OutgoingTcpMessage length should not be null" for size 0 and
    // "offset >= m_buffer.size()" for size 1 or 2 (no room for the length).
    OutgoingTcpMessage(char type, unsigned short size);
    virtual ~OutgoingTcpMessage();

    OutgoingTcpMessage(const OutgoingTcpMessage&) = default;
    OutgoingTcpMessage& operator=(const OutgoingTcpMessage&) = default;

    // Writes `value` at `offset` and zero-fills the rest of its maxLength bytes.
    // Throws Quarn::DomainException "offset + maxLength >= m_buffer.size()"
    // unless the field ends before the last byte of the request, and
    // "value.size() > maxLength" when the text does not fit; nothing is
    // written then.
    void set(std::size_t offset, const std::string& value, std::size_t maxLength);

    // Write a 1, 2 or 4-byte number big-endian at `offset`; `length` must be
    // the width of the value. Throw Quarn::DomainException
    // "offset >= m_buffer.size()" when offset is not inside the request,
    // "sizeof(value) != length" when length is not the width, and
    // "offset + sizeof(value) > m_buffer.size()" when the field would run past
    // the end; nothing is written then.
    void set(std::size_t offset, char value, std::size_t length);
    void set(std::size_t offset, short value, std::size_t length);
    void set(std::size_t offset, int value, std::size_t length);

    // The bytes to send.
    const char* data() const noexcept { return m_buffer.data(); }
    std::size_t size() const noexcept { return m_buffer.size(); }

private:
    void setNumber(std::size_t offset, unsigned value, std::size_t width, std::size_t length);

    std::vector<char> m_buffer;
};

// Login ('1', 72 bytes): user name at 7 (30 bytes), password at 37 (30 bytes),
// 'Y' or 'N' for strip information at 67, strategy preference code at 70.
class QUARN_API LoginRequest : public OutgoingTcpMessage
{
public:
    LoginRequest();
};

// Definitions of one subscription ('2', 10 bytes): market type at 7 (signed
// 16-bit), security type code at 9.
class QUARN_API ProductDefinitionsRequest : public OutgoingTcpMessage
{
public:
    ProductDefinitionsRequest();
};

// '5', 7 bytes: the request sequence number only.
class QUARN_API DebugRequest : public OutgoingTcpMessage
{
public:
    DebugRequest();
};

// '6', 7 bytes: the request sequence number only.
class QUARN_API LogoutRequest : public OutgoingTcpMessage
{
public:
    LogoutRequest();
};

// '7', 34 bytes: the request sequence number and 27 bytes that stay zero.
class QUARN_API HistoricalReplayRequest : public OutgoingTcpMessage
{
public:
    HistoricalReplayRequest();
};

}
}
}
}
