// The reply side of the TCP replay service: reading length-prefixed reply
// frames from a byte stream, walking the messages of a reply packet, and the
// failure text of a reply that is not the expected one.
//
//   frame: |0 length u16 little-endian |2 MDP 3.0 packet (length bytes) |
//
// The frame reader takes any byte source with
//   bool receive(unsigned char* into, std::size_t count);
// which is true when all `count` bytes arrived: TcpFeed reads the socket
// under its deadline, ReplyBuffer reads memory (tests and fuzzing).
//
// Every packet the reader hands on has at least the 12-byte packet header;
// every message is checked (size prefix, header, schema version) before it
// is looked at. All failures are std::runtime_error.
//
// Internal to the library. Thread safety: reentrant functions; a
// ReplayRange or ReplyBuffer belongs to one thread.
#pragma once

#include "cme/protocol/FramingErrors.h"
#include "cme/protocol/Packet.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace Quarn::CME::Telq
{

// std::runtime_error "Connection has been closed or time allocated for
// serving request has exceeded."
[[noreturn]] void throwConnectionLost();

// std::runtime_error "Received packet [size=<length>] exceeds established
// limits [maxSize=<maxSize>] and thus can't be processed. Please, update
// settings to let Handler operate packets of greater sizes. "
[[noreturn]] void throwOversizedReply(std::size_t length, std::size_t maxSize);

// Reads one frame into `payload` (room for maxSize bytes) and returns the
// packet's length. Throws, in this order: the connection error when the
// length prefix does not arrive; the oversized-reply error, before reading
// any of the packet, when the length exceeds maxSize; the short-packet error
// (throwBadPacket) when the length is 0; the connection error when the
// packet does not arrive whole; the short-packet error when the length is
// below 12.
template <typename Source>
std::size_t readReplyFrame(Source& source, char* payload, std::size_t maxSize)
{
    unsigned char prefix[2];
    if (!source.receive(prefix, sizeof prefix))
        throwConnectionLost();
    const std::size_t length = static_cast<std::size_t>(prefix[0]) | static_cast<std::size_t>(prefix[1]) << 8;
    if (length > maxSize)
        throwOversizedReply(length, maxSize);
    // An empty frame carries no packet header to take a sequence number from.
    if (length == 0)
        throwBadPacket(0, packetHeaderSize);
    if (!source.receive(reinterpret_cast<unsigned char*>(payload), length))
        throwConnectionLost();
    if (length < packetHeaderSize)
        throwBadPacket(length, packetHeaderSize);
    return length;
}

// A byte source over memory; the caller keeps the bytes alive.
class ReplyBuffer
{
public:
    ReplyBuffer(const void* data, std::size_t size) noexcept
        : data_(static_cast<const unsigned char*>(data))
        , size_(size)
        , position_(0)
    {
    }

    // Copies the next `count` bytes; false, taking what is left, when fewer
    // remain (as a peer that closes the connection early).
    bool receive(unsigned char* into, std::size_t count) noexcept;

    bool exhausted() const noexcept { return position_ == size_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_;
};

// True at the first message of the packet whose template id is `templateId`;
// false when no message has it. The messages up to that one are checked, and
// their framing errors thrown.
bool containsMessage(const Packet& packet, std::uint16_t templateId);

// The failure of an exchange whose reply is not the expected one: throws
// std::runtime_error "Service did not respond as expected. " followed, for
// each message of the packet, by "Remote side ended session [reason=..]. "
// (or "... with no reason provided. ") for AdminLogout16, "Unexpected reply
// [<class name>] received. " for another known template, or "Remote side
// replied with unknown message. ". The logout reason is wire text: bytes
// outside printable ASCII appear as \xHH. A message that fails its checks
// throws its own framing error instead.
[[noreturn]] void throwUnexpectedReply(const Packet& packet);

// Completion of the logon (template 15) and logout (template 16): returns
// when the packet holds a message of `templateId`, otherwise throws as
// throwUnexpectedReply.
void expectReply(const Packet& packet, std::uint16_t templateId);

// The progress of one replay request over the sequence numbers [begin, end).
// Each number counts once, so repeats can neither end the exchange early nor
// reach the consumer twice.
class ReplayRange
{
public:
    enum class Verdict
    {
        Deliver, // a number of the range, first seen now: hand it on
        Skip     // a repeat, or a heartbeat packet outside the range
    };

    // An empty range (begin >= end) is complete from the start.
    ReplayRange(std::uint32_t begin, std::uint32_t end);

    // Classifies one reply packet and records a delivered number. A packet
    // outside the range must carry an AdminHeartbeat12; otherwise throws as
    // throwUnexpectedReply (or the framing error of a bad message).
    Verdict classify(const Packet& packet);

    bool complete() const noexcept { return delivered_ == wanted_; }
    // Numbers of the range not delivered yet.
    std::uint64_t remaining() const noexcept { return wanted_ - delivered_; }

private:
    // True when `number` was not yet delivered; records it.
    bool record(std::uint32_t number);

    std::uint32_t begin_;
    std::uint32_t end_;
    std::uint64_t wanted_;
    std::uint64_t delivered_;
    // Delivered numbers as disjoint runs [first, last] keyed by first; an
    // in-order replay keeps a single run.
    std::map<std::uint32_t, std::uint32_t> runs_;
};

}
