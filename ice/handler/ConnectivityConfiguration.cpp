#include "ice/handler/ConnectivityConfiguration.h"

#include "foundation/Exception.h"
#include "foundation/NumericTraits.h"
#include "foundation/StringUtils.h"
#include "foundation/UtilException.h"
#include "foundation/XmlElement.h"
#include "foundation/XmlParser.h"
#include "system/File.h"

#include <cerrno>
#include <limits>
#include <iterator>
#include <istream>
#include <string.h>
#include <type_traits>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

using Xml::Element;

const char* const s_defaultServer = "default";

[[noreturn]] void throwCannotOpen(const std::string& path, int error)
{
    std::string why;
    if (error == EISDIR)
    {
        why = "it is a directory";
    }
    else
    {
        // The GNU strerror_r returns its text, which need not be the buffer.
        char buffer[256] = {};
        why = strerror_r(error, buffer, sizeof buffer);
    }
    throw DomainException("Cannot open configuration file '" + path + "': " + why);
}

// The whole content of the file at `path`. A directory opens like a file and
// only fails when read, so an open file is read to its end before any of it
// is parsed: no failure to read shows up as a parse error.
std::string readWhole(const std::string& path)
{
    // No system text would say that the setting was left out.
    if (path.empty())
        throw DomainException("Cannot open configuration file '': the setting connectivityConfiguration is empty; "
                              "set it to the path of the exchange's connectivity XML file.");
    System::File file;
    if (!file.open(path, "rb"))
        throwCannotOpen(path, errno);
    std::string content;
    if (!file.readToEnd(&content))
        throwCannotOpen(path, errno);
    return content;
}

// What follows the text of a failure that the file at `path` caused.
std::string fileSuffix(const std::string& text, const std::string& path)
{
    return std::string(!text.empty() && text.back() == '.' ? " " : ". ") + "In the connectivity configuration file '"
        + path + "'.";
}

// A value that does not read as its attribute's type: a failure of the
// value alone, to which the reader of a server adds the server's name.
class BadValue : public DomainException
{
public:
    using DomainException::DomainException;
};

[[noreturn]] void throwBadValue(const std::string& name, const std::string& text)
{
    throw BadValue("Bad value for attribute '" + name + "' = '" + text + "'.");
}

[[noreturn]] void throwMissingNode(const std::string& name, const Element& parent)
{
    throw DomainException("Cannot find the configuration node '" + name + "' in the element '" + parent.name()
        + "' (line " + std::to_string(parent.line()) + "), which needs one");
}

// A whole decimal number of type T within [min, max], blanks around it
// allowed; `emptyValue` for a text that holds nothing else. Signed types take
// an optional sign, unsigned ones none. Anything else fails naming `name`.
template <typename T>
T readNumber(const std::string& name, const std::string& text, T emptyValue, T min = std::numeric_limits<T>::min(),
             T max = std::numeric_limits<T>::max())
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin != end && NumericDetails::isWhiteSpace(text[begin]))
        ++begin;
    while (end != begin && NumericDetails::isWhiteSpace(text[end - 1]))
        --end;
    if (begin == end)
        return emptyValue;
    const std::uint32_t sign =
        std::is_signed_v<T> ? NumberParseFlags::AllowPlus | NumberParseFlags::AllowMinus : std::uint32_t {0};
    T value {};
    if (!NumericDetails::IntegerTraits<T>::parse(text.data() + begin, end - begin, sign, value) || value < min
        || value > max)
        throwBadValue(name, text);
    return value;
}

std::int32_t readPort(const std::string& text)
{
    return readNumber<std::int32_t>("port", text, 0, 0, 65535);
}

// The text of an element of the server form: blanks, tabs and line breaks
// cut from both ends, then every inner line break removed, a line feed with
// or without a carriage return before it; a value written on a line of its
// own thus reads as the value alone.
std::string cleanText(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (text[i] != '\n')
            clean.push_back(text[i]);
    }
    Util::trimWhiteSpace(&clean);
    return clean;
}

bool readYesNo(const std::string& text)
{
    if (text == "y" || text == "Y" || text == "yes" || text == "YES")
        return true;
    if (text == "n" || text == "N" || text == "no" || text == "NO" || text.empty())
        return false;
    throwBadValue("getStripInfoMessages", text);
}

StrategyPreference::Enum readStrategy(const std::string& text)
{
    if (text == "0" || text == "Legacy" || text.empty())
        return StrategyPreference::Legacy;
    if (text == "1" || text == "New")
        return StrategyPreference::New;
    throwBadValue("strategyPreference", text);
}

