// LogPlayer: replays recorded handler logs on a thread of its own.
//
// A LogReader turns the recorded lines into LogEntry records; each record
// goes to the subscriber of its (source, tag) pair, paced by the recorded
// times: the gap to the record read before it, in whole milliseconds, times
// the speed multiplier (rounded up), plus the extra delay, counted from the
// end of the previous delivery. With multiplier 0 (or within float epsilon
// of it) and no extra delay, records go out as fast as they are read and
// their order is not checked; otherwise a record older than the one read
// before it is reported as "Incorrectly ordered log record at line <n> of
// log file '<path>': ..." (see MisorderedRecord) and dropped (a record held
// for a late subscriber is still delivered). Records of a tag made unpaced
// (setPaced) are neither delayed nor checked and count for no gap.
//
// Records of a pair without a subscriber are held in the pair's pipe, up to
// a limit across all pairs; when subscribers come, the held records of all
// subscribed pairs go out merged in read order, without pacing, before the
// next record read. Beyond the limit, records of pairs without a subscriber
// are dropped, with one report per pair.
//
// A stop loses no record: one read but not delivered when the stop came (a
// pacing wait ends at once, a held delivery is not made) waits in its pair's
// pipe and goes out, with the other held records of subscribed pairs, before
// anything else when the player is started again.
//
// Failures are reported as texts through the error signal; the end of each
// run through the end-of-replay signal, once per run, after the input is
// exhausted (and, while enableOnLogReplayFinished(false) is in force, only
// once it is set again or the player is stopped) or after a stop. The
// input-exhausted signal tells, before the run ends, that no record will be
// read any more: every record of a subscribed pair has gone out by then.
//
// Thread safety: every operation may be called from any thread. Subscribers
// and the slots of both signals run on the replay thread, without the
// player's lock, so they may subscribe, add parsers or request a stop.
#pragma once

#include "ice/handler-core/ILogStream.h"
#include "ice/handler-core/LogDataHandler.h"
#include "ice/handler-core/LogEntry.h"
#include "ice/handler-core/LogPlayerClock.h"
#include "ice/handler-core/LogPlayerException.h"
#include "ice/handler-core/LogPlayerPipe.h"
#include "ice/handler-core/LogReader.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerImpl;

class LogPlayer
{
public:
    // The player's failures (LogPlayerException.h): Exception::
    // EmptyDataSource and Exception::MisorderedRecord.
    using Exception = LogPlayerException;

    // Receives one record: source, tag, data bytes, recorded time.
    using DataHandler = LogDataHandler;
    using ErrorSlot = std::function<void(const std::string& text)>;
    using FinishedSlot = std::function<void()>;

    // The default limit of records held for pairs without a subscriber.
    static constexpr std::size_t defaultMaxHeldRecords_ = 1000000;

    // A player over a client stream (kept alive by the caller) or a list of
    // files, pacing with speedMultiplier and auxDelayMs (see the file
    // comment). The files form throws what LogReader::reset(files) throws.
    // Without a clock the player uses a SystemLogPlayerClock.
    LogPlayer(ILogStream& stream, float speedMultiplier, unsigned auxDelayMs,
        std::shared_ptr<LogPlayerClock> clock = nullptr);
    LogPlayer(const std::vector<std::string>& files, float speedMultiplier, unsigned auxDelayMs,
        std::shared_ptr<LogPlayerClock> clock = nullptr);
    // Stops the replay and waits for the thread's end. Must not be called
    // from the replay thread.
    ~LogPlayer();

    LogPlayer(const LogPlayer&) = delete;
    LogPlayer& operator=(const LogPlayer&) = delete;

    // Starts the replay thread unless the player runs. A player that
    // finished runs again over what is left of its input (first waiting
    // for the end of the previous run's end signal). Does nothing when
    // called on the replay thread. Throws Quarn::System::SystemException
    // when the thread cannot be created.
    void start();
    // Stops a running replay: a pacing wait ends at once and the record it
    // was for is kept for the next run; returns once the thread has ended,
    // its end-of-replay signal included. Called on the replay thread (from a
    // subscriber or a slot), only requests the stop.
    void stop();
    // Waits until the replay thread has ended (at once when none runs or
    // when called on the replay thread).
    void join();
    // Requests a stop without waiting.
    void stopRequest();

