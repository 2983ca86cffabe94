// Client code of libQuarn.MorvaneCpp: includes only the public headers,
// implements every listener interface and calls into the library through
// them, so each interface's exported bodies, tables and type information
// must be there.
#include "ice/feeds/ExchangeListener.h"
#include "ice/feeds/Listeners.h"
#include "ice/feeds/OrderBook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's own namespace: its helpers may share names with another test's
// in the same unity batch.
namespace Quarn::ICE::iMpact::MarketData
{
namespace MorvaneClientTestLocal
{
namespace
{

// Overrides every callback; each appends its name.
class ClientListener
    : public ExchangeListener
    , public ErrorListener
    , public WarningListener
    , public HandlerStateChangeListener
    , public LogReplayListener
    , public OrderBookChangeListener
    , public OrderBookUpdateListener
    , public OrderBookBundleUpdateListener
    , public FeedListener
{
public:
    // One record shared by all nine interfaces, so the order of calls across different interfaces
    // can be compared in a single check. Most entries are plain names; onError,
    // onHandlerStateChange and onOrderBookChanged store text built from their argument instead.
    std::vector<std::string> calls;

    // Every callback is marked override, so a changed signature in a public header stops this file
    // from compiling instead of leaving a method that is silently no longer called.
    void onAddModifyOrder(const AddModifyOrder&, const MessageInfo&) override { calls.push_back("AddModifyOrder"); }
    void onAddPriceLevel(const AddPriceLevel&, const MessageInfo&) override { calls.push_back("AddPriceLevel"); }
    void onBundleMarker(const BundleMarker&, const MessageInfo&) override { calls.push_back("BundleMarker"); }
    void onCancelledTrade(const CancelledTrade&, const MessageInfo&) override { calls.push_back("CancelledTrade"); }
    void onChangePriceLevel(const ChangePriceLevel&, const MessageInfo&) override { calls.push_back("ChangePriceLevel"); }
    void onClosePrice(const ClosePrice&, const MessageInfo&) override { calls.push_back("ClosePrice"); }
    void onDeleteOrder(const DeleteOrder&, const MessageInfo&) override { calls.push_back("DeleteOrder"); }
    void onDeletePriceLevel(const DeletePriceLevel&, const MessageInfo&) override { calls.push_back("DeletePriceLevel"); }
    void onEndOfDayMarketSummary(const EndOfDayMarketSummary&, const MessageInfo&) override
    {
        calls.push_back("EndOfDayMarketSummary");
    }
    void onFixingIndicativePrice(const FixingIndicativePrice&, const MessageInfo&) override
    {
        calls.push_back("FixingIndicativePrice");
    }
    void onFixingLockdown(const FixingLockdown&, const MessageInfo&) override { calls.push_back("FixingLockdown"); }
    void onFixingTransition(const FixingTransition&, const MessageInfo&) override { calls.push_back("FixingTransition"); }
    // The one override that writes to its bool reference. The test passes in true and expects
    // false afterwards, which shows that the caller's own variable was reached and not a copy.
    void onFuturesProductDefinition(const FuturesProductDefinition&, bool& accept) override
    {
        accept = false;
        calls.push_back("FuturesProductDefinition");
    }
    // Unlike onFuturesProductDefinition, this leaves the flag as the caller set it; the other
    // definition callbacks below do the same.
    void onFuturesStrategyDefinition(const FuturesStrategyDefinition&, bool&) override
    {
        calls.push_back("FuturesStrategyDefinition");
    }
    void onIntervalPriceLimitNotification(const IntervalPriceLimitNotification&, const MessageInfo&) override
    {
        calls.push_back("IntervalPriceLimitNotification");
    }
    void onInvestigatedTrade(const InvestigatedTrade&, const MessageInfo&) override { calls.push_back("InvestigatedTrade"); }
    void onMarkerIndexPrices(const MarkerIndexPrices&, const MessageInfo&) override { calls.push_back("MarkerIndexPrices"); }
    void onMarketEvent(const MarketEvent&, const MessageInfo&) override { calls.push_back("MarketEvent"); }
    void onMarketSnapshot(const MarketSnapshot&, const MessageInfo&) override { calls.push_back("MarketSnapshot"); }
    void onMarketSnapshotOrder(const MarketSnapshotOrder&, const MessageInfo&) override
    {
        calls.push_back("MarketSnapshotOrder");
    }
    void onMarketSnapshotPriceLevel(const MarketSnapshotPriceLevel&, const MessageInfo&) override
    {
        calls.push_back("MarketSnapshotPriceLevel");
    }
    void onMarketStateChange(const MarketStateChange&, const MessageInfo&) override { calls.push_back("MarketStateChange"); }
    void onMarketStatistics(const MarketStatistics&, const MessageInfo&) override { calls.push_back("MarketStatistics"); }
    // Takes both a flag and a MessageInfo, whereas the product definition callbacks take the flag
    // alone. The parameter lists differ between callbacks, so a new override has to be copied from
    // its own interface declaration.
    void onNewExpiry(const NewExpiry&, bool&, const MessageInfo&) override { calls.push_back("NewExpiry"); }
    void onNewFuturesStrategyDefinition(const NewFuturesStrategyDefinition&, bool&, const MessageInfo&) override
    {
        calls.push_back("NewFuturesStrategyDefinition");
    }
    void onNewOptionsMarketDefinition(const NewOptionsMarketDefinition&, bool&, const MessageInfo&) override
    {
        calls.push_back("NewOptionsMarketDefinition");
    }
    void onNewOptionsStrategyDefinition(const NewOptionsStrategyDefinition&, bool&, const MessageInfo&) override
    {
        calls.push_back("NewOptionsStrategyDefinition");
    }
    void onOldStyleOptionsTradeAndMarketStats(const OldStyleOptionsTradeAndMarketStats&, const MessageInfo&) override
    {
        calls.push_back("OldStyleOptionsTradeAndMarketStats");
    }
    void onOpenInterest(const OpenInterest&, const MessageInfo&) override { calls.push_back("OpenInterest"); }
    void onOpenPrice(const OpenPrice&, const MessageInfo&) override { calls.push_back("OpenPrice"); }
    void onOptionOpenInterest(const OptionOpenInterest&, const MessageInfo&) override
    {
        calls.push_back("OptionOpenInterest");
    }
    void onOptionSettlementPrice(const OptionSettlementPrice&, const MessageInfo&) override
    {
        calls.push_back("OptionSettlementPrice");
    }
    void onOptionsProductDefinition(const OptionsProductDefinition&, bool&) override
    {
        calls.push_back("OptionsProductDefinition");
    }
    void onOptionsStrategyDefinition(const OptionsStrategyDefinition&, bool&) override
    {
        calls.push_back("OptionsStrategyDefinition");
    }
    void onPreOpenPriceIndicator(const PreOpenPriceIndicator&, const MessageInfo&) override
    {
        calls.push_back("PreOpenPriceIndicator");
    }
    void onRfq(const Rfq&, const MessageInfo&) override { calls.push_back("Rfq"); }
    void onSettlementPrice(const SettlementPrice&, const MessageInfo&) override { calls.push_back("SettlementPrice"); }
    void onSpecialField(const SpecialField&, const MessageInfo&) override { calls.push_back("SpecialField"); }
    void onSpotMarketTrade(const SpotMarketTrade&, const MessageInfo&) override { calls.push_back("SpotMarketTrade"); }
    void onStripInfo(const StripInfo&) override { calls.push_back("StripInfo"); }
    void onSystemText(const SystemText&, const MessageInfo&) override { calls.push_back("SystemText"); }
    void onTrade(const Trade&, const MessageInfo&) override { calls.push_back("Trade"); }

    // Keeps the message along with the name, so an Error built with "bad packet" is recorded as
    // "Error bad packet". That checks what() as well as the dispatch.
    void onError(const Error& error) override { calls.push_back(std::string("Error ") + error.what()); }
    void onWarning(const Warning&) override { calls.push_back("Warning"); }
    // toString fills a string passed by reference, and the entry is that text without a name in
    // front. The library's formatting is therefore part of what the test compares.
    void onHandlerStateChange(const HandlerStateChange& change) override
    {
        std::string text;
        change.toString(text);
        calls.push_back(text);
    }
    void onReplayFinished() override { calls.push_back("ReplayFinished"); }
    void onOrderBookReset(const OrderBook&) override { calls.push_back("OrderBookReset"); }
    // Here toString returns its text directly. The market id is not recorded, so a wrong id would
    // not show up in the expected list.
    void onOrderBookChanged(MarketId, const OrderBookChange& change) override { calls.push_back(change.toString()); }
    void onOrderBookUpdated(const OrderBook&, const MessageInfo&) override { calls.push_back("OrderBookUpdated"); }
    void onOrderBookBundleUpdated(const OrderBook&) override { calls.push_back("OrderBookBundleUpdated"); }
    // The feed callbacks record only a name and drop the feed id and market ids, so their entries
    // tell that a call arrived but not for which feed.
    void onFeedStarted(FeedId, const MarketIds&) override { calls.push_back("FeedStarted"); }
    void onFeedStopped(FeedId) override { calls.push_back("FeedStopped"); }
    void onFeedError(FeedId, KnownErrors::Enum, const std::string&) override { calls.push_back("FeedError"); }
    void onMulticastMessageBlockBegin(FeedId, const MessageInfo&) override { calls.push_back("BlockBegin"); }
    void onMulticastMessageBlockEnd(FeedId, const MarketIds&) override { calls.push_back("BlockEnd"); }
    // Both numbers are ignored; the test's arguments 1 and 2 leave no trace in the record.
    void onSessionNumberChange(FeedId, short, short) override { calls.push_back("SessionNumberChange"); }
};

// Takes what it is given and overrides nothing: the library's bodies run.
class QuietListener : public ExchangeListener
{
};

// Works in two halves: first calls that must land in ClientListener's overrides, then calls on a
// listener with no overrides, which must run the bodies supplied by the library.
TEST(MorvaneClient, ImplementsEveryListenerInterface)
{
    // Creating this object already requires that no pure virtual function of the nine interfaces
    // is left without an override.
    ClientListener client;
    const MessageInfo info;

    // The calls go through a base reference so that they are dispatched through the interface's
    // virtual table, as a caller that knows only the interface would make them.
    ExchangeListener& exchange = client;
    // Starts as true so that the false expected below can come only from the
    // onFuturesProductDefinition override.
    bool accept = true;
    exchange.onTrade(Trade(), info);
    exchange.onFuturesProductDefinition(FuturesProductDefinition(), accept);
    exchange.onStripInfo(StripInfo());
    EXPECT_FALSE(accept);

    // Each cast selects one base of the object, so the call enters through that interface. With
    // multiple inheritance the bases lie at different addresses, and the call has to find its way
    // back to the whole ClientListener.
    static_cast<ErrorListener&>(client).onError(Error("Feed", KnownErrors::Generic, "bad packet"));
    // The new state comes first and the old one second: Started, Stopped yields "newState=Started;
    // oldState=Stopped".
    static_cast<HandlerStateChangeListener&>(client).onHandlerStateChange(
        HandlerStateChange(HandlerStates::Started, HandlerStates::Stopped));
    // Rational(15, 10) is fifteen tenths and is printed as 1.5; 12 and 2 come out as quantity and
    // orderCount.
    static_cast<OrderBookChangeListener&>(client).onOrderBookChanged(
        4, OrderBookChange(Side::Bid, Rational(15, 10), 12, 2));
    static_cast<FeedListener&>(client).onSessionNumberChange(0, 1, 2);

    // Compares the whole vector, so a missing call, an extra one or a different order fails as
    // well as a wrong text. The seven entries follow the seven calls above.
    EXPECT_EQ(client.calls,
              (std::vector<std::string> {"Trade", "FuturesProductDefinition", "StripInfo", "Error bad packet",
                                         "HandlerStateChange [newState=Started; oldState=Stopped]",
                                         "OrderBookChange[side=Bid, price=1.5, quantity=12, orderCount=2]",
                                         "SessionNumberChange"}));

    // The library's own bodies, through its exported table.
    QuietListener quiet;
    // QuietListener declares nothing of its own, so these calls end in ExchangeListener's bodies.
    // That it can be created at all shows that the interface has no pure virtual functions.
    ExchangeListener& defaults = quiet;
    // The first half left the flag false, so it is set again; otherwise the check below could not
    // tell whether the default bodies had left it alone.
    accept = true;
    defaults.onNewExpiry(NewExpiry(), accept, info);
    defaults.onOptionsProductDefinition(OptionsProductDefinition(), accept);
    defaults.onTrade(Trade(), info);
    // Both default bodies that were handed the flag, onNewExpiry and onOptionsProductDefinition,
    // must leave it true. A listener that overrides nothing therefore does not turn a definition
    // down.
    EXPECT_TRUE(accept);
    EXPECT_NE(dynamic_cast<ExchangeListener*>(&quiet), nullptr);
}

}
}  // namespace MorvaneClientTestLocal
}  // namespace Quarn::ICE::iMpact::MarketData