// What follows the failure of a market type whose server `tcp` lacks: who
// names it, and the servers there are to name instead.
std::string unknownServerText(std::int16_t code, bool named, const TcpSettings& tcp)
{
    std::string text = " The marketType code " + std::to_string(code)
        + (named ? std::string(" names it")
                 : " names no tcpServer, which stands for '" + std::string(s_defaultServer) + "'");
    if (tcp.tcpServers.empty())
        return text + "; 'tcp' holds no server.";
    text += "; the servers of 'tcp' are";
    const char* separator = " ";
    for (const auto& entry : tcp.tcpServers)
    {
        text += separator;
        text += "'" + entry.first + "'";
        separator = ", ";
    }
    return text + ".";
}

const Element& requiredChild(const Element& parent, const char* name)
{
    const Element& child = parent.child(name);
    if (child.isNull())
        throwMissingNode(name, parent);
    return child;
}

// One server described by the attributes of `tcp`; the reconnect attributes
// go into `settings`.
TcpServerSettings readServerAttributes(const Element& tcp, TcpSettings& settings)
{
    TcpServerSettings server;
    server.ip = tcp.requiredAttribute("ip");
    server.password = tcp.requiredAttribute("password");
    server.port = readPort(tcp.requiredAttribute("port"));
    server.userName = tcp.requiredAttribute("userName");
    std::string value;
    if (tcp.attribute("getStripInfoMessages", &value))
        server.getStripInfoMessages = readYesNo(value);
    if (tcp.attribute("strategyPreference", &value))
        server.strategyPreference = readStrategy(value);
    tcp.attribute("localNetworkInterface", &server.localNetworkInterface);
    if (tcp.attribute("receiveBufferSize", &value))
        server.receiveBufferSize = readNumber("receiveBufferSize", value, server.receiveBufferSize);
    if (tcp.attribute("reconnectTimeoutInSeconds", &value))
        settings.reconnectTimeoutInSeconds =
            readNumber("reconnectTimeoutInSeconds", value, settings.reconnectTimeoutInSeconds);
    if (tcp.attribute("maximumNumberOfReconnectAttempts", &value))
        settings.maximumNumberOfReconnectAttempts =
            readNumber("maximumNumberOfReconnectAttempts", value, settings.maximumNumberOfReconnectAttempts);
    return server;
}

// The first element named `name` strictly below `parent`, depth first, with
// the element that holds it; null when none.
const Element* findBelow(const Element& parent, const char* name, const Element** holder)
{
    for (const Element* child : parent.children())
    {
        if (child->name() == name)
        {
            *holder = &parent;
            return child;
        }
        if (const Element* found = findBelow(*child, name, holder))
            return found;
    }
    return nullptr;
}

// A server's address and login are read from its direct children only; one
// written deeper (say inside an <address> element) would leave the server
// without it, which no later step could tell apart from a value left out.
void checkNotNested(const Element& server, const std::string& serverName)
{
    for (const char* name : {"ip", "port", "userName", "password"})
    {
        if (!server.child(name).isNull())
            continue;
        const Element* holder = nullptr;
        if (const Element* nested = findBelow(server, name, &holder))
            throw DomainException("The '" + std::string(name) + "' of the TCP server '" + serverName
                + "' is nested in its element '" + holder->name() + "' (line " + std::to_string(nested->line())
                + "): a server's ip, port, userName and password are read from direct children of 'server' only.");
    }
}

// One <server> element: values are the cleaned texts of its children. A bad
// value adds the server's name to its text.
TcpServerSettings readServerElement(const Element& element, const std::string& serverName)
try
{
    checkNotNested(element, serverName);
    TcpServerSettings server;
    server.ip = cleanText(element.child("ip").value());
    server.password = cleanText(element.child("password").value());
    server.port = readPort(cleanText(element.child("port").value()));
    server.userName = cleanText(element.child("userName").value());
    if (const Element* found = Element::find(&element, "getStripInfoMessages"))
        server.getStripInfoMessages = readYesNo(cleanText(found->value()));
    if (const Element* found = Element::find(&element, "strategyPreference"))
        server.strategyPreference = readStrategy(cleanText(found->value()));
    if (const Element* found = Element::find(&element, "localNetworkInterface"))
        server.localNetworkInterface = cleanText(found->value());
    if (const Element* found = Element::find(&element, "receiveBufferSize"))
        server.receiveBufferSize = readNumber<std::uint64_t>("receiveBufferSize", cleanText(found->value()), 0);
    return server;
}
catch (const BadValue& e)
{
    DomainException named(e.message() + " In the TCP server '" + serverName + "'.");
    named.frames = e.frames;
    throw named;
}

