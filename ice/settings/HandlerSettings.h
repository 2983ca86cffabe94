// The client's settings of the ICE handler and the enumerations they use.
//
// Plain values, copied freely; the default constructors set the defaults the
// handler runs with. Every settings type has a text form, which the handler
// writes to its log when it starts.
//
// Thread safety: plain values; one object must not be changed while another
// thread reads it.
#pragma once

#include "ice/protocol/ThreadAffinity.h"

#include "foundation/Export.h"

#include <cstdint>
#include <iosfwd>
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

class LogReplayInputStream;

// The highest level written to the handler log.
struct QUARN_API LogLevels
{
    enum Enum : std::int32_t
    {
        Fatal = 0,
        Error = 1,
        Warning = 2,
        Info = 3,
        Trace = 4,
        Debug = 5,
    };

    // "Fatal" ... "Debug"; "Unknown" for any other value. Never throws.
    static const char* toString(Enum value) noexcept;
};

// Log outputs and options; the values are bits that combine.
struct QUARN_API AdvancedLogOptions
{
    enum Enum : std::int32_t
    {
        LogNothing = 0,
        // Write the log file.
        TraceToFile = 1,
        // Write to the console.
        TraceToConsole = 2,
        // Write through the asynchronous log thread.
        Async = 4,
        // Time stamps in local time instead of UTC.
        LocalTime = 64,
    };

    // The name of 0, 1, 2, 4 or 64; for any other value the names of its
    // known bits in the order TraceToFile, TraceToConsole, Async, LocalTime,
    // joined by " | " (3 gives "TraceToFile | TraceToConsole"). Unknown bits
    // are ignored, so a value of unknown bits only gives an empty text.
    static std::string toString(Enum value);
};

// Snapshot recovery limits of every feed client.
class QUARN_API SnapshotRecoveryOptions
{
public:
    // -1, -1, -1 and 200000.
    SnapshotRecoveryOptions();

    // "SnapshotRecoveryOptions [snapshotRecoveryTimeoutInMilliseconds=...; ...]".
    std::string toString() const;

    // Longest snapshot recovery before the feed client goes live only; 0 or
    // negative: no limit.
    std::int32_t snapshotRecoveryTimeoutInMilliseconds;
    // Snapshot recoveries a feed client may start; negative: unlimited; 0:
    // none, the books are marked complete at once. A replayed log rarely
    // holds snapshot data: a recovery still waiting for it when the replay
    // ends is reported by a warning (source "LogReplay"); 0 builds the books
    // from the live packets alone.
    std::int32_t maximumNumberOfSnaphotRecoveryAttempts;
    // Most message blocks the snapshot feed holds while queueing, taken as an
    // unsigned size (so a negative value sets no practical limit); 0 is
    // refused when the feed is created.
    std::int32_t maximumSizeOfSnapshotMessageQueue;
    // Most message blocks the live feed holds while a snapshot recovery runs;
    // taken as an unsigned size as above.
    std::int32_t maximumSizeOfLiveMessageQueue;
};

class QUARN_API HandlerSettings
{
public:
    // The defaults documented with each field.
    HandlerSettings();

    // "HandlerSettings [logDirectory=...; ...]". securityDefinitionsOnly is
    // not part of the text. Throws only std::bad_alloc.
    std::string toString() const;

    // Directory of the log files; "./".
    std::string logDirectory;
    // Name of the log file before its suffix; "MorvaneCpp".
    std::string logFileNamePrefix;
    // Info.
    LogLevels::Enum logLevel;
    // TraceToFile.
    AdvancedLogOptions::Enum advancedLogOptions;
    // Path of the connectivity XML file; empty.
    std::string connectivityConfiguration;
    // Network interface(s) of the multicast feeds; empty: the system's default.
    std::string networkInterface;
    // Socket receive buffer of each multicast feed in bytes; 2 MiB. 0 keeps
    // the receiver's default.
    std::uint64_t udpBufferSize;
    // Seconds without data after which a feed reports inactivity; 36.
    std::int64_t heartbeatInterval;
    // Largest distance, in sequence numbers, between the expected block and
    // the newest held one up to which a feed waits for a missing packet; 10000.
    std::uint64_t sequenceGapMargin;
    // Longest time without progress a feed waits for a missing packet; 36000.
    // Counted whether or not datagrams arrive: on a group that falls quiet
    // behind a hole the gap is reported this long after the last progress.
    std::uint64_t gapTimeoutInMilliseconds;
    SnapshotRecoveryOptions snapshotRecoveryOptions;
    // CPUs of the multicast feed handler thread; empty: not bound.
    ThreadAffinity processingThreadAffinity;
    // Log files to replay, in order; empty. A name ending in ".gz" is read
    // as gzip, one ending in ".z" as zlib (either case), any other as plain
    // text. A first
    // file that cannot be opened fails the construction of the Handler, a
    // later one is reported to the ErrorListener (source "LogReplay"); so
    // is an input that holds no complete recorded product-definition
    // session, once it is used up.
    std::vector<std::string> logs;
    // The client's stream to replay, not owned; when set it is used and
    // `logs` is ignored. Null.
    LogReplayInputStream* inputStream;
    // Replay pace factor; 1.0. A record whose feed (or product-definition
    // session) listens when the record is read waits its recorded gap to
    // the record read before it times this factor, plus
    // logPlayerSpeedAuxDelay; 0: no recorded gap. Records read before their
    // feed listens (the feeds listen only once the product definitions are
    // handled) are held and go out at once, unpaced, when it starts to
    // listen. Unless this factor and logPlayerSpeedAuxDelay are both 0, a
    // record recorded before the one read before it is reported
    // (LogReplayFailure) and dropped; a held one is still delivered.
    float logPlayerSpeedMultiplier;
    // Milliseconds added to the wait before every paced record (the first
    // record of the log excepted), whatever logPlayerSpeedMultiplier is, 0
    // included; 0.
    std::uint32_t logPlayerSpeedAuxDelay;
    // Follow only the best price; false. Full-order-depth books stay
    // whole, but OrderBookChangeListener hears only of changes at the
    // side's best price. Price-level books apply (and report) only the
    // messages of their first level, so only a one-level (TOB) book stays
    // exact: deeper levels of TOP5PL/TOP10PL books are left over from
    // earlier first-level changes.
    bool trackTopOfTheBookOnly;
    // Once the product definitions are received the handler stops itself
    // instead of starting the feeds; false.
    bool securityDefinitionsOnly;
    // Largest multicast datagram the feed handler's receiver accepts, in
    // bytes; 1400.
    std::uint64_t maxMulticastMessageBlockSize;
    // Directory of the product-definition cache files; empty.
    std::string productDefinitionCacheDirectory;
};

// Write toString() as a standard string is written, so the stream's width and
// fill apply.
QUARN_API std::ostream& operator<<(std::ostream& out, const SnapshotRecoveryOptions& value);
QUARN_API std::ostream& operator<<(std::ostream& out, const HandlerSettings& value);

}
}
}
}
