/*
 * Reads the connectivity XML file and sorts the connections of one channel by feed type. The
 * Configuration constructor loads and parses the whole file and keeps its root;
 * fromConfiguration() then finds the channel by id, turns each connection element into a record
 * through readConnection() and appends it to the list recordsOfType() picks. An unreadable port,
 * type or role, a missing required element or a repeated id throws, with text that says where.
 */
#include "cme/network/Configuration.h"

#include "cme/protocol/OutOfEnumRange.h"
#include "foundation/NumericTraits.h"
#include "foundation/XmlElement.h"
#include "foundation/XmlParser.h"
#include "system/File.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

namespace
{

// Call it directly after the failed operation, before another call can replace the error it
// reports.
[[noreturn]] void throwCannotOpen(const std::string& path)
{
    // Taken first: composing the text must not change errno.
    const std::string details = getPlatformErrorDetails();
    throw std::runtime_error("Cannot open the connectivity configuration file [" + path + "]. " + details);
}

std::string readWhole(const std::string& path)
{
    System::File file;
    if (!file.open(path, "rb"))
        throwCannotOpen(path);
    std::string content;
    // A directory opens, then fails to read.
    if (!file.readToEnd(&content))
        throwCannotOpen(path);
    return content;
}

// Compares the whole text and its case, so "S" and "SMBO" cannot be confused. Any other text has
// to leave through the throw, as no value is returned after it; readConnection() then adds the
// place to the message.
NetFeedType::Enum feedTypeOfLetter(const std::string& letter)
{
    if (letter == "H")
        return NetFeedType::Historical;
    if (letter == "I")
        return NetFeedType::Incremental;
    if (letter == "N")
        return NetFeedType::Instrument;
    if (letter == "S")
        return NetFeedType::Snapshot;
    if (letter == "SMBO")
        return NetFeedType::MboSnapshot;
    throwOutOfEnumRange("NetFeedType", letter);
}

// Returns a reference into `info`, so what the caller appends lands there. The default branch
// serves Incremental, and would also take a type added to the enumeration without a case here.
std::vector<ConnectionInfo>& recordsOfType(ChannelConnectionInfo& info, NetFeedType::Enum type)
{
    switch (type)
    {
    case NetFeedType::Historical:
        return info.historical;
    case NetFeedType::Snapshot:
        return info.snapshot;
    case NetFeedType::MboSnapshot:
        return info.mboSnapshot;
    case NetFeedType::Instrument:
        return info.instrument;
    default:
        return info.incremental;
    }
}

[[noreturn]] void throwBadConnection(const std::string& id, const std::string& channel, const std::string& reason)
{
    throw std::runtime_error("Cannot read connection [id=" + id + "] of channel [id=" + channel + "] because " +
                             reason + ". ");
}

// Where a value of the file is: "Connectivity configuration file [<path>],
// channel [id=<channel>], connection [id=<id>], element [<element>]" and the
// value, for the text that says what is wrong with it.
std::string placeOf(const std::string& path, const std::string& channel, const std::string& id, const char* element,
                    const std::string& value)
{
    return "Connectivity configuration file [" + path + "], channel [id=" + channel + "], connection [id=" + id +
           "], element [" + element + "], value [" + value + "]. ";
}

// Child elements may come in any order; unknown names are ignored, and a repeated element
// overwrites the earlier value. ip and host-ip may be absent, while type, feed and port are
// required.
ConnectionInfo readConnection(const Xml::Element& connection, const std::string& channel, const std::string& path)
{
    ConnectionInfo record;
    record.id = connection.requiredAttribute("id");
    // A bad enumeration text keeps its type; the place follows its text.
    const auto place = [&](const char* element, const std::string& value, auto read) {
        try
        {
            return read(value);
        }
        catch (const std::out_of_range& e)
        {
            throw std::out_of_range(e.what() + placeOf(path, channel, record.id, element, value));
        }
    };
    bool hasType = false;
    bool hasFeed = false;
    bool hasPort = false;
    for (const Xml::Element* child : connection.children())
    {
        const std::string& name = child->name();
        if (name == "ip")
            record.ip = child->value();
        else if (name == "host-ip")
            record.hostIp = child->value();
        else if (name == "port")
        {
            const std::string& text = child->value();
            if (!UInt32Traits::parse(text.data(), text.size(), record.port))
                throw std::runtime_error("Cannot transform string into a number. " +
                                         placeOf(path, channel, record.id, "port", text));
            hasPort = true;
        }
        else if (name == "type")
        {
            record.type = place("type", child->requiredAttribute("feed-type"), feedTypeOfLetter);
            hasType = true;
        }
        else if (name == "feed")
        {
            record.role = place("feed", child->value(), [](const std::string& text) { return strToNetFeedRole(text); });
            hasFeed = true;
        }
    }
    // A record without these has no kind, role or port to fall back on.
    const char* missing = !hasType ? "type" : !hasFeed ? "feed" : !hasPort ? "port" : nullptr;
    // Names only the first absent element, in the order type, feed, port: with feed and port both
    // absent, the text says feed.
    if (missing != nullptr)
        throwBadConnection(record.id, channel, std::string("its element [") + missing + "] is missing");
    return record;
}

}

// The parser is a member, not a local, and root_ keeps the address of the element it returned. A
// parsing error is caught by non-const reference so that the path, reason and line can be added to
// that same exception, and the bare throw keeps its type.
Configuration::Configuration(const std::string& path)
    : parser_(new Xml::Parser())
    , root_(nullptr)
{
    const std::string content = readWhole(path);
    try
    {
        root_ = &parser_->parse(content, path);
    }
    catch (Xml::ParsingException& e)
    {
        // The parser's text stands first; the file and the fault follow.
        e.addReason(". Cannot parse the connectivity configuration file [" + path + "]: " +
                    (e.reason().empty() ? std::string("the document is malformed") : e.reason()) + " at line " +
                    std::to_string(e.line()) + ". ");
        throw;
    }
    path_ = path;
}

Configuration::~Configuration() = default;

// Appends to `info` without clearing it: records already there stay, and ids are compared only
// among those read in this call. When a connection throws, the ones before it are already in
// `info`.
void fromConfiguration(ChannelConnectionInfo& info, const Configuration& configuration, unsigned int channelId)
{
    const std::string channelText = std::to_string(channelId);

    const Xml::Element* channel = nullptr;
    for (const Xml::Element* child : configuration.root().children())
    {
        std::string id;
        // Ids are compared as text: for channel 310 only "310" matches, not "0310". A channel
        // without an id is passed over, and the first match ends the search.
        if (child->name() == "channel" && child->attribute("id", &id) && id == channelText)
        {
            channel = child;
            break;
        }
    }
    if (channel == nullptr)
        throw std::runtime_error("Cannot find configuration record for a channel [id=" + channelText + "]. ");

    // Packet records and replay know a feed by its id alone, so one id may
    // name one connection only.
    std::vector<std::string> ids;
    const Xml::Element& connections = channel->child("connections");
    for (const Xml::Element* child : connections.children())
    {
        if (child->name() != "connection")
            continue;
        ConnectionInfo record = readConnection(*child, channelText, configuration.path());
        for (const std::string& id : ids)
        {
            if (id == record.id)
                throwBadConnection(record.id, channelText, "the channel has another connection with that id");
        }
        // Copied before the move below, which may leave record.id empty.
        ids.push_back(record.id);
        std::vector<ConnectionInfo>& records = recordsOfType(info, record.type);
        records.push_back(std::move(record));
    }
}

}