TcpSettings readTcp(const Element& tcp)
{
    TcpSettings settings;
    if (!tcp.attributes().empty())
    {
        settings.tcpServers[s_defaultServer] = readServerAttributes(tcp, settings);
    }
    else
    {
        for (const Element* child : tcp.children())
        {
            if (child->name() != "server")
                continue;
            const std::string name = child->requiredAttribute("name");
            settings.tcpServers[name] = readServerElement(*child, name);
        }
    }
    if (const Element* options = Element::find(&tcp, "settings"))
    {
        if (const Element* found = Element::find(options, "reconnectTimeoutInSeconds"))
            settings.reconnectTimeoutInSeconds = readNumber<std::uint32_t>("reconnectTimeoutInSeconds", found->value(), 0);
        if (const Element* found = Element::find(options, "maximumNumberOfReconnectAttempts"))
            settings.maximumNumberOfReconnectAttempts =
                readNumber<std::int32_t>("maximumNumberOfReconnectAttempts", found->value(), 0);
    }
    return settings;
}

FeedAddress readAddress(const Element& element, const std::vector<std::string>& defaultInterfaces)
{
    FeedAddress address;
    address.ip = element.requiredAttribute("ip");
    address.port = readPort(element.requiredAttribute("port"));
    std::string interfaces;
    if (element.attribute("interfaces", &interfaces))
        Util::split(interfaces, ',', &address.interfaces, false);
    else
        address.interfaces = defaultInterfaces;
    return address;
}

// The slot of `group` that a depth element fills; null for an element that is
// no depth or whose implied attribute is neither absent nor "true".
FeedAddressPair* depthSlot(const Element& element, MulticastGroup& group)
{
    const std::string& name = element.name();
    FeedAddressPair* plain = nullptr;
    FeedAddressPair* implied = nullptr;
    if (name == "fullOrderDepth")
    {
        plain = &group.fullOrderDepth;
        implied = &group.impliedFullOrderDepth;
    }
    else if (name == "top5pl" || name == "priceLevel")
    {
        plain = &group.top5pl;
        implied = &group.impliedTop5pl;
    }
    else if (name == "top10pl")
    {
        return &group.top10pl;
    }
    else if (name == "topOfBook")
    {
        return &group.topOfBook;
    }
    else
    {
        return nullptr;
    }
    std::string value;
    if (!element.attribute("implied", &value))
        return plain;
    return value == "true" ? implied : nullptr;
}

MulticastGroup readGroup(const Element& element, const std::vector<std::string>& defaultInterfaces)
{
    MulticastGroup group;
    group.name = element.requiredAttribute("name");
    for (const Element* child : element.children())
    {
        if (FeedAddressPair* slot = depthSlot(*child, group))
        {
            slot->live = readAddress(requiredChild(*child, "live"), defaultInterfaces);
            slot->snapshot = readAddress(requiredChild(*child, "snapshot"), defaultInterfaces);
            slot->element = child->name();
        }
    }
    return group;
}

const MulticastGroup& findGroup(const std::map<std::string, MulticastGroup>& groups, const std::string& name,
                                std::int16_t marketType)
{
    const auto found = groups.find(name);
    if (found == groups.end())
        throw DomainException("Invalid configuration file: cannot find the 'group' node with name '" + name
                              + "' that is required for the marketType code " + std::to_string(marketType) + ".");
    return found->second;
}

Logging::LogMsg head(const Logging::LogFacility* facility, Logging::LogLevel level)
{
    return facility != nullptr ? facility->msg(level) : Logging::LogMsg(level, nullptr);
}

// The network interfaces of the multicast feeds, as the settings name them,
// after logging them and a changed UDP buffer size.
std::vector<std::string> defaultInterfaces(const HandlerSettings& settings, Logging::Logger* logger,
                                           const Logging::LogFacility* facility)
{
    using Logging::LogLevels;
    std::vector<std::string> interfaces;
    if (!settings.networkInterface.empty())
    {
        Util::split(settings.networkInterface, ',', &interfaces, false);
        if (logger != nullptr)
            logger->log(head(facility, LogLevels::Info) << "Network interface(s): '"
                                                        << Logging::EscapedText(settings.networkInterface)
                                                        << "' is used.");
    }
    else if (logger != nullptr)
    {
        logger->log(head(facility, LogLevels::Warning)
                    << "Network interface is not set. Will use the default network interface.");
    }
    if (logger != nullptr && settings.udpBufferSize != 0)
        logger->log(head(facility, LogLevels::Info)
                    << "UDP buffer size is changed. New value is " << settings.udpBufferSize << ".");
    return interfaces;
}

}

