// LogPlayerSource: what the log player replays and for whom: the reader of
// its input (a client stream or the files, merged in time order by the
// reader) with its parser rules, and the table of (source, tag) pairs, under
// one lock.
//
// Thread-safe: the replay thread takes the lock once per record read (next),
// to read the record and find its pair; other threads take it to change the
// rules, to subscribe or to set a tag's pacing. It is never held while a
// subscriber or a pair's slot runs, so those may call back into the player.
// A default handler of the reader (LogPlayer::setDefaultHandler) is part of
// reading a record and runs under it: it must not call the player, whose
// lock is not recursive.
#pragma once

#include "ice/handler-core/ILogStream.h"
#include "ice/handler-core/LogEntry.h"
#include "ice/handler-core/LogPlayerPairs.h"
#include "ice/handler-core/LogReader.h"
#include "threads/Mutex.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerSource
{
public:
    // Throw what LogReader::reset throws.
    explicit LogPlayerSource(ILogStream& stream);
    explicit LogPlayerSource(const std::vector<std::string>& files);

    LogPlayerSource(const LogPlayerSource&) = delete;
    LogPlayerSource& operator=(const LogPlayerSource&) = delete;

    // Replay thread: reads the next record into entry and finds its pair
    // (*pair) and whether its tag is paced (*paced); false at the end of the
    // input. Throws what LogReader::read throws, and LogPlayerException::
    // EmptyDataSource for a record without a source.
    bool next(LogEntry& entry, LogPlayerPair** pair, bool* paced)
    {
        Concurrency::MutexHold hold(mutex_);
        if (inputEnded_ || !reader_.read(entry))
            return false;
        *pair = &pairs_.find(entry.source, entry.tag);
        *paced = pairs_.paced(entry.tag);
        return true;
    }

    // The input and line of the record read last.
    LogReader::Position position() const;
    // Ends the input after the record read last: next() returns false from
    // now on.
    void endInput();

    // See LogPlayerPairs.
    LogPlayerPair& pair(const std::string& source, int tag);
    bool paced(int tag) const;
    void setPaced(int tag, bool paced);

    // Runs f(reader) under the lock, for the reader's rules and default
    // handler, and returns what f returns.
    template <class Function>
    auto withReader(Function&& f) -> decltype(f(std::declval<LogReader&>()))
    {
        Concurrency::MutexHold hold(mutex_);
        return f(reader_);
    }
    // Without the lock: the reader counts them in atomics.
    std::uint64_t linesPassedOver() const noexcept { return reader_.linesPassedOver(); }
    std::uint64_t logLinesPassedOver() const noexcept { return reader_.logLinesPassedOver(); }

private:
    // Guards reader_ and pairs_.
    mutable Concurrency::Mutex mutex_;
    LogReader reader_;
    LogPlayerPairs pairs_;
    bool inputEnded_ = false;
};

}
}
}
