/*
 * Puts one mutex around a log reader and a table of player pairs, so that threads can change
 * rules, handlers and pacing or ask the position one at a time. The constructors point the reader
 * at a stream or a list of files; after that each method takes the mutex for its whole body and
 * forwards the call.
 */
#include "handler-core/LogPlayerSource.h"

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

LogPlayerSource::LogPlayerSource(ILogStream& stream)
{
    reader_.reset(stream);
}

LogPlayerSource::LogPlayerSource(const std::vector<std::string>& files)
{
    // The first file is opened here, so an empty list or a first file that cannot be opened makes
    // the constructor throw.
    reader_.reset(files);
}

LogReader::Position LogPlayerSource::position() const
{
    Concurrency::MutexHold hold(mutex_);
    return reader_.position();
}

LogPlayerPair& LogPlayerSource::pair(const std::string& source, int tag)
{
    Concurrency::MutexHold hold(mutex_);
    // The lock covers the lookup only: the reference outlives it, and what the caller then does
    // with the pair is not guarded by mutex_.
    return pairs_.find(source, tag);
}

bool LogPlayerSource::paced(int tag) const
{
    Concurrency::MutexHold hold(mutex_);
    return pairs_.paced(tag);
}

void LogPlayerSource::setPaced(int tag, bool paced)
{
    Concurrency::MutexHold hold(mutex_);
    pairs_.setPaced(tag, paced);
}

boost::signals2::connection LogPlayerSource::setDefaultHandler(const LogReader::DefaultHandler& handler)
{
    Concurrency::MutexHold hold(mutex_);
    return reader_.setDefaultHandler(handler);
}

std::uint64_t LogPlayerSource::addParser(const std::string& regex, int tag, std::uint64_t timeIndex,
    std::uint64_t sourceIndex, std::uint64_t dataIndex, LogDataType::Enum type)
{
    Concurrency::MutexHold hold(mutex_);
    return reader_.addParser(regex, tag, timeIndex, sourceIndex, dataIndex, type);
}

void LogPlayerSource::removeParser(std::uint64_t id)
{
    Concurrency::MutexHold hold(mutex_);
    reader_.removeParser(id);
}

void LogPlayerSource::removeParser(const std::string& regex)
{
    Concurrency::MutexHold hold(mutex_);
    reader_.removeParser(regex);
}

void LogPlayerSource::removeAllParsers(int tag)
{
    Concurrency::MutexHold hold(mutex_);
    reader_.removeAllParsers(tag);
}

void LogPlayerSource::removeAllParsers()
{
    Concurrency::MutexHold hold(mutex_);
    reader_.removeAllParsers();
}

}
}
}
