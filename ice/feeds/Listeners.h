// The client's listeners of errors, warnings, handler states, log replay,
// books and feeds. (Decoded messages: ExchangeListener.h.)
//
// The client implements the interfaces it needs and registers the objects
// with the handler, which keeps plain pointers: the objects belong to the
// client and must outlive the handler. An interface that is not registered
// gets no calls.
//
// Every reference a callback receives (book, change, error, warning, market
// ids, text, MessageInfo) is valid only until the callback returns; copy what
// you want to keep. OrderBook::snapshot() makes a book copy you own.
//
// Thread safety: every callback is made synchronously on the library thread
// that produced the event, which waits until it returns:
//   - the feed handler's thread (the log player's thread during a replay):
//     FeedListener, the three book listeners, the feeds' errors and warnings;
//   - the product-definition session's thread: its errors and warnings, and
//     in a replay the error about an input that cannot feed it;
//   - the log player's thread: onReplayFinished, the replay's errors and
//     the warnings about recoveries the log cannot complete;
//   - the thread that changes the handler's state: onHandlerStateChange.
// A listener registered for events of several threads is called from each;
// the library serialises nothing on the client's behalf. An exception thrown
// by a callback is caught and logged by the library; it never unwinds into
// the library.
#pragma once

#include "ice/feeds/Identifiers.h"
#include "ice/feeds/OrderBook.h"

#include "ice/settings/HandlerStates.h"

#include "ice/protocol/Error.h"
#include "ice/protocol/MessageInfo.h"

#include "foundation/Export.h"

#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class QUARN_API ErrorListener
{
public:
    virtual ~ErrorListener();

    // An error: a feed failed to process a packet (code Generic; the feed's
    // client then also gets FeedListener::onFeedError), a feed dropped a
    // datagram that is no packet (source "Feed '<ip>:<port>'"; shorter than
    // the 16-byte header: code Generic, "Not enough data to parse
    // MulticastMessageBlock (required 16, but available <length>)"; a
    // negative message count: code Generic, "Message block with sequence
    // number <n> has a negative message count (<count>)", each followed by a
    // line "    at processNewPacket"; longer than
    // maxMulticastMessageBlockSize: code BadPacket, "Received a datagram of
    // <length> bytes on feed <ip>:<port>, longer than the receive buffer of
    // <limit> bytes (maxMulticastMessageBlockSize): it is dropped."; nothing
    // else follows: no onFeedError, no recovery, the books and a pending
    // hole stay as they were), the product-definition
    // session failed or refused a subscription (source "SecurityDbProcessor";
    // MarketTypeIsNotPermitted for a market type the login does not permit;
    // in a replay the recorded login decides), or a log replay failed
    // (source "LogReplay", code LogReplayFailure). A replay fails on a record
    // it cannot read, and on an input that holds no complete recorded
    // product-definition session for the subscriptions (an empty file, a
    // file that is no log of this library, a log without the session or cut
    // inside it, more subscriptions than the recorded run had): that error
    // names the input and the reason, comes as soon as the input is used up,
    // and the replay then ends with LogReplayListener::onReplayFinished. A
    // later file of `logs` that cannot be opened gives "I/O error: can't
    // open file ..." and ends the replay too. Unless the replay runs as fast
    // as possible (logPlayerSpeedMultiplier and logPlayerSpeedAuxDelay 0), a
    // record time-stamped before the record read before it gives "Incorrectly
    // ordered log record" (same source and code), and the replay goes on.
    virtual void onError(const Error& error) = 0;
};

class QUARN_API WarningListener
{
public:
    virtual ~WarningListener();

    // A warning: NoNetworkActivity, SessionNumberMismatch, PacketGap or
    // PacketQueueOverflow from a feed (PacketGap also when a group falls
    // quiet behind a hole: gapTimeoutInMilliseconds after the last progress,
    // without a further datagram); NoUdsForMarketType from the
    // product-definition session. At the end of a replay, before
    // LogReplayListener::onReplayFinished, warnings with source "LogReplay"
    // and code Generic:
    //  - one for every subscription of which the log holds no packet at all
    //    (the recorded market type at a book depth the recorded run did not
    //    subscribe): it names the market type, the book depth and the two
    //    feeds, and comes whatever the snapshot settings;
    //  - one for every other feed whose snapshot recovery still waited for
    //    data that the log does not hold; it names the feed and the setting
    //    that decides the recovery, maximumNumberOfSnaphotRecoveryAttempts.
    // (A market type the recorded run did not subscribe gives an error
    // instead, MarketTypeIsNotPermitted or LogReplayFailure: see
    // ErrorListener.)
    virtual void onWarning(const Warning& warning) = 0;
};

class QUARN_API HandlerStateChangeListener
{
public:
    virtual ~HandlerStateChangeListener();

    // Each change of the handler's state, with the old and the new state.
    virtual void onHandlerStateChange(const HandlerStateChange& change) = 0;
};

class QUARN_API LogReplayListener
{
public:
    virtual ~LogReplayListener();

    // The log replay has ended: every record was delivered, the replay could
    // not go on (ErrorListener got why, source "LogReplay"), or stop() ended
    // it. Comes once per replay, after its errors and warnings.
    virtual void onReplayFinished() = 0;
};

class QUARN_API OrderBookChangeListener
{
public:
    virtual ~OrderBookChangeListener();

    // The book was cleared.
    virtual void onOrderBookReset(const OrderBook& book) = 0;
    // One price level of the market's book changed; the change carries the
    // level's quantity and order count after the change.
    virtual void onOrderBookChanged(MarketId marketId, const OrderBookChange& change) = 0;
};

class QUARN_API OrderBookUpdateListener
{
public:
    virtual ~OrderBookUpdateListener();

    // At the end of a message block, once for each book the block touched;
    // `info` is the block's.
    virtual void onOrderBookUpdated(const OrderBook& book, const MessageInfo& info) = 0;
};

class QUARN_API OrderBookBundleUpdateListener
{
public:
    virtual ~OrderBookBundleUpdateListener();

    // When a bundle of messages ends (after onBundleMarker for its closing
    // marker), once for each book the bundle touched.
    virtual void onOrderBookBundleUpdated(const OrderBook& book) = 0;
};

// The life of the feed clients, each a pair of live and snapshot multicast
// feeds of one group and book depth. For one message block the calls are:
// onMulticastMessageBlockBegin, the message and book callbacks of its
// messages in order, onOrderBookUpdated for each touched book, then
// onMulticastMessageBlockEnd.
class QUARN_API FeedListener
{
public:
    virtual ~FeedListener();

    // The feed client started; `marketIds` are the markets it serves.
    virtual void onFeedStarted(FeedId feedId, const MarketIds& marketIds) = 0;
    // The feed client stopped.
    virtual void onFeedStopped(FeedId feedId) = 0;
    // A feed of the client reported an error, after ErrorListener::onError
    // got the same error.
    virtual void onFeedError(FeedId feedId, KnownErrors::Enum code, const std::string& text) = 0;
    // Before the messages of a block.
    virtual void onMulticastMessageBlockBegin(FeedId feedId, const MessageInfo& info) = 0;
    // After a block: the markets whose books it touched, each once, in the
    // order it first touched them.
    virtual void onMulticastMessageBlockEnd(FeedId feedId, const MarketIds& marketIds) = 0;
    // A feed received a block of another exchange session (after the
    // SessionNumberMismatch warning); the handler then restarts.
    virtual void onSessionNumberChange(FeedId feedId, short oldSessionNumber, short newSessionNumber) = 0;
};

}
}
}
}
