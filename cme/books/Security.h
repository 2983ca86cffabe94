// The records that security callbacks receive: the security itself and the
// arguments that carry a message or one entry of it.
//
// Argument records refer to the packet and the message on the processing
// thread's stack; they are valid only during the callback.
//
// Thread safety: values, used under the channel lock.
#pragma once

#include "cme/network/SharedPacket.h"
#include "foundation/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// One security of a channel.
struct QUARN_API Security
{
    // SecurityID.
    std::int32_t id = 0;
    // Last accepted RptSeq; 0 when none was accepted yet, and any will be.
    std::uint32_t rptSeq = 0;
    // Symbol, SecurityGroup and Asset of the definition that created the
    // security (up to 20, 6 and 6 characters); empty for a security that
    // market data created.
    std::string symbol;
    std::string securityGroup;
    std::string asset;
};

// Appends "$" and the decimal security id: the short identifier of a security
// in the channel's log lines.
QUARN_API void logId(std::string& out, const Security& security);

// A whole message and the packet that carried it.
template <typename Message>
struct MessageArgs
{
    const Message& message;
    const NetPacket& packet;
};

// One entry of a message's group, the message and the packet.
template <typename Message, typename Entry>
struct SecurityDataArgs
{
    Entry entry;
    const Message& message;
    const NetPacket& packet;
};

// The orders behind one trade, in the order their entries arrived.
class QUARN_API TradeOrderIds
{
public:
    struct Details
    {
        // OrderID.
        std::uint64_t orderId;
        // LastQty: the quantity of this order in the trade.
        std::int32_t lastQty;
    };

    using const_iterator = std::vector<Details>::const_iterator;

    std::size_t size() const noexcept { return details_.size(); }
    bool empty() const noexcept { return details_.empty(); }
    const Details& operator[](std::size_t index) const noexcept { return details_[index]; }
    const_iterator begin() const noexcept { return details_.begin(); }
    const_iterator end() const noexcept { return details_.end(); }

    void append(std::uint64_t orderId, std::int32_t lastQty) { details_.push_back(Details {orderId, lastQty}); }
    void clear() noexcept { details_.clear(); }
    void reserve(std::size_t count) { details_.reserve(count); }

private:
    std::vector<Details> details_;
};

// A trade entry with the orders matched to it (empty when trades are
// reported at summary level).
template <typename Message, typename Entry>
struct TradeSummaryArgs : SecurityDataArgs<Message, Entry>
{
    const TradeOrderIds& orderIds;
};

// A book that an update could not be applied to, and the failure text.
template <typename Book>
struct BookUpdateErrorArgs
{
    const Book& book;
    const std::string& details;
};

// The depths a definition gives a security's market-by-price books.
struct SecurityBookDepths
{
    std::uint8_t directDepth = 0;
    std::uint8_t impliedDepth = 0;
};

}
