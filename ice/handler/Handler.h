// Handler: the client's entry into the ICE iMpact market-data library.
//
// Construct it from HandlerSettings, register the listeners, start it with
// the market subscriptions, receive the callbacks on the library's threads,
// stop it and destroy it. start fetches the product definitions (from the
// TCP servers of the connectivity file, the day's cache files or a replayed
// log), then joins one live and one snapshot feed for every subscribed
// multicast group and book depth, recovers the books and keeps them.
//
// Thread safety: the operations may be called from any thread. Each
// handler has a control thread ("HandlerControl") that makes its starts,
// stops and restarts one at a time, in the order they were asked, and calls
// the HandlerStateChangeListener with every change of state, in the order
// the changes were made (never Started after the Stopped that follows it),
// with no lock of the handler held.
//
// A stop always wins over a start it follows: a stop() called after a
// start() was entered, by any thread and at any point of that start, ends
// it: before its run begins (nothing is told, no session, start() returns
// without an exception), or with its run torn down (Stopping and Stopped,
// and nothing of that run after Stopped).
//
// The calls made from inside a callback of the library (of this handler or
// of another, on any library thread) never wait for a handler's thread:
//  - stop(): queued; it returns at once, and the control thread tells
//    Stopping and Stopped once the state callback it may be in has
//    returned.
//  - start() (also of a replay handler, which replays its input again):
//    the subscriptions are checked on the calling thread and the start is
//    refused, by throwing DomainException "Handler is already started a
//    subscription.", while a run is wanted (started and not stopped since,
//    or a start queued); otherwise queued, and it returns at once. So a
//    stop() then start() in one callback restarts the handler, in that
//    order. What start() would throw is then reported, before that run's
//    Stopped, as ErrorListener::onError (source "Handler", code Generic)
//    "The start asked from a callback failed: <start's text>". A stop asked
//    after it ends it as said above.
//  - the register... functions: refused (DomainException) unless the
//    handler is stopped and no start or stop asked of it is still under
//    way; so always from this handler's own callbacks, its Stopped
//    callback included ("Can't register listener because Handler is
//    active (state Started). Listeners are registered while the handler
//    is stopped: call stop() first."; while a stop is under way, in its
//    Stopping and Stopped callbacks say, "Can't register listener because
//    Handler is active: a stop asked has not finished yet (state
//    Stopped). From inside a callback, register once the callback has
//    returned: outside every callback the call waits for the stop to
//    finish.").
//  - the destructor (of this handler or of another; two handlers may
//    destroy each other from their callbacks at once): deferred. The
//    handler is silenced before the destructor returns, which it does at
//    once: none of its listeners is called afterwards, but for at most one
//    call on each of its threads that had begun at that instant (the
//    callback running then on another thread, which may still be running);
//    on the calling thread, nothing once the callback that destroys it has
//    returned. Its Stopping and Stopped are not told. Its stop, the join of
//    its threads and its freeing run on the library's teardown thread
//    ("HandlerTeardown", one per process, started with the first handler,
//    inside no handler's frames), which the process's end waits for.
// Outside every callback, stop() returns once Stopped has been told (after
// the state callback running, if any), and start() once Started and
// SecurityDefinitionsRecoveryStarted have been told. These states are told
// on the control thread, and the caller waits for that: a client must not
// hold, across stop() (or start()), a lock that its state callback takes,
// or the callback waits for the lock and the call for the callback, for
// ever. The same holds for a register... call made while a stop is under
// way, which waits for that stop to finish.
#pragma once

#include "ice/feeds/ExchangeListener.h"
#include "ice/feeds/Listeners.h"

#include "ice/settings/HandlerSettings.h"
#include "ice/settings/HandlerStates.h"
#include "ice/settings/TcpSettings.h"

#include "ice/protocol/MarketSubscription.h"

#include "foundation/Exception.h"
#include "foundation/Export.h"
#include "foundation/UtilException.h"
#include "foundation/XmlParsingException.h"

#include "system/SystemException.h"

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

class QUARN_API Handler
{
public:
    class Implementation;

