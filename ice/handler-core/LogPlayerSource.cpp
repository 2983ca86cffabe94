/*
 * Forwards calls to the reader or the pair table under mutex_; the constructors need no lock, as
 * no other thread has the object yet.
 */
#include "ice/handler-core/LogPlayerSource.h"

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
    reader_.reset(files);
}

LogReader::Position LogPlayerSource::position() const
{
    Concurrency::MutexHold hold(mutex_);
    return reader_.position();
}

void LogPlayerSource::endInput()
{
    Concurrency::MutexHold hold(mutex_);
    // next() tests this flag before it reads, so it takes nothing more from the reader.
    inputEnded_ = true;
}

LogPlayerPair& LogPlayerSource::pair(const std::string& source, int tag)
{
    Concurrency::MutexHold hold(mutex_);
    // The lock covers the lookup only; the caller uses the returned reference after its release.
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

}
}
}