    // While false, an exhausted input does not end the replay: the player
    // keeps delivering to late subscribers until the flag is set or the
    // player is stopped. True at creation.
    void enableOnLogReplayFinished(bool enable);

    // While true, no record is delivered: the replay thread waits before its
    // next delivery (a stop ends the wait and drops the record). Lets an
    // owner wire several subscribers that must see no record until all
    // exist. False at creation.
    void holdDeliveries(bool hold);

    // Forwarded to the reader (see LogReader and LogParser). A default
    // handler runs on the replay thread under the player's lock, while the
    // record is read: it must not call the player (the lock is not
    // recursive; the call would wait for itself).
    boost::signals2::connection setDefaultHandler(const LogReader::DefaultHandler& handler);
    std::uint64_t addParser(const std::string& regex, int tag, std::uint64_t timeIndex, std::uint64_t sourceIndex,
        std::uint64_t dataIndex, LogDataType::Enum type);
    void removeParser(std::uint64_t id);
    void removeParser(const std::string& regex);
    void removeAllParsers(int tag);
    void removeAllParsers();

    // With paced false, the records of the tag still go out in read order
    // (held like any other while their pair has no subscriber), but without
    // a pacing wait and without the order check; the next paced record's
    // gap counts from the paced record read before it, and its wait from that record's delivery, as if the
    // unpaced ones were not there. For lines read for what they say, not
    // replayed. Every tag is paced at creation.
    void setPaced(int tag, bool paced);

    // The pipe of the pair, created on first use. Throws
    // Exception::EmptyDataSource for an empty source.
    std::shared_ptr<LogPlayerPipe> getPipe(const std::string& source, int tag);

    // Makes handler the subscriber of the pair (replacing an earlier one; an
    // empty handler unsubscribes). Called off the replay thread, it first
    // waits for the end of a call of the pair's subscriber in progress: once
    // it returns, the earlier subscriber is not running and is never called
    // again, so its owner may be destroyed. The caller must therefore hold
    // nothing that subscriber waits for. Throws Exception::EmptyDataSource
    // for an empty source.
    void subscribeOnReplayData(const std::string& source, int tag, const DataHandler& handler);

    boost::signals2::connection subscribeOnReplayError(const ErrorSlot& slot);
    boost::signals2::connection subscribeOnReplayFinished(const FinishedSlot& slot);
    // Emitted on the replay thread once the input is exhausted (at its end
    // or at a failure to read it) and the held records of every subscribed
    // pair have gone out: when a run's end phase begins and again after
    // every subscription or change of the finish flag served in it, so that
    // a late subscriber is told too. Not emitted after a stop.
    boost::signals2::connection subscribeOnInputExhausted(const FinishedSlot& slot);

    // Where the record read last lies (see LogReader::position). For the
    // replay thread: a subscriber learns where the record it is given lies.
    LogReader::Position position() const;
    // Ends the input after the record read last, as if the input ended
    // there: no record is read any more, in this run or a later one, and
    // the run goes on to its end as at the end of the input (the held
    // records of subscribed pairs go out, the input-exhausted signal comes).
    // For a subscriber that finds the input holds more than it may replay.
    void endInput();

    // Records read from the input so far, over every run (lines that no
    // parser accepts are not records).
    std::uint64_t recordsRead() const noexcept;
    // Non-empty lines read so far, over every run, that neither a parser
    // rule nor a default handler took.
    std::uint64_t linesPassedOver() const noexcept;
    // Those of them laid out as this library's log lines (see LogReader).
    std::uint64_t logLinesPassedOver() const noexcept;

    // Sets the limit of held records (see the file comment).
    void setMaxHeldRecords(std::size_t limit);

private:
    std::unique_ptr<LogPlayerImpl> impl_;
};

}
}
}