    // Reads the connectivity file, opens the log and, when `logs` or
    // `inputStream` is set, prepares the replay. A bad connectivity file
    // throws one of three types, each declared in a header included here;
    // every text names the file:
    //  - Quarn::Xml::ParsingException (foundation/XmlParsingException.h) for
    //    malformed XML: "XML Parsing Exception at line L, column C. Cannot
    //    parse the connectivity configuration file '<path>': <reason> at
    //    line L."; line() and column() give the place;
    //  - Quarn::Util::Exception (foundation/UtilException.h) for a missing
    //    required attribute: "Cannot find the required attribute '<name>' of
    //    the element '<element>', line L, column C. In the connectivity
    //    configuration file '<path>'.";
    //  - Quarn::DomainException (foundation/Exception.h) for a file that
    //    cannot be opened or read ("Cannot open configuration file '<path>':
    //    it is a directory", or the system's text), a missing element, a
    //    bad value, an unknown TCP server or group.
    // A log directory or file that cannot be created throws
    // Quarn::System::SystemException (system/SystemException.h), a socket
    // layer that cannot be initialised DomainException, and a first file of
    // `logs` that cannot be opened DomainException "Cannot replay log file
    // '<path>': it cannot be opened: <the system's text>." (such as "No such
    // file or directory"). The first handler of the process starts the
    // library's teardown thread: when it cannot, SystemException "Cannot
    // start thread 'HandlerTeardown'". ParsingException and
    // SystemException are Quarn::Util::Exception, which is no
    // Quarn::Exception: catch (Quarn::Exception&) alone misses them;
    // catching Quarn::Util::Exception as well catches every failure here.
    explicit Handler(const HandlerSettings& settings);
    // Never throws. Outside every callback: stops an active handler first
    // (Stopping and Stopped are told), waits for its threads and frees it.
    // Inside a callback (of this handler or of another): returns at once,
    // the handler silenced, stopped and freed later, as the file comment
    // says. Either way, a start() or stop() of another thread still waiting
    // for its command returns first (so a callback that this call brought,
    // its Started or Stopped say, may destroy the handler); any other use
    // of the handler by another thread while it is destroyed, or after, is
    // an error of the caller.
    virtual ~Handler();

    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // "3.16.0.0".
    static const std::string& version();

    // Write the text to the handler log at Debug, Info, Warning and Error,
    // source "Handler".
    void logDebug(const std::string& text);
    void logMessage(const std::string& text);
    void logWarning(const std::string& text);
    void logError(const std::string& text);

    // Store the listener (null clears it). Outside every callback, while a
    // stop is under way (the last thing asked of the handler, by any
    // thread), wait until that stop has finished, its Stopped callback
    // returned: a thread that heard Stopped may register at once. Throw
    // DomainException, naming the state, while the handler is not stopped
    // or a start of it has not finished: "Can't register listener because
    // Handler is active (state <state>). Listeners are registered while the
    // handler is stopped: call stop() first." (or "... active: a start has
    // not finished yet (state Stopped). ..."); from inside a callback see
    // the file comment. Each text is followed by the line "    at
    // register<Kind>Listener", naming the function.
    void registerErrorListener(ErrorListener* listener);
    void registerWarningListener(WarningListener* listener);
    void registerHandlerStateChangeListener(HandlerStateChangeListener* listener);
    void registerLogReplayListener(LogReplayListener* listener);
    void registerOrderBookChangeListener(OrderBookChangeListener* listener);
    void registerOrderBookUpdateListener(OrderBookUpdateListener* listener);
    void registerOrderBookBundleUpdateListener(OrderBookBundleUpdateListener* listener);
    void registerExchangeListener(ExchangeListener* listener);
    void registerFeedListener(FeedListener* listener);

