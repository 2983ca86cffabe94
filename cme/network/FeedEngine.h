// FeedEngine: the client's feed engine, the only reader of multicast sockets.
//
// The client creates one engine, binds it to any number of handlers and
// destroys it after every handler bound to it has stopped. The engine runs
// `threadCount` worker threads; each waits on the sockets of the feeds given
// to it (the two copies of a stream go to one worker, at the join of its
// first feed, to the worker with the fewest) and hands each datagram, on the
// worker thread, to the receiver of its feed. FeedEngineListener lets the client watch the workers
// and decide how long an idle worker sleeps.
//
// Thread safety: construction and destruction on one thread; settings() from
// any thread. Listener operations run on the worker threads, concurrently
// when there are several.
#pragma once

#include "cme/network/FeedEngineSettings.h"
#include "foundation/Export.h"

namespace Quarn::CME::Telq
{

class MultithreadedFeedEngine;

class QUARN_API FeedEngine
{
public:
    // Starts the workers. listener may be null (the listener's defaults are used);
    // it must outlive the engine. Throws std::runtime_error when the settings
    // name no watch, and what starting a worker throws (the workers already
    // started are then stopped).
    FeedEngine(const FeedEngineSettings& settings, FeedEngineListener* listener = nullptr);
    // Stops and joins every worker. Every handler bound to the engine must
    // have been stopped before.
    ~FeedEngine();

    FeedEngine(const FeedEngine&) = delete;
    FeedEngine& operator=(const FeedEngine&) = delete;

    const FeedEngineSettings& settings() const noexcept;

private:
    friend class MultithreadedFeedEngine;

    MultithreadedFeedEngine* engine_;
};

}
