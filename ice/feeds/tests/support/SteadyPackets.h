// Packets of 10 book messages that leave a book as they found them, for the
// steady-state allocation test and the packet-path benchmark, and a sender
// that reuses one datagram for every packet, as a UDP feed does.
//
// Full-order-depth: resting orders on 5 levels a side (2 each), then cycles
// of 'E' and 'F' that add, modify and delete orders at the best and inside
// the book. Price-level: 4 resting levels a side, then cycles of 't', 's'
// and 'r' that insert, change and remove levels.
#pragma once

#include "ice/feeds/Feed.h"
#include "ice/feeds/tests/support/FeedClientRig.h"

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
namespace Testing
{

struct SteadyStream
{
    // Packets that build the resting book, in order.
    std::vector<std::vector<std::vector<char>>> warmUp;
    // The packet repeated for ever.
    std::vector<std::vector<char>> cycle;
};

inline SteadyStream fullOrderDepthStream(std::int32_t market)
{
    SteadyStream stream;
    std::vector<std::vector<char>> resting;
    for (int level = 0; level < 5; ++level)
        for (int index = 0; index < 2; ++index)
        {
            resting.push_back(addModifyOrder(market, 1000 + level * 2 + index, '1', 1000 - level, 10));
            resting.push_back(addModifyOrder(market, 2000 + level * 2 + index, '2', 1010 + level, 10));
        }
    stream.warmUp = {std::vector<std::vector<char>>(resting.begin(), resting.begin() + 10),
        std::vector<std::vector<char>>(resting.begin() + 10, resting.end())};
    stream.cycle = {addModifyOrder(market, 1, '1', 1001, 5), addModifyOrder(market, 2, '2', 1012, 3),
        addModifyOrder(market, 1, '1', 1001, 7), deleteOrder(market, 2), addModifyOrder(market, 3, '1', 997, 4),
        addModifyOrder(market, 1, '1', 998, 7), deleteOrder(market, 3), addModifyOrder(market, 2000, '2', 1010, 12),
        addModifyOrder(market, 2000, '2', 1010, 10), deleteOrder(market, 1)};
    return stream;
}

inline SteadyStream priceLevelStream(std::int32_t market)
{
    SteadyStream stream;
    std::vector<std::vector<char>> resting;
    for (std::int8_t position = 1; position <= 4; ++position)
    {
        resting.push_back(priceLevel('t', market, '1', position, 1000 - position, 10, 2));
        resting.push_back(priceLevel('t', market, '2', position, 1010 + position, 10, 2));
    }
    stream.warmUp = {resting};
    stream.cycle = {priceLevel('t', market, '1', 1, 1000, 5, 1), priceLevel('s', market, '1', 1, 1000, 7, 2),
        deletePriceLevel(market, '1', 1), priceLevel('t', market, '2', 1, 1010, 3, 1),
        priceLevel('s', market, '2', 1, 1010, 4, 1), deletePriceLevel(market, '2', 1),
        priceLevel('s', market, '1', 2, 998, 12, 3), priceLevel('s', market, '1', 2, 998, 10, 2),
        priceLevel('t', market, '2', 4, 1013, 1, 1), deletePriceLevel(market, '2', 4)};
    return stream;
}

// Hands packets to a feed through one datagram that it reuses; once its run
// is on, the feed never keeps an in-order packet (the run's first block
// waits for the second: that datagram is replaced).
class PacketSender
{
public:
    PacketSender()
        : datagram_(new Networking::RawMessage())
    {
        info_.receptionTime = Time::DateTime(2024, Time::Months::March, 5, 6, 0, 0);
        info_.originalReceptionTime = info_.receptionTime;
        info_.message = &datagram_;
    }

    // Makes the packet the one sent from now on (allocates when it is the
    // largest yet, or when the feed kept the datagram last sent).
    void load(const std::vector<std::vector<char>>& messages)
    {
        const std::string bytes = packetOf(0, messages, 1).bytes();
        if (datagram_.empty())
            datagram_ = HandlerCore::MarketData::PacketInfo::Message(new Networking::RawMessage());
        datagram_->buffer.assign(bytes.data(), bytes.size());
        loaded_ = bytes;
        messages_ = static_cast<std::int32_t>(messages.size());
    }

    // Sends the loaded packet with the next sequence number. A datagram the
    // feed kept (the run's first block waits for the second) is replaced by
    // a new one, as the receiver does.
    void send(Feed& feed)
    {
        if (datagram_.empty())
        {
            datagram_ = HandlerCore::MarketData::PacketInfo::Message(new Networking::RawMessage());
            datagram_->buffer.assign(loaded_.data(), loaded_.size());
        }
        Wire::store<std::int32_t>(reinterpret_cast<char*>(datagram_->buffer.data()) + 2, sequence_);
        sequence_ += messages_;
        feed.processNewPacket(info_, true);
    }

    // Hands the loaded packet with the next sequence number to the feed as
    // the replay does, as a datagram source's bytes.
    void replay(Feed& feed)
    {
        record_.assign(reinterpret_cast<const char*>(datagram_->buffer.data()), datagram_->buffer.length());
        Wire::store<std::int32_t>(&record_[2], sequence_);
        sequence_ += messages_;
        feed.onDatagram(record_.data(), record_.size(), recordTime_);
    }

    // False when the feed took the datagram.
    bool holdsDatagram() const noexcept { return !datagram_.empty(); }

private:
    HandlerCore::MarketData::PacketInfo::Message datagram_;
    HandlerCore::MarketData::PacketInfo info_;
    std::int32_t sequence_ = 1;
    std::int32_t messages_ = 0;
    std::string record_;
    std::string loaded_;
    timeval recordTime_ {1709618400, 0};
};

}
}
}
}
}
