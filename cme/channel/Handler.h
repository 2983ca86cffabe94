// Handler: one CME MDP 3.0 market data channel, as a client drives it.
//
// The client constructs a handler from HandlerSettings, registers its
// listeners, binds a FeedEngine (and optionally a TcpRecoveryService and a
// Logger), then starts it with SessionSettings (or replays log files
// instead), and finally stops and destroys it. A handler can be started and
// stopped any number of times; listeners and bindings persist across starts.
// Listeners, engine, service and logger belong to the client; the handler
// keeps references only, so each must stay alive until the handler is
// destroyed or another object has been bound in its place.
//
// Thread safety: operations may be called from any thread. Registration,
// binding, clearInstrumentCache and selectInstruments (while stopped) are
// accepted only while the handler is stopped; one that finds it starting,
// processing, replaying, stopping or being configured by another thread
// throws std::runtime_error "Cannot <action> because market data processing
// for channel [<channel>] is already in active phase or being configured
// from the other thread." and changes nothing. start, replay and stop that
// do not find the state they need return false. Callbacks arrive on feed
// engine workers (also when a packet waiting behind a hole is given up with
// nothing arriving: a worker reads the channel's sockets first), or on the
// replaying thread, always under the channel's lock. A handler starts no
// thread of its own.
//
// Calls from inside a callback, of this handler or of another, never wait
// for another handler's lock or thread: each is handed over, deferred or
// refused with an error, as each function says (docs/threads.md has the
// table). In short, from a callback:
//   stop         of this handler: deferred (halts at once, onStopped once
//                the callback's frames have returned); of another: handed
//                over to the thread that holds it (at its next packet), or
//                run right there when none does.
//   start,       of this handler: refused (false), told by an error while it
//   replay       is stopped or stopping, onStopped included; of another:
//                run on the callback's thread when that handler is stopped.
//   selectInstruments  applied while the handler is stopped, or from its
//                own onEndOfInstrumentRecovery; otherwise refused at once
//                (std::runtime_error).
//   register..., bind..., clearInstrumentCache  applied while the handler
//                is stopped, else refused at once (std::runtime_error).
//   destructor   deferred: the handler is halted and torn down in silence,
//                and freed by the thread that holds it as it lets it go.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/channel/FeedListener.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/MarketDataListener.h"
#include "cme/channel/ReplaySettings.h"
#include "cme/channel/SecurityListener.h"
#include "cme/network/FeedEngine.h"
#include "cme/network/TcpRecoveryService.h"
#include "foundation/Export.h"

namespace Quarn::CME::Telq
{

class ChannelModel;

class QUARN_API Handler
{
public:
    // A stopped handler of the settings' channel. Throws std::runtime_error
    // when the memory pool settings are invalid or the instrument cache file
    // named by the settings cannot be opened.
    explicit Handler(const HandlerSettings& settings);
    // Stops a handler that is processing, then destroys it: from a thread
    // outside every callback, waits for the handler's lock, raises
    // onStopped and frees the handler before it returns.
    // From inside a callback (of this handler or another) it never waits:
    // the handler is halted (at once from its own callback; from another's,
    // at the next packet of the thread that holds it, or right there when
    // none does) and its feeds are left without telling anything more: no
    // onStopped, error or log line after the destructor returns, beyond the
    // rest of a packet in hand on another thread, whose callbacks must not
    // use the handler any more. The thread holding the handler frees it as
    // it lets it go (this one, when none held it). A destruction from a
    // callback wins over a stop that returned true but has not taken effect
    // yet (deferred in a callback of this handler until its frames return,
    // or handed over to the holding thread until its next packet or until
    // it lets the handler go): that stop still leaves the feeds, but in
    // silence, without onStopped. A
    // teardown already begun on another thread may still raise its last
    // callbacks, as the rest of a packet in hand does. From outside every
    // callback the destructor waits for such a stop, whose onStopped comes
    // before it returns.
    // Destroying a handler while another thread is inside start, replay,
    // stop or a configuration call of it, or from a callback raised inside a
    // start, stop or replay call of this handler still running below it (a
    // start's onStarted, the onStopped of a stop called outside every
    // callback, a replay's callbacks), is an error of the caller.
    ~Handler();

    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // The handler's copy of its settings.
    const HandlerSettings& settings() const noexcept;
    // The bound logger, or the library's NullLogger when none was bound.
    Logger& logger() noexcept;

