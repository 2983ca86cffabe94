/*
 * Judges reply packets and builds the error texts for bad ones. Logon and logout replies go
 * through expectReply, which searches the packet for one template and otherwise lets
 * throwUnexpectedReply describe its messages. Replay packets go through ReplayRange: classify
 * sorts them by sequence number, and record keeps the delivered numbers as merged runs, so memory
 * grows with the gaps and not with the packets.
 */
#include "cme/network/TcpReplies.h"

#include "cme/protocol/IntegerText.h"
#include "cme/protocol/MessageDispatch.h"
#include "cme/protocol/SerializationContexts.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Quarn::CME::Telq
{

void throwConnectionLost()
{
    throw std::runtime_error("Connection has been closed or time allocated for serving request has exceeded.");
}

void throwOversizedReply(std::size_t length, std::size_t maxSize)
{
    std::string text("Received packet [size=");
    toStr(text, static_cast<unsigned long>(length));
    text += "] exceeds established limits [maxSize=";
    toStr(text, static_cast<unsigned long>(maxSize));
    text += "] and thus can't be processed. Please, update settings to let Handler operate packets of greater sizes. ";
    throw std::runtime_error(text);
}

bool ReplyBuffer::receive(unsigned char* into, std::size_t count) noexcept
{
    const std::size_t available = size_ - position_;
    const std::size_t taken = count < available ? count : available;
    // An empty source may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (taken != 0)
        std::memcpy(into, data_ + position_, taken);
    position_ += taken;
    return taken == count;
}

bool containsMessage(const Packet& packet, std::uint16_t templateId)
{
    for (const BinaryMessage message : packet)
    {
        if (message.templateId() == templateId)
            return true;
    }
    return false;
}

void throwUnexpectedReply(const Packet& packet)
{
    std::string text("Service did not respond as expected. ");
    for (const BinaryMessage message : packet)
    {
        const bool known = processTypified(message, [&text](const auto& view) {
            using View = std::decay_t<decltype(view)>;
            if constexpr (std::is_same_v<View, AdminLogout16>)
            {
                text += "Remote side ended session ";
                const StrRef reason = view.text();
                if (reason.empty())
                {
                    text += "with no reason provided";
                }
                else
                {
                    // Wire text bound for log lines: no byte of it may
                    // break the line.
                    text += "[reason=";
                    TextValues::appendValue(text, reason);
                    text += ']';
                }
                text += ". ";
            }
            else
            {
                text += "Unexpected reply [";
                text += View::name_;
                text += "] received. ";
            }
        });
        if (!known)
            text += "Remote side replied with unknown message. ";
    }
    throw std::runtime_error(text);
}

void expectReply(const Packet& packet, std::uint16_t templateId)
{
    if (!containsMessage(packet, templateId))
        throwUnexpectedReply(packet);
}

ReplayRange::ReplayRange(std::uint32_t begin, std::uint32_t end)
    : begin_(begin)
    , end_(end)
    , wanted_(begin < end ? std::uint64_t(end) - begin : 0)
    , delivered_(0)
{
}

ReplayRange::Verdict ReplayRange::classify(const Packet& packet)
{
    // The packet's number decides first: one inside the range is accepted without looking at its
    // messages, and only one outside it is searched for a heartbeat.
    const std::uint32_t number = packet.seqNumber();
    if (number >= begin_ && number < end_)
        return record(number) ? Verdict::Deliver : Verdict::Skip;
    if (!containsMessage(packet, AdminHeartbeat12::templateId_))
        throwUnexpectedReply(packet);
    return Verdict::Skip;
}

// Keeps the runs disjoint and never adjacent: after 5, 7 and 6 arrive, [5, 5] and [7, 7] have
// become the single run [5, 7]. classify passes only numbers below end_, so number + 1 cannot
// wrap.
bool ReplayRange::record(std::uint32_t number)
{
    // The run starting after `number`, and the one before it.
    auto next = runs_.upper_bound(number);
    if (next != runs_.begin())
    {
        auto previous = std::prev(next);
        // The previous run starts at or before `number`, so comparing with its end is enough to
        // spot a repeat: 6 falls inside [5, 7].
        if (number <= previous->second)
            return false;
        if (previous->second + 1 == number)
        {
            previous->second = number;
            // The number may close the gap between two runs; the right one is then absorbed, or
            // the two would touch.
            if (next != runs_.end() && next->first == number + 1)
            {
                previous->second = next->second;
                runs_.erase(next);
            }
            ++delivered_;
            return true;
        }
    }
    // Extends the following run downwards. Its first number is the map key, which cannot change in
    // place, so the run is erased and inserted again: 4 turns [5, 7] into [4, 7].
    if (next != runs_.end() && next->first == number + 1)
    {
        const std::uint32_t last = next->second;
        runs_.erase(next);
        runs_.emplace(number, last);
    }
    else
    {
        runs_.emplace(number, number);
    }
    ++delivered_;
    return true;
}

}
