// The settings of a feed engine and the listener of its workers: what the
// client's FeedEngine and the engine behind it (MultithreadedFeedEngine)
// both use. FeedEngine.h brings this header in; a client includes that.
#pragma once

#include "cme/protocol/Watch.h"
#include "foundation/Export.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// The CPU numbers to which every worker binds itself; empty: no binding.
class ThreadAffinity : public std::vector<std::int32_t>
{
public:
    ThreadAffinity() = default;
    ThreadAffinity(std::initializer_list<std::int32_t> cpus)
        : std::vector<std::int32_t>(cpus)
    {
    }
};

struct QUARN_API FeedEngineSettings
{
    // CPUs to which every worker thread binds itself.
    ThreadAffinity threadAffinity;
    // Number of worker threads; 0 means that no feed is ever read.
    std::uint32_t threadCount = 1;
    // Clock of receive times, heartbeat checks, packet waits and TCP
    // deadlines; required.
    WatchService* watch = &UtcWatch::service();
    // Longest wait, in milliseconds, of the one idle worker at a time that
    // waits bounded for a socket to become readable (then it reports
    // AfterDataWait); the other idle workers wait until something is ready.
    std::uint32_t dataWaitTime = 10;
    // How long, in milliseconds, a worker keeps polling without waiting after
    // its last work; while no feed is connected, how long it polls before it
    // idles (AfterSpin).
    std::uint32_t spinBeforeIdleTime = 0;
    // Receive buffer, in bytes, requested for every socket.
    std::uint32_t socketBufferSize = 4 * 1024 * 1024;
};

struct QUARN_API FeedEngineThreadIdle
{
    enum Reason : std::int32_t
    {
        // The worker itself waited for data and nothing arrived.
        AfterDataWait = 0,
        // No feed connected: the worker found no work for
        // spinBeforeIdleTime.
        AfterSpin = 1
    };
};

class FeedEngine;

// Events of the worker threads. Every operation does nothing by default and
// runs on the worker concerned; an exception it throws is ignored.
class QUARN_API FeedEngineListener
{
public:
    virtual ~FeedEngineListener();

    // After the worker has bound itself to its CPUs, before its first pass.
    virtual void onFeedEngineThreadBegin(const FeedEngine& engine);
    // After the worker's last pass.
    virtual void onFeedEngineThreadEnd(const FeedEngine& engine);
    // The worker is about to sleep idleTime milliseconds; the listener may
    // change the time (0: no sleep).
    virtual void onFeedEngineThreadIdle(
        const FeedEngine& engine, FeedEngineThreadIdle::Reason reason, unsigned int& idleTime);
    // An error escaped a pass of the worker; the worker carries on.
    virtual void onFeedEngineThreadIssue(const FeedEngine& engine, const char* text);
};

// "[" the CPU numbers joined by "," "]"; [] when empty. Appends.
QUARN_API void toStr(std::string& out, const ThreadAffinity& affinity);
// "[threadCount=1,threadAffinity=[],dataWaitTime=10,spinBeforeIdleTime=0,
// socketBufferSize=4194304,watch=<the watch's id>]", "<unidentified>" for a
// watch without id. Appends.
QUARN_API void toStr(std::string& out, const FeedEngineSettings& settings);

}
