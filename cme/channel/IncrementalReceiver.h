// IncrementalReceiver: the receiver of a channel's A and B incremental
// feeds. It puts their packets into one ordered stream for the realtime
// processor: a packet already handed on is dropped, one that arrives early
// waits in the pending list until the missing ones come or waiting is given
// up.
//
// Arbitration. The receiver expects one sequence number next. The packet
// carrying it is handed on at once while nothing is pending (one comparison:
// the normal case); an older one is a copy from the other feed and is
// dropped; a newer one waits in the pending list, kept in ascending order
// without duplicates. Each arrival drains the front of the list while it
// continues the stream. Waiting is given up, on an arrival that leaves
// packets pending, when the pending packets reach more than
// outOfOrderPacketMaxInterval beyond the expected number or when the
// expected packet has been missing for more than lostPacketWaitTime; then
// the pending packets before the last unbroken run are discarded and the run
// is handed on, which the realtime processor sees as a gap.
//
// The wait. A packet goes missing when the receiver first holds a packet
// beyond it: its wait starts at the receive time of the earliest packet
// pending beyond it, not at the last packet handed on, so a quiet spell
// before an early packet does not count (the copy from the other feed still
// has the whole wait to come). When missing packets come and the next
// expected one is still missing, its wait started when the first of the
// packets still pending was received. Waiting is checked only when a packet
// arrives (no timer): a packet pending when the feeds fall silent waits
// until the next arrival. The exchange sends heartbeats on a channel's
// incremental feeds while there is nothing else to send, so packets arrive
// at least once per heartbeat interval, and a missing packet is given up at
// the latest one heartbeat interval after lostPacketWaitTime has passed.
//
// The pending list is linked through the packets themselves, so holding
// early packets allocates nothing; inserting walks the list (the worst case
// is linear in the packets pending, bounded by the interval).
//
// Thread safety: called by feed engine workers that hold the channel lock.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/channel/ChannelReceiver.h"
#include "cme/channel/PacketChain.h"
#include "cme/network/SharedPacket.h"

#include <cstdint>
#include <string>

namespace Quarn::CME::Telq
{

template <typename Host>
class IncrementalReceiver : public ChannelReceiver<Host, IncrementalReceiver<Host>>
{
public:
    // Raises the receive event for every copy of a packet, then arbitrates
    // as above; after a callback stopped the run, a packet still in flight
    // is dropped unreported. What the host throws while a packet is handed
    // on goes to the caller.
    void onPacket(SharedPacket& packet) final
    {
        Host& host = this->host();
        if (host.halted())
            return;
        host.raiseReceive(packet);
        const std::uint32_t seqNumber = packet.seqNumber();
        if (expectedSeqNumber_ == 0 || (seqNumber == expectedSeqNumber_ && pendingHead_ == nullptr))
        {
            deliver(host, packet);
            return;
        }
        const bool waiting = pendingHead_ != nullptr;
        if (seqNumber < expectedSeqNumber_ || !insertPending(packet))
            return;
        const std::uint32_t expected = expectedSeqNumber_;
        drainPending(host);
        if (pendingHead_ == nullptr || host.halted())
            return;
        // Every pending packet lies beyond the expected one now. Unless the
        // expected one is still the one missing before this arrival, its
        // wait is measured anew over what is pending.
        const std::uint64_t received = packet.receiveTime().ticks();
        if (!waiting || expectedSeqNumber_ != expected)
            waitStartTime_ = earliestPending();
        else if (received < waitStartTime_)
            waitStartTime_ = received;
        const std::uint32_t span = pendingTail_->seqNumber() - expectedSeqNumber_;
        // Signed: a watch that steps back gives nothing up.
        const std::int64_t elapsed = static_cast<std::int64_t>(host.now().ticks() - waitStartTime_);
        const bool timeOut = elapsed > lostPacketWaitTime_;
        const bool spanExceeded = span > outOfOrderPacketMaxInterval_;
        if (timeOut || spanExceeded)
            giveUp(host, timeOut, spanExceeded);
    }

protected:
    // Nothing expected; the limits of the incremental feed settings
    // (lostPacketWaitTime converted from microseconds to nanoseconds).
    explicit IncrementalReceiver(const RealtimeFeedSettings& settings) noexcept
        : outOfOrderPacketMaxInterval_(settings.outOfOrderPacketMaxInterval)
        , lostPacketWaitTime_(static_cast<std::int64_t>(settings.lostPacketWaitTime) * 1000)
    {
    }

    ~IncrementalReceiver() { releasePacketChain(pendingHead_, pendingTail_); }