ConnectivityConfiguration::ConnectivityConfiguration(const HandlerSettings& settings, Logging::Logger* logger,
                                                     const Logging::LogFacility* facility)
{
    const std::vector<std::string> interfaces = defaultInterfaces(settings, logger, facility);
    const std::string& path = settings.connectivityConfiguration;
    // Parsed where it was read: a second copy would double the peak memory
    // of a large file, and a line count of the file's own bytes tells a
    // failure's line as an editor shows it.
    const std::string text = readWhole(path);
    path_ = path;
    // Each failure keeps its type and its own text first; the file follows.
    try
    {
        read(text, interfaces);
    }
    catch (Xml::ParsingException& e)
    {
        e.addReason(". Cannot parse the connectivity configuration file '" + path + "': "
                    + (e.reason().empty() ? std::string("the document is malformed") : e.reason()) + " at line "
                    + std::to_string(e.line()) + ".");
        throw;
    }
    catch (Util::Exception& e)
    {
        e.addReason(fileSuffix(e.toString(), path));
        throw;
    }
    catch (const DomainException& e)
    {
        DomainException named(e.message() + fileSuffix(e.message(), path));
        named.frames = e.frames;
        throw named;
    }
}

ConnectivityConfiguration::ConnectivityConfiguration(std::istream& file, const HandlerSettings& settings,
                                                     Logging::Logger* logger, const Logging::LogFacility* facility)
{
    const std::vector<std::string> interfaces = defaultInterfaces(settings, logger, facility);
    if (!file.good())
        throw Util::Exception("Parser::parse(..) failed: cannot read from the given istream");
    const std::string text {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    read(text, interfaces);
}

void ConnectivityConfiguration::read(const std::string& text, const std::vector<std::string>& defaultInterfaces)
{
    Xml::Parser parser;
    const Element& root = parser.parse(text);

    tcpSettings_ = readTcp(requiredChild(root, "tcp"));
    fileTcpSettings_ = tcpSettings_;

    // The group names of each market type code, in ascending code order.
    struct GroupNames
    {
        std::string group;
        std::string optionsGroup;
    };
    std::map<std::int16_t, GroupNames> marketTypes;
    for (const Element* child : requiredChild(root, "allMarketTypes").children())
    {
        if (child->name() != "marketType")
            continue;
        const std::int16_t code = readNumber<std::int16_t>("code", child->requiredAttribute("code"), 0);
        GroupNames& names = marketTypes[code];
        std::string value;
        if (child->attribute("multicastGroup", &value) && !value.empty())
            names.group = value;
        if (child->attribute("optionsMulticastGroup", &value) && !value.empty())
            names.optionsGroup = value;
        std::string server;
        const bool named = child->attribute("tcpServer", &server) && !server.empty();
        if (!named)
            server = s_defaultServer;
        if (tcpSettings_.tcpServers.count(server) == 0)
            throw DomainException("TCP server settings with name='" + server + "' not found."
                + unknownServerText(code, named, tcpSettings_));
        tcpServerNames_[code] = server;
    }

    std::map<std::string, MulticastGroup> groups;
    for (const Element* child : requiredChild(root, "multicast").children())
    {
        if (child->name() != "group")
            continue;
        MulticastGroup group = readGroup(*child, defaultInterfaces);
        groups[group.name] = std::move(group);
    }

    for (const auto& entry : marketTypes)
    {
        if (entry.second.group.empty())
            continue;
        multicastGroups_[entry.first] = findGroup(groups, entry.second.group, entry.first);
        if (!entry.second.optionsGroup.empty())
            optionsMulticastGroups_[entry.first] = findGroup(groups, entry.second.optionsGroup, entry.first);
    }
}

const MulticastGroup& ConnectivityConfiguration::getMulticastGroup(std::int16_t marketType,
                                                                   SecurityType::Enum securityType) const
{
    if (securityType == SecurityType::Options || securityType == SecurityType::UdsOptionsMarkets)
    {
        const auto options = optionsMulticastGroups_.find(marketType);
        if (options != optionsMulticastGroups_.end())
            return options->second;
    }
    const auto found = multicastGroups_.find(marketType);
    if (found == multicastGroups_.end())
        throw DomainException(
            inFile("Can't find the multicast group by the market type " + std::to_string(marketType)));
    return found->second;
}

std::string ConnectivityConfiguration::inFile(const std::string& text) const
{
    return path_.empty() ? text : text + fileSuffix(text, path_);
}

const std::string& ConnectivityConfiguration::getTcpServerNameByMarketType(std::int16_t marketType) const
{
    return tcpServerNames_.at(marketType);
}

}
}
}
}
