/*
 * Finds or creates pairs through a small cache in front of the map, and keeps a list of unpaced
 * tags. Map entries are not erased here, so the cached raw pointers stay valid.
 */
#include "ice/handler-core/LogPlayerPairs.h"

#include "ice/handler-core/LogPlayerException.h"

#include <algorithm>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

LogPlayerPair& LogPlayerPairs::find(const std::string& source, int tag)
{
    if (source.empty())
        throw LogPlayerException::EmptyDataSource();
    for (LogPlayerPair* recent : recent_)
    {
        if (recent != nullptr && recent->tag == tag && recent->source == source)
            return *recent;
    }
    auto found = pairs_.find(std::make_pair(source, tag));
    if (found == pairs_.end())
    {
        found = pairs_.emplace(std::make_pair(source, tag), std::unique_ptr<LogPlayerPair>(new LogPlayerPair(source, tag)))
                    .first;
    }
    LogPlayerPair* pair = found->second.get();
    // Slots are refilled in turn after a cache miss; a hit changes nothing. After slot 7 the index
    // returns to 0.
    recent_[nextRecent_] = pair;
    nextRecent_ = (nextRecent_ + 1) % recentPairs_;
    return *pair;
}

bool LogPlayerPairs::paced(int tag) const
{
    return std::find(unpacedTags_.begin(), unpacedTags_.end(), tag) == unpacedTags_.end();
}

void LogPlayerPairs::setPaced(int tag, bool paced)
{
    // Erasing first keeps a tag in the list at most once, however often it is set unpaced.
    unpacedTags_.erase(std::remove(unpacedTags_.begin(), unpacedTags_.end(), tag), unpacedTags_.end());
    if (!paced)
        unpacedTags_.push_back(tag);
}

}
}
}
