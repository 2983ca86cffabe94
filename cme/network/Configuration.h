// The exchange connectivity file: the multicast groups and TCP hosts that
// serve each market-data channel.
//
// Configuration parses the XML file once; fromConfiguration extracts the
// connection records of one channel. The reader looks only at the elements
// and attributes it knows:
//
//   <anything environment=".." updated="..">
//     <channel id="310">
//       <connections>
//         <connection id="310IA">
//           <type feed-type="I"/>  <ip>239.1.2.3</ip>  <host-ip/>
//           <port>30001</port>     <feed>A</feed>
//         </connection> ...
//
// Thread safety: a Configuration may be read from several threads once
// constructed; fromConfiguration is reentrant.
#pragma once

#include "cme/network/NetFeed.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Xml
{
class Element;
class Parser;
}

namespace Quarn::CME::Telq
{

// One connection record of the file.
struct ConnectionInfo
{
    NetFeedType::Enum type = NetFeedType::Incremental;
    NetFeedRole::Enum role = NetFeedRole::A;
    std::uint32_t port = 0;
    // Multicast group address.
    std::string ip;
    // TCP host address.
    std::string hostIp;
    std::string id;
};

// The records of one channel by feed type, each in file order.
struct ChannelConnectionInfo
{
    std::vector<ConnectionInfo> incremental;
    std::vector<ConnectionInfo> snapshot;
    std::vector<ConnectionInfo> mboSnapshot;
    std::vector<ConnectionInfo> instrument;
    std::vector<ConnectionInfo> historical;
};

class Configuration
{
public:
    // Reads and parses the file. Throws std::runtime_error "Cannot open the
    // connectivity configuration file [<path>]. " followed by the system
    // error's details when it cannot be opened or read; the XML parser's
    // Xml::ParsingException "XML Parsing Exception at line L, column C"
    // followed by ". Cannot parse the connectivity configuration file
    // [<path>]: <the parser's reason> at line L. ".
    explicit Configuration(const std::string& path);
    ~Configuration();

    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // The document's root element; lives as long as this object.
    const Xml::Element& root() const noexcept { return *root_; }
    // The path the file was read from.
    const std::string& path() const noexcept { return path_; }

private:
    std::unique_ptr<Xml::Parser> parser_;
    const Xml::Element* root_;
    std::string path_;
};

// Appends the records of channel `channelId`: the first "channel" element
// whose "id" is the decimal text of the number ("0310" is not 310), its first
// "connections" element, each "connection" in order, the last of a repeated
// child winning. Throws std::runtime_error:
// - "Cannot find configuration record for a channel [id=<id>]. ";
// - "Cannot transform string into a number. " for a port that is not an
//   unsigned 32-bit decimal, followed by "Connectivity configuration file
//   [<path>], channel [id=<channel>], connection [id=<id>], element [port],
//   value [<text>]. ";
// - "Cannot read connection [id=<id>] of channel [id=<channel>] because its
//   element [<type|feed|port>] is missing. ";
// - "Cannot read connection [id=<id>] of channel [id=<channel>] because the
//   channel has another connection with that id. ";
// std::out_of_range for a feed-type letter outside H, I, N, S, SMBO or a role
// other than A or B, its text followed by the same place (element [type] or
// [feed]) and value; the XML reader's error for a missing "id" or
// "feed-type" attribute. The first error ends the reading; records appended
// before it stay.
void fromConfiguration(ChannelConnectionInfo& info, const Configuration& configuration, unsigned int channelId);

}