    // Checks the subscriptions against the connectivity file, then has the
    // control thread start the first session: it prepares the session and
    // starts the product-definition download (from the TCP servers, the
    // cache files or the replayed log) on the session's own thread; start
    // returns once the download runs (the state listener has been told
    // Started and SecurityDefinitionsRecoveryStarted). What the download
    // brings comes later, on the library's threads.
    //
    // Throws, on the calling thread (from a callback, only the first item;
    // the others are reported as the file comment says):
    //  - DomainException for an empty or invalid subscription (among them a
    //    market type or book depth that the connectivity file does not
    //    serve, whose text ends " In the connectivity configuration file
    //    '<path>'."), and "Handler is already started a subscription."
    //    while a run is wanted: started and not stopped since (state
    //    kept), or a start queued or still making its session starts; from
    //    a callback, see the file comment;
    //  - std::out_of_range "The TCP settings hold no server '<name>', which
    //    the connectivity configuration names for market type <n>. In the
    //    connectivity configuration file '<path>'." when setTcpSettings has
    //    left out the server that the file names for a subscribed market
    //    type: at once, before any session start, whatever
    //    maximumNumberOfReconnectAttempts says (state Started, then Stopped
    //    again);
    //  - in the same way, unless replaying, DomainException "The TCP server
    //    '<name>', which the connectivity configuration names for market
    //    type <n>, has no ip: a session needs the server's ip, port (1 to
    //    65535), userName and password. In the connectivity configuration
    //    file '<path>'." for such a server without an ip ("has port <p>",
    //    "has no userName", "has no password" likewise) when the file left
    //    it out; when setTcpSettings gave the value at fault, "The TCP
    //    server '<name>', which setTcpSettings gave for market type <n>, has
    //    port 70000: a session needs the server's ip, port (1 to 65535),
    //    userName and password." (no file named);
    //  - the failure to start the session (state Stopped again):
    //    Quarn::System::SystemException for the failure to create the cache
    //    directory or the session's thread. A failed session start is
    //    repeated on the control thread, each time after a wait of
    //    reconnectTimeoutInSeconds. With maximumNumberOfReconnectAttempts 0
    //    the first start's own exception is thrown at once; with n > 0, n
    //    starts are made and, after the wait that follows the last one,
    //    DomainException "There are no connection attempts left. Reconnect
    //    is failed" is thrown; with a negative value the starts go on until
    //    one succeeds or stop() is called from another thread (start then
    //    returns without an exception). Each failed start but the one
    //    thrown at once is told on the control thread as
    //    WarningListener::onWarning (source "Handler", code Generic):
    //    "Session start <k> failed: <its exception's first line>. Session
    //    start <k+1> follows in <w> s (reconnectTimeoutInSeconds <w>,
    //    maximumNumberOfReconnectAttempts <n>)." or, for the last one the
    //    budget allows, "... failed: <why>. It was the last that
    //    maximumNumberOfReconnectAttempts <n> allows.".
    //
    // maximumNumberOfReconnectAttempts and reconnectTimeoutInSeconds are
    // the connectivity file's, for start's own loop and for every later
    // session start alike: values given by setTcpSettings (which
    // getTcpSettings then shows) are not followed.
    //
    // Not thrown, because it happens after start has returned: the failure
    // of the download itself (connect, login, a request, the data). It
    // arrives on the session's thread ("SecurityDbProcessor") as
    // ErrorListener::onError, source "SecurityDbProcessor". While reconnect
    // attempts remain, the next session start runs on the reconnector's
    // thread ("Reconnector thread") after reconnectTimeoutInSeconds, and its
    // download fails or succeeds on a new session thread in the same way (a
    // session start that throws there is told on that thread as the
    // warning above while another start follows, else as onError "The
    // session could not be started again: <why>"). A failed download that
    // another session start follows is also told on the session's thread
    // as onWarning "Session start <k> failed (reported as an error).
    // Session start <k+1> follows in <w> s (reconnectTimeoutInSeconds <w>,
    // maximumNumberOfReconnectAttempts <n>).", so that an endless retry is
    // seen. When a download fails with no attempt left (none with the
    // default maximumNumberOfReconnectAttempts of 0), onError gets "There
    // are no connection attempts left. Reconnect is failed" (source
    // "Handler") on the session's thread, and the state stays
    // SecurityDefinitionsRecoveryStarted until stop(). In a replay the
    // replay then ends (onReplayFinished on the log player's thread); a
    // replayed download that used up the input instead reports onError with
    // source "LogReplay", code LogReplayFailure, naming the input and why,
    // on the session's thread, makes no further attempt and ends the replay.
    void start(const std::vector<MarketSubscription>& subscriptions);
    void start(const MarketSubscription& subscription);
    // Ends the session, the feeds and any pending reconnect or restart, and
    // any start asked before it that has not begun its run; returns once
    // Stopped has been told on the control thread, after the state callback
    // has returned: so the caller must hold no lock that the state callback
    // takes, or both wait for ever (see the file comment for calls from
    // callbacks, which return at once). On a stopped handler it changes
    // nothing.
    void stop();

    // Whether the state is not Stopped.
    bool active() const;
    HandlerStates::Enum state() const;

    // Replaces the TCP servers and credentials; the next session start (a
    // reconnect or a restart) uses them. Its maximumNumberOfReconnectAttempts
    // and reconnectTimeoutInSeconds are kept (getTcpSettings shows them) but
    // not followed: session starts are repeated as the connectivity file
    // says. Nothing is checked here: a server given without its ip, port (1
    // to 65535), userName or password, or a subscribed market type's server
    // left out, fails the next session start as it fails start, in start's
    // words ("The TCP server '<name>', which setTcpSettings gave for market
    // type <n>, has no ip: ..."); on the reconnector's thread that is the
    // warning "Session start <k> failed: <that text> Session start <k+1>
    // follows in ..." while another start follows, else onError "The
    // session could not be started again: <that text>".
    void setTcpSettings(const TcpSettings& settings);
    // A copy of the TCP settings in use.
    TcpSettings getTcpSettings() const;

private:
    Implementation* implementation_;
};

}
}
}
}