    // Back to the state after construction: nothing expected, every
    // pending packet released.
    void resetIncrementalReceiver() noexcept
    {
        expectedSeqNumber_ = 0;
        waitStartTime_ = 0;
        releasePacketChain(pendingHead_, pendingTail_);
    }

    // Packet sequence number expected next; 0 when nothing was received
    // since processing was prepared.
    std::uint32_t expectedSeqNumber_ = 0;
    // How far beyond the expected number pending packets may reach.
    std::uint32_t outOfOrderPacketMaxInterval_;
    // While packets are pending: the receive time (nanoseconds since 1970)
    // of the earliest of them, when the wait for the expected packet began.
    std::uint64_t waitStartTime_ = 0;
    // Nanoseconds a missing packet may be waited for, counted from the
    // receipt of the first packet beyond it, before it is given up.
    std::int64_t lostPacketWaitTime_;
    // Early packets by ascending sequence number, one reference each.
    SharedPacket* pendingHead_ = nullptr;
    SharedPacket* pendingTail_ = nullptr;

private:
    void deliver(Host& host, SharedPacket& packet)
    {
        expectedSeqNumber_ = packet.seqNumber() + 1;
        host.onIncremental(packet);
    }

    // The receive time of the earliest pending packet (list not empty).
    std::uint64_t earliestPending() const noexcept
    {
        std::uint64_t earliest = pendingHead_->receiveTime().ticks();
        for (const SharedPacket* packet = pendingHead_->next(); packet != nullptr; packet = packet->next())
        {
            if (packet->receiveTime().ticks() < earliest)
                earliest = packet->receiveTime().ticks();
        }
        return earliest;
    }

    // Links the packet in at its place; false (nothing linked) when one of
    // its number is already pending.
    bool insertPending(SharedPacket& packet) noexcept
    {
        const std::uint32_t seqNumber = packet.seqNumber();
        SharedPacket* before = nullptr;
        SharedPacket* after = pendingHead_;
        // Arrivals are mostly in order: check the end first.
        if (pendingTail_ != nullptr && pendingTail_->seqNumber() < seqNumber)
        {
            before = pendingTail_;
            after = nullptr;
        }
        else
        {
            while (after != nullptr && after->seqNumber() < seqNumber)
            {
                before = after;
                after = after->next();
            }
            if (after != nullptr && after->seqNumber() == seqNumber)
                return false;
        }
        packet.addReference();
        packet.setNext(after);
        if (before == nullptr)
            pendingHead_ = &packet;
        else
            before->setNext(&packet);
        if (after == nullptr)
            pendingTail_ = &packet;
        return true;
    }

    // Hands on the pending packets that continue the stream. A callback that
    // stops the channel ends the drain: the rest stays pending.
    void drainPending(Host& host)
    {
        while (pendingHead_ != nullptr && pendingHead_->seqNumber() == expectedSeqNumber_ && !host.halted())
        {
            SharedPacket* packet = pendingHead_;
            pendingHead_ = packet->next();
            if (pendingHead_ == nullptr)
                pendingTail_ = nullptr;
            packet->setNext(nullptr);
            // The list's reference is dropped whatever handing on throws.
            struct Release
            {
                ~Release() { packet->release(); }
                SharedPacket* packet;
            } release {packet};
            deliver(host, *packet);
        }
    }

    void giveUp(Host& host, bool timeOut, bool spanExceeded)
    {
        std::string text = "Cannot wait for packet #" + std::to_string(expectedSeqNumber_) + " any more. ";
        if (timeOut)
            text += "Packet wait time is out. ";
        if (spanExceeded)
            text += "Incoming packets exceed bounds of interval used to collect out-of-order and missed packets. ";
        text += "Pending packets are [";
        // The first packet of the last unbroken run.
        SharedPacket* runStart = pendingHead_;
        for (SharedPacket* packet = pendingHead_; packet != nullptr; packet = packet->next())
        {
            if (packet != pendingHead_)
                text += ',';
            text += std::to_string(packet->seqNumber());
            if (packet->next() != nullptr && packet->next()->seqNumber() != packet->seqNumber() + 1)
                runStart = packet->next();
        }
        text += "]. ";
        host.raiseWarning(Issue::PacketLoss, text);
        while (pendingHead_ != runStart)
        {
            SharedPacket* packet = pendingHead_;
            pendingHead_ = packet->next();
            packet->setNext(nullptr);
            packet->release();
        }
        expectedSeqNumber_ = runStart->seqNumber();
        drainPending(host);
    }
};

}
