// Descriptions of the network feeds of a channel, and their texts.
//
// A NetFeed says where one feed is reached (group or host, port, local
// interfaces), what it carries (NetFeedType) and which of the two redundant
// feeds of its kind it is (NetFeedRole). The multicast feeds join what it
// names, the TCP feeds connect to it, and every received packet points back
// to the NetFeed of its source. The texts written here are read back by log
// replay.
//
// Thread safety: values and reentrant functions.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// The kind of data a feed carries.
struct QUARN_API NetFeedType
{
    enum Enum : std::int32_t
    {
        // TCP replay service ("H" in the connectivity file).
        Historical = 0,
        // "I".
        Incremental = 1,
        // Instrument definitions ("N").
        Instrument = 2,
        // Not in the connectivity file: marks packets read from the
        // instrument cache file.
        InstrumentCache = 3,
        // Market-by-price snapshots ("S").
        Snapshot = 4,
        // Market-by-order snapshots ("SMBO").
        MboSnapshot = 5
    };
};

// Which of the two redundant feeds of a kind; the values are the letters.
struct QUARN_API NetFeedRole
{
    enum Enum : std::int32_t
    {
        A = 'A',
        B = 'B'
    };
};

// Where a feed is reached.
struct QUARN_API NetFeedConnection
{
    // UDP or TCP port.
    std::uint32_t port = 0;
    // Multicast group address, or the host address of a TCP feed.
    std::string ip;
    // Local interfaces on which to join; empty for the system's default.
    std::vector<std::string> interfaces;
};

// One network feed. The multicast feeds and the TCP feeds extend it.
struct QUARN_API NetFeed
{
    NetFeed() = default;
    NetFeed(const NetFeed&) = default;
    NetFeed(NetFeed&&) = default;
    NetFeed& operator=(const NetFeed&) = default;
    NetFeed& operator=(NetFeed&&) = default;
    virtual ~NetFeed() = default;

    // Longest silence, in nanoseconds, after which the feed is reported as
    // idle (0 for TCP feeds).
    std::int64_t heartbeat = 0;
    NetFeedConnection connection;
    NetFeedType::Enum type = NetFeedType::Incremental;
    NetFeedRole::Enum role = NetFeedRole::A;
    // The connection id of the connectivity file.
    std::string id;
};

// The interface names of the two feeds of one kind.
struct QUARN_API NifsByFeedRole
{
    std::vector<std::string> a;
    std::vector<std::string> b;

    // The list of role A or B. Any other role throws std::runtime_error
    // "Cannot expose network interfaces because feed role [<role as a
    // character>] is unknown. This is an internal error to be resolved by a
    // development team. ".
    std::vector<std::string>& operator[](NetFeedRole::Enum role);
    const std::vector<std::string>& operator[](NetFeedRole::Enum role) const;

    // Clears `list` and fills it with the pieces of `text` between any of
    // ";", " " and ","; empty pieces are dropped (";;eth1 , eth2;" gives eth1
    // and eth2).
    static void deserialize(std::vector<std::string>& list, const std::string& text);
};

// The text of the calling thread's last system error (errno): the system's
// message, a full stop unless it ends with one, a blank, "[errorCode=<n>]. ".
// Failure texts that follow a failed system call end with it.
QUARN_API std::string getPlatformErrorDetails();

// Appends "Historical", "Incremental", "Instrument", "InstrumentCache",
// "Snapshot" or "MboSnapshot"; any other value throws std::out_of_range
// naming "NetFeedType" and the value.
QUARN_API void toStr(std::string& out, NetFeedType::Enum type);

// The type of each text toStr writes, except "InstrumentCache", which no
// configured feed has; any other text throws std::out_of_range naming
// "NetFeedType" and the text. Case-sensitive.
QUARN_API NetFeedType::Enum strToNetFeedType(const std::string& text);

// "A" or "B"; any other text throws std::out_of_range naming "NetFeedRole"
// and the text.
QUARN_API NetFeedRole::Enum strToNetFeedRole(const std::string& text);

// Appends "[ip=<ip>,port=<port>]", with ",interfaces=<names joined by ','>"
// before the "]" when there are interfaces.
QUARN_API void toStr(std::string& out, const NetFeedConnection& connection);

}
