// LogPlayerPairs: the log player's table of (source, tag) pairs, each made
// on first use and kept as long as the player (so a pair found once may be
// used without the table), and the tags whose records go out unpaced.
//
// Not thread-safe: LogPlayerSource guards it with its lock, which the replay
// thread takes once per record read and other threads for a subscription or
// a setting. A replay interleaves the records of a few pairs: those met last
// are found without building a key or allocating.
#pragma once

#include "ice/handler-core/LogPlayerPair.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerPairs
{
public:
    LogPlayerPairs() = default;
    LogPlayerPairs(const LogPlayerPairs&) = delete;
    LogPlayerPairs& operator=(const LogPlayerPairs&) = delete;

    // The pair, made on first use. Throws LogPlayerException::
    // EmptyDataSource for an empty source.
    LogPlayerPair& find(const std::string& source, int tag);

    // False for a tag made unpaced by setPaced(tag, false).
    bool paced(int tag) const;
    void setPaced(int tag, bool paced);

    // The pairs looked up last, replaced in turn.
    static constexpr std::size_t recentPairs_ = 8;

private:
    std::map<std::pair<std::string, int>, std::unique_ptr<LogPlayerPair>> pairs_;
    std::vector<int> unpacedTags_;
    LogPlayerPair* recent_[recentPairs_] = {};
    std::size_t nextRecent_ = 0;
};

}
}
}
