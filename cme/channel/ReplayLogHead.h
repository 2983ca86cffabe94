// The head of a channel's first log file, as replay reads it back: the
// session settings the handler ran with, whether it used TCP recovery, and
// the feeds its packet records name.
//
// Two formats are understood. The current one writes the channel number as
// the source of its own lines:
//
//   <time> 310: Session settings [joinRecovery=..,gapAndErrorHandling=..,marketRecovery=..]. 
//   <time> 310: TCP recovery settings [username=..,...]. 
//   <time> 310: Used feeds [id=310IA,type=Incremental,role=A][id=310HA,type=Historical,role=A]. 
//
// The older one names its sources by feed group ("Handler",
// "IncrementalFeedGroup", ...) and keeps its options in the handler's
// start line and settings line; its feeds are the fixed group names.
//
// Thread safety: functions and values; a TinyMap is a plain container.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/network/NetFeed.h"

#include <string>
#include <utility>
#include <vector>

namespace Quarn::CME::Telq
{

class TcpRecoveryEnquirer;

// A feed of the logged session: id, type and role as logged; no address.
struct LogFeed final : NetFeed
{
};

// A map of a handful of entries in insertion order, searched linearly.
template <typename Key, typename Value>
class TinyMap
{
public:
    using Entry = std::pair<Key, Value>;

    // Appends the pair and returns true; false, changing nothing, when the
    // key is present.
    bool insert(const Key& key, Value value)
    {
        if (find(key) != nullptr)
            return false;
        entries_.emplace_back(key, std::move(value));
        return true;
    }

    // The value of key, or null.
    const Value* find(const Key& key) const noexcept
    {
        for (const Entry& entry : entries_)
        {
            if (entry.first == key)
                return &entry.second;
        }
        return nullptr;
    }

    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    typename std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
    typename std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

using LogFeeds = TinyMap<std::string, LogFeed>;

// The session settings a replay uses, and whether the client gave them (the
// log's own are then not read).
struct LoggedSessionSettings
{
    SessionSettings settings;
    bool given = false;
};

// What a replay runs with: the session settings, and the enquirer that
// serves gaps from the logged TCP recovery packets (null when the log shows
// no use of TCP recovery).
struct ReplaySessionSettings
{
    LoggedSessionSettings logged;
    TcpRecoveryEnquirer* tcpRecovery = nullptr;
};

// Throws std::runtime_error "Cannot extract market data processing settings
// used by the Handler when log files were produced. Either log file is
// corrupted or doesn't start from the beginning of processing session. ".
[[noreturn]] void throwDeserializationFailure();

// Reads the key=value pairs of a comma-separated list (the text inside the
// brackets), one per advance(). Keys and values are kept as they stand.
class SettingCarriage
{
public:
    explicit SettingCarriage(std::string text);

    // The next pair. At the end of the text, or when no '=' follows,
    // throwDeserializationFailure.
    void advance();
    // advance(), then throwDeserializationFailure unless the key is `key`.
    const std::string& expect(const char* key);

    const std::string& key() const noexcept { return key_; }
    const std::string& value() const noexcept { return value_; }

private:
    std::string text_;
    std::size_t position_ = 0;
    std::string key_;
    std::string value_;
};

// The feed an older log names by group: id channel + 'H', 'I', 'N', 'S' or
// 'S' + 'A' (+ "MBO" for MboSnapshot), role A. Another type throws the
// out-of-range enumeration error for "NetFeedType".
LogFeed makeLogFeed(unsigned channel, NetFeedType::Enum type);

// Reads the head of the first log file of channel `channel` at `path`:
// the session settings (unless given), whether TCP recovery was used, and
// the feeds. A file that cannot be opened yields nothing. Reads at most ten
// lines of the session, each bounded in length. Throws std::runtime_error:
// the deserialization failure for malformed settings or feed lists and for
// a line longer than the line reader takes, the out-of-range texts of the
// option, feed type and role names, each followed by "Log file [<path>],
// line <n>. "; and "Cannot read log file [<path>] for replay. " with the
// system's details when a read fails.
void fromFile(unsigned channel, const std::string& path, LoggedSessionSettings& settings, bool& tcpRecoveryUsed,
              LogFeeds& feeds);

}
