// Arbitrary bytes as a run of packets through a security manager that keeps
// every book kind with best-bid-and-offer tracking and reports trades with
// their order details. The first byte chooses the session:
//
//   bit 0      gap-and-error handling ContinueProcessing (else strict)
//   bits 1-2   the feed the packets come from: incremental, market-by-price
//              snapshot, market-by-order snapshot, none
//   bit 3      book updates per security change (else per end of event)
//   bits 4-6   processOrders, processLevels, processStatistics
//
// and the rest is packets, each a 16-bit little-endian length and that many
// bytes. Every message is walked with processTypified and applied. Only the
// library's documented std::runtime_error may come out of a message, and
// after every packet every book of every security must be within its depth.
#include "cme/books/SecurityManager.h"
#include "cme/books/tests/support/SilentHost.h"
#include "cme/books/tests/support/TestMessages.h"
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "cme/protocol/MessageDispatch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace
{

using namespace Quarn::CME::Telq;

constexpr std::size_t s_maxPacket = 1500;

BboThreshold threshold(long mantissa, int exponent)
{
    BboThreshold result;
    result.enabled = true;
    result.threshold = Decimal(mantissa, exponent);
    return result;
}

HandlerSettings handlerSettings(std::uint8_t options)
{
    HandlerSettings settings;
    settings.tradeProcessing = TradeProcessing::OrderDetails;
    BookManagement& books = settings.bookManagement;
    books.mboBooks.maintain = true;
    books.directBooks.maintain = true;
    books.impliedBooks.maintain = true;
    books.consolidatedBooks.maintain = true;
    books.directBooks.defaultDepth = 4;
    books.impliedBooks.defaultDepth = 2;
    books.mboBooks.bboTracking.price = threshold(1, -2);
    books.directBooks.bboTracking.price = threshold(1, -2);
    books.directBooks.bboTracking.quantity = threshold(0, 0);
    books.directBooks.bboTracking.numberOfOrders = threshold(5, -1);
    books.impliedBooks.bboTracking.quantity = threshold(1, -1);
    books.consolidatedBooks.bboTracking.price = threshold(0, 0);
    books.updateNotification =
        (options & 0x08) != 0 ? BookUpdateNotification::OnSecurityChange : BookUpdateNotification::OnEndOfEvent;
    return settings;
}

SessionSettings sessionSettings(std::uint8_t options)
{
    SessionSettings session;
    session.gapAndErrorHandling = (options & 0x01) != 0 ? GapAndErrorHandlingOptions::ContinueProcessing
                                                       : GapAndErrorHandlingOptions::RecoverMarketState;
    return session;
}

template <typename Book>
void checkDepth(const Book* book)
{
    if (book == nullptr)
        return;
    if (book->bids.size() > book->depth || book->offers.size() > book->depth || book->depth > book->bids.capacity()
        || book->depth > book->offers.capacity())
        std::abort();
}

void checkBooks(Testing::SilentHost& host)
{
    for (const auto& node : host.selectedMap())
    {
        const SecurityController& security = *node.second;
        checkDepth(security.directBook);
        checkDepth(security.impliedBook);
        checkDepth(security.consolidatedBook);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t options = data[0];
    // The factory outlives the manager, whose waiting trades hold packets.
    SharedPacketFactory factory(s_maxPacket, 4);
    NetFeed feed;
    const NetFeedType::Enum feeds[] = {NetFeedType::Incremental, NetFeedType::Snapshot, NetFeedType::MboSnapshot};
    const unsigned feedChoice = (options >> 1) & 0x03;
    if (feedChoice < 3)
        feed.type = feeds[feedChoice];
    feed.id = "F";
    Testing::SilentHost host(handlerSettings(options), sessionSettings(options));
    const IncrementalRefreshBookProcessingSettings bookSettings {(options & 0x10) != 0, (options & 0x20) != 0};
    const SnapshotFullRefreshProcessingSettings snapshotSettings {(options & 0x40) != 0, true};

    std::size_t at = 1;
    while (at + 2 <= size)
    {
        std::size_t length = data[at] | (std::size_t(data[at + 1]) << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        if (length > s_maxPacket)
            length = s_maxPacket;
        SharedPacket* packet = factory.construct();
        std::memcpy(packet->payload(), data + at, length);
        at += length;
        try
        {
            packet->setData(packet->payload(), length);
            if (feedChoice < 3)
                packet->setSource(&feed);
            Testing::ApplyVisitor apply {host, *packet, bookSettings, snapshotSettings};
            for (const BinaryMessage message : static_cast<const Packet&>(*packet))
            {
                try
                {
                    processTypified(message, apply);
                }
                catch (const std::runtime_error&)
                {
                }
            }
        }
        catch (const std::runtime_error&)
        {
        }
        packet->release();
        checkBooks(host);
    }
    return 0;
}
