// The ICE connectivity file: where the exchange's product-definition servers
// and multicast feeds are (internal).
//
// The file is an XML document, read once at construction:
//
//   <anyName>
//     <tcp ip=".." port=".." userName=".." password=".."/>      one server "default"
//       or <tcp><server name="a"><ip>..</ip><port>..</port>...</server>...</tcp>
//          (ip, port, userName and password direct children of server; the
//          optional values may be nested deeper)
//       either form may hold <settings> with <reconnectTimeoutInSeconds> and
//       <maximumNumberOfReconnectAttempts>
//     <allMarketTypes>
//       <marketType code="4" multicastGroup="G" optionsMulticastGroup="O" tcpServer="a"/>
//     </allMarketTypes>
//     <multicast>
//       <group name="G">
//         <fullOrderDepth [implied="true"]><live ip=".." port=".." [interfaces="eth0,eth1"]/>
//                                          <snapshot ip=".." port=".."/></fullOrderDepth>
//         top5pl (or priceLevel) [implied="true"], top10pl, topOfBook likewise
//       </group>
//     </multicast>
//   </anyName>
//
// Numbers are whole decimal numbers within their field's range (a market type
// code within int16, ports 0 to 65535), blanks around them allowed; an empty
// value means the field's default (or 0 where the field has none). Anything
// else fails construction.
//
// Thread safety: none of its own; the handler reads and replaces the TCP
// settings under its own rules.
#pragma once

#include "ice/feeds/FeedAddress.h"

#include "ice/settings/HandlerSettings.h"
#include "ice/settings/TcpSettings.h"

#include "ice/protocol/Enumerations.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class ConnectivityConfiguration
{
public:
    // Reads the file named by settings.connectivityConfiguration. Logs the
    // network interfaces and a changed UDP buffer size (when a logger is
    // given) under `facility`; both may be null. Throws:
    //  - DomainException "Cannot open configuration file '<path>': <why>",
    //    the why being "it is a directory" or the system's text ("No such
    //    file or directory", "Permission denied", ...), for a file that
    //    cannot be opened or read to its end; for an empty path "Cannot open
    //    configuration file '': the setting connectivityConfiguration is
    //    empty; set it to the path of the exchange's connectivity XML
    //    file.";
    //  - Xml::ParsingException for malformed XML: "XML Parsing Exception at
    //    line L, column C. Cannot parse the connectivity configuration file
    //    '<path>': <the parser's reason> at line L.", L and C counted in the
    //    file's own lines (a file cut within its last line fails on that
    //    line, one cut just after the line break of its last line fails at
    //    the end of that line);
    //  - Quarn::Util::Exception for a missing required attribute, and
    //    DomainException for a missing element ("Cannot find the
    //    configuration node '<name>' in the element '<parent>' (line L),
    //    which needs one"), a bad value (of a server
    //    element: then " In the TCP server '<name>'."), an ip, port,
    //    userName or password nested deeper than a direct child of its
    //    server ("The '<value>' of the TCP server '<name>' is nested in its
    //    element '<element>' (line L): ..."), an unknown TCP server ("TCP
    //    server settings with name='<name>' not found. The marketType code
    //    <n> names it; the servers of 'tcp' are '<a>', '<b>'.") or an
    //    unknown group: their own text (as the stream form
    //    below gives it), then " In the connectivity configuration file
    //    '<path>'." (". In ..." after a text without a final full stop).
    ConnectivityConfiguration(const HandlerSettings& settings, Logging::Logger* logger,
                              const Logging::LogFacility* facility);

    // The same, reading the document from `file` instead of the named file;
    // no failure names a file, a malformed document throws the XML reader's
    // exception with its own text alone.
    ConnectivityConfiguration(std::istream& file, const HandlerSettings& settings, Logging::Logger* logger,
                              const Logging::LogFacility* facility);

    // The options group of the market type for Options and UdsOptionsMarkets
    // when it has one, else its multicast group. Throws DomainException
    // "Can't find the multicast group by the market type <n>" when there is
    // none, named as inFile() says. The group lives as long as this object.
    const MulticastGroup& getMulticastGroup(std::int16_t marketType, SecurityType::Enum securityType) const;

    // The TCP servers and the reconnect policy, as read or as last set.
    TcpSettings getTcpSettings() const { return tcpSettings_; }

    // Replaces the servers and both reconnect values; the market types keep
    // their server names.
    void setTcpSettings(const TcpSettings& settings) { tcpSettings_ = settings; }

    // The TCP servers and the reconnect policy as the file gives them,
    // whatever setTcpSettings set since: tells a value of the file from one
    // the client gave.
    const TcpSettings& fileTcpSettings() const noexcept { return fileTcpSettings_; }

    // The name of the market type's TCP server. Throws std::out_of_range for a
    // market type the file does not list.
    const std::string& getTcpServerNameByMarketType(std::int16_t marketType) const;

    // The path of the file read; empty for the stream form.
    const std::string& path() const noexcept { return path_; }

    // `text`, then " In the connectivity configuration file '<path>'." (". In
    // ..." after a text without a final full stop), as the constructor's
    // failures end; `text` alone for the stream form. For the failures of
    // later lookups that the file's content decides.
    std::string inFile(const std::string& text) const;

private:
    // Parses `text`, the whole document.
    void read(const std::string& text, const std::vector<std::string>& defaultInterfaces);

    TcpSettings tcpSettings_;
    TcpSettings fileTcpSettings_;
    std::map<std::int16_t, MulticastGroup> multicastGroups_;
    std::map<std::int16_t, MulticastGroup> optionsMulticastGroups_;
    std::map<std::int16_t, std::string> tcpServerNames_;
    std::string path_;
};

}
}
}
}