    // Registration (stopped only; throws as above otherwise).
    void registerListener(HandlerListener& listener);
    void registerFeedListener(FeedListener& listener);
    void registerMarketDataListener(MarketDataListener& listener);
    // Also makes the handler keep its security database, carrying the
    // current instrument selection over.
    void registerSecurityListener(SecurityListener& listener);

    // Binding (stopped only; throws as above otherwise).
    void bindFeedEngine(FeedEngine& engine);
    void bindTcpRecovery(TcpRecoveryService& service);
    void bindLogger(Logger& logger);

    // Replaces the instrument selection. Accepted while stopped, and during
    // processing only from within HandlerListener::onEndOfInstrumentRecovery
    // (then the selection is logged); otherwise throws std::runtime_error
    // "Instrument filtering can be applied only when market data processing
    // is not performed or only upon instrument recovery completion. " at
    // once, without waiting (so also from a callback of another handler,
    // which never waits for this one).
    void selectInstruments(const InstrumentSelection& selection);

    // Archives the instrument cache file and starts an empty one; nothing
    // when the settings name no cache. Stopped only; the cache's file errors
    // propagate.
    void clearInstrumentCache();

    // Starts market data processing on the bound feed engine. False when
    // the handler is not stopped, or when the start failed (an error issue
    // StartOrTcpRecoveryFailure "Cannot start market data processing. " +
    // reason, then onStopped): among the failures, a connectivity file that
    // cannot be read and an incremental feed of which not one could be
    // joined. True when processing began. onStarted comes before the
    // incremental feeds are joined, so a failed join follows it.
    // Refused from a callback of this handler (the frames that delivered it
    // would go on with the old run inside the new one): false, and when the
    // handler is stopped or being stopped (after a stop in that callback,
    // or inside any onStopped: of a live run, a failed start or a replay)
    // an error issue StartOrTcpRecoveryFailure saying so, raised before
    // that onStopped returns. From a callback of another handler it runs on
    // the callback's thread; the handler's lock, which it takes, is held
    // at most by a thread letting a stopped handler go.
    bool start(const SessionSettings& settings);
    // Replays log files on the calling thread. False when the handler is not
    // stopped or the replay failed (an error issue ReplayFailure, then
    // onStopped): among the failures, files that deliver no packet record of
    // the channel (not logs of this library, compressed logs, logs of
    // another channel) and a head line that cannot be read, each named with
    // its file. True when it ran to its end. Refused from a callback of
    // this handler as start() is (error issue ReplayFailure).
    bool replay(const ReplaySettings& settings);
    // Stops processing: the feeds are left and onStopped is raised. False
    // unless the handler is processing (also while replaying or starting).
    // From a thread outside every callback, waits for the channel's lock
    // and returns once onStopped has been raised. From a callback of this
    // handler, halts the run at once (nothing more of it is raised) and
    // returns true; the feeds are left and onStopped raised once the frames
    // that delivered the callback have returned (a start or replay refused
    // in the same callback is told before it). From a callback of another
    // handler it never waits: when no thread holds this handler, the stop
    // runs right there (onStopped before it returns); otherwise it is
    // handed to that thread and returns true at once, and that thread ends
    // the run at its next packet: nothing of this handler after the packet
    // in hand (not even the packets it would release from behind a hole
    // it filled) but the stop's onFeedDisconnected and onStopped
    // (docs/threads.md). A stop from a thread outside every callback takes
    // effect at the next packet as well. After true, onStopped comes once,
    // unless the handler is destroyed from a callback before the stop took
    // effect: the destructor wins, and the stop ends without onStopped (see
    // ~Handler).
    bool stop();

private:
    ChannelModel* channel_;
};

}
