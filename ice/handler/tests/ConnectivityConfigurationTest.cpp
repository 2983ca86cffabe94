/*
 * Pins down what ConnectivityConfiguration makes of an XML file: the values it gives, the
 * exceptions it throws with their exact texts, and the lines it logs. Small helpers build the XML
 * from pieces, construct a configuration from a string or from a named file, and turn the result
 * into plain text, so that a table row can hold an input beside its whole expected outcome.
 * Failures of named files are reduced to a kind and a text in which a placeholder stands for the
 * path. Two tests also read connectivity.xml from the test data directory, so that file and their
 * expected texts must change together.
 */
#include "ice/handler/ConnectivityConfiguration.h"

#include "foundation/Exception.h"
#include "foundation/UtilException.h"
#include "foundation/XmlParser.h"

#include "ice/handler-core/tests/support/ManualClock.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

// Uses the stream constructor, which is given no path: the failure texts seen through this helper
// therefore name no file. The null logger and facility leave log lines out of these tests.
// Exceptions pass through to the caller, which the failure tables rely on.
ConnectivityConfiguration configurationOf(const std::string& xml, const std::string& networkInterface = "")
{
    HandlerSettings settings;
    settings.networkInterface = networkInterface;
    std::istringstream file(xml);
    return ConnectivityConfiguration(file, settings, nullptr, nullptr);
}

// A file with one attribute-form server "default", the given market types
// and groups.
std::string fileWith(const std::string& marketTypes, const std::string& groups,
                     const std::string& tcp = "<tcp ip=\"10.0.0.1\" port=\"8300\" userName=\"u\" password=\"p\"/>")
{
    return "<c>" + tcp + "<allMarketTypes>" + marketTypes + "</allMarketTypes><multicast>" + groups
        + "</multicast></c>";
}

// A group with a full-order-depth pair whose ports start at `port`.
std::string groupNamed(const std::string& name, int port)
{
    // The snapshot port is one above the live port, so 100 gives 100 and 101. The addresses are
    // the same for every group built here; the name and the ports are what tell in an expected
    // text which group a lookup found. Groups in one file therefore need different start ports.
    return "<group name=\"" + name + "\"><fullOrderDepth><live ip=\"239.255.0.1\" port=\"" + std::to_string(port)
        + "\"/><snapshot ip=\"239.255.0.2\" port=\"" + std::to_string(port + 1) + "\"/></fullOrderDepth></group>";
}

// Gives "ip:port", followed by the interfaces in parentheses when there are some. The bar between
// them keeps an empty entry visible: "eth1,,eth2" in the file is expected as "(eth1||eth2)", three
// interfaces with a nameless one in the middle.
std::string addressText(const FeedAddress& address)
{
    std::string text = address.ip + ":" + std::to_string(address.port);
    if (!address.interfaces.empty())
    {
        text += "(";
        for (std::size_t i = 0; i < address.interfaces.size(); ++i)
            text += (i == 0 ? "" : "|") + address.interfaces[i];
        text += ")";
    }
    return text;
}

std::string pairText(const char* label, const FeedAddressPair& pair)
{
    // A pair with nothing set stands for a depth that the group does not have, and is left out of
    // the text. One value is enough to show the pair, so a half-filled one cannot pass unnoticed.
    if (pair.live.ip.empty() && pair.snapshot.ip.empty() && pair.live.port == 0 && pair.snapshot.port == 0)
        return "";
    // A pair that is present but unusable is marked: a snapshot port of 0 gives "
    // top10=i:10/j:0(invalid)". The leading blank belongs to the pair, so that the pairs can be
    // joined to the group's name without separators, whichever of them are missing.
    return std::string(" ") + label + "=" + addressText(pair.live) + "/" + addressText(pair.snapshot)
        + (pair.isValid() ? "" : "(invalid)");
}

// A lookup that finds no group gives the exception's text in parentheses instead of ending the
// description. A row can thus expect a missing group for one code and a found one for the next,
// and the text of that exception is checked on the way.
std::string groupText(const ConnectivityConfiguration& configuration, std::int16_t code, SecurityType::Enum type)
{
    try
    {
        const MulticastGroup& group = configuration.getMulticastGroup(code, type);
        return group.name + pairText("fod", group.fullOrderDepth) + pairText("top5", group.top5pl)
            + pairText("top10", group.top10pl) + pairText("tob", group.topOfBook)
            + pairText("impliedFod", group.impliedFullOrderDepth) + pairText("impliedTop5", group.impliedTop5pl);
    }
    catch (const DomainException& e)
    {
        // Other exception types are not caught here: they leave describe() and fail the test.
        return "(" + e.toString() + ")";
    }
}

// Servers, reconnect policy and, for each code, its server and the groups a
// futures and an options lookup find.
std::string describe(const ConnectivityConfiguration& configuration, std::vector<std::int16_t> codes)
{
    // A copy held for the whole function, so the loop below walks over settings that stay in place
    // whatever the getter returns.
    const TcpSettings tcp = configuration.getTcpSettings();
    std::string text;
    // The servers come in the container's own order, which the expected texts with more than one
    // server depend on.
    for (const auto& entry : tcp.tcpServers)
    {
        const TcpServerSettings& s = entry.second;
        // The login is written out in clear, so a value that kept a blank or a line break shows up
        // as a difference.
        text += entry.first + ": " + s.ip + ":" + std::to_string(s.port) + " " + s.userName + "/" + s.password
            + " strip=" + (s.getStripInfoMessages ? "yes" : "no") + " "
            + StrategyPreference::toString(s.strategyPreference) + " lni=" + s.localNetworkInterface
            + " rbs=" + std::to_string(s.receiveBufferSize) + "\n";
    }
    // Follows the servers even when there are none: a tcp element without servers is expected to
    // give this line alone.
    text += "reconnect " + std::to_string(tcp.reconnectTimeoutInSeconds) + " s, "
        + std::to_string(tcp.maximumNumberOfReconnectAttempts) + " attempts\n";
    // The codes are those the row asks for, in the row's order, not those found in the file; this
    // is how a code without a group can be looked up too.
    for (std::int16_t code : codes)
    {
        std::string server;
        try
        {
            // A code the file does not name makes this throw out_of_range, shown as "(none)". That
            // differs from a missing group, which is a DomainException: code 7 with an options
            // group alone still has a server but no group.
            server = configuration.getTcpServerNameByMarketType(code);
        }
        catch (const std::out_of_range&)
        {
            server = "(none)";
        }
        text += std::to_string(code) + ": server=" + server + " futures=" + groupText(configuration, code, SecurityType::Futures)
            + " options=" + groupText(configuration, code, SecurityType::Options) + "\n";
    }
    return text;
}

// Compares the complete description of each file, so a row also fails when a value it does not
// mention changes. The defaults (no strip information, Legacy, a receive buffer of 65535, 16 s and
// 0 attempts) are repeated in most rows; changing one of them means changing these rows together.
TEST(ConnectivityConfiguration, Reads)
{
    // G uses ports 100 and 101, O uses 200 and 201: the port in the expected text tells which of
    // the two was taken.
    const std::string twoGroups = groupNamed("G", 100) + groupNamed("O", 200);
    struct Case
    {
        const char* name;
        std::string xml;
        // The setting, not an attribute of the file. Empty in most rows, which then expect
        // addresses without parentheses.
        std::string networkInterface;
        // With an empty list the description ends after the reconnect line, for rows that are
        // about the servers alone.
        std::vector<std::int16_t> codes;
        std::string expected;
    };
    // The two forms of tcp treat an empty receiveBufferSize differently: the empty attribute keeps
    // 65535, the empty element gives 0, and server b, which has no such element, gets 65535. In
    // the depth row the pairs with address x and port 9 must show up nowhere: "false" and "TRUE"
    // are not "true", yet such an element must not replace the plain pair either. The same row
    // expects implied to make no difference to top10pl and topOfBook, and priceLevel to fill the
    // top5 pair.
    const Case cases[] = {
        {"attribute form with the required attributes only", fileWith("<marketType code=\"4\" multicastGroup=\"G\"/>", twoGroups), "", {4},
         "default: 10.0.0.1:8300 u/p strip=no Legacy lni= rbs=65535\nreconnect 16 s, 0 attempts\n"
         "4: server=default futures=G fod=239.255.0.1:100/239.255.0.2:101 options=G fod=239.255.0.1:100/239.255.0.2:101\n"},
        {"attribute form with every attribute",
         fileWith("", "",
                  "<tcp ip=\"1.2.3.4\" port=\" 8301 \" userName=\"user\" password=\"pw\" getStripInfoMessages=\"YES\" "
                  "strategyPreference=\"New\" localNetworkInterface=\"eth9\" receiveBufferSize=\"131072\" "
                  "reconnectTimeoutInSeconds=\"30\" maximumNumberOfReconnectAttempts=\"-1\"/>"),
         "", {},
         "default: 1.2.3.4:8301 user/pw strip=yes New lni=eth9 rbs=131072\nreconnect 30 s, -1 attempts\n"},
        {"attribute form: empty numbers keep the defaults, an empty interface is taken",
         fileWith("", "",
                  "<tcp ip=\"1.2.3.4\" port=\"\" userName=\"\" password=\"\" getStripInfoMessages=\"\" "
                  "strategyPreference=\"\" localNetworkInterface=\"\" receiveBufferSize=\"\" "
                  "reconnectTimeoutInSeconds=\"\" maximumNumberOfReconnectAttempts=\"\"/>"),
         "", {},
         "default: 1.2.3.4:0 / strip=no Legacy lni= rbs=65535\nreconnect 16 s, 0 attempts\n"},
        {"settings override the tcp attributes",
         fileWith("", "",
                  "<tcp ip=\"1.2.3.4\" port=\"1\" userName=\"u\" password=\"p\" reconnectTimeoutInSeconds=\"30\">"
                  "<!-- policy --><x><settings><reconnectTimeoutInSeconds>5</reconnectTimeoutInSeconds>"
                  "</settings></x></tcp>"),
         "", {},
         "default: 1.2.3.4:1 u/p strip=no Legacy lni= rbs=65535\nreconnect 5 s, 0 attempts\n"},
        // A value on a line of its own comes out without blanks or line
        // breaks.
        {"element form: cleaned texts, nested options, a later server of the same name",
         fileWith("<marketType code=\"4\" tcpServer=\"a\"/><marketType code=\"5\" tcpServer=\"b\"/>", "",
                  "<tcp><server name=\"a\"><ip>old</ip></server><!-- the servers -->"
                  "<server name=\"a\"><ip>\n  10.0.0.1 \t\n  </ip><port> 8300\n</port><userName>us\ner</userName>"
                  "<password> pw </password><more><getStripInfoMessages> y </getStripInfoMessages>"
                  "<strategyPreference>1</strategyPreference><localNetworkInterface>eth1</localNetworkInterface>"
                  "<receiveBufferSize></receiveBufferSize></more></server>"
                  "<server name=\"b\"><ip>10.0.0.2</ip><other/></server>"
                  "<settings><maximumNumberOfReconnectAttempts> 3 </maximumNumberOfReconnectAttempts></settings>"
                  "</tcp>"),
         "", {4, 5},
         "a: 10.0.0.1:8300 user/pw strip=yes New lni=eth1 rbs=0\nb: 10.0.0.2:0 / strip=no Legacy lni= rbs=65535\n"
         "reconnect 16 s, 3 attempts\n"
         "4: server=a futures=(Can't find the multicast group by the market type 4) "
         "options=(Can't find the multicast group by the market type 4)\n"
         "5: server=b futures=(Can't find the multicast group by the market type 5) "
         "options=(Can't find the multicast group by the market type 5)\n"},
        {"a tcp element with neither attributes nor servers", fileWith("", "", "<tcp><!-- none --></tcp>"), "", {},
         "reconnect 16 s, 0 attempts\n"},
        {"market types sharing a code: later attributes replace, empty ones do not",
         fileWith("<marketType code=\"4\" multicastGroup=\"G\" tcpServer=\"default\"/>"
                  "<marketType code=\"+4\" optionsMulticastGroup=\"O\" multicastGroup=\"\"/>"
                  "<!-- another --><other code=\"4\" multicastGroup=\"O\"/>",
                  twoGroups),
         "", {4},
         "default: 10.0.0.1:8300 u/p strip=no Legacy lni= rbs=65535\nreconnect 16 s, 0 attempts\n"
         "4: server=default futures=G fod=239.255.0.1:100/239.255.0.2:101 "
         "options=O fod=239.255.0.1:200/239.255.0.2:201\n"},
        {"an options group without a multicast group gives no group",
         fileWith("<marketType code=\"7\" optionsMulticastGroup=\"O\"/><marketType code=\"-3\" multicastGroup=\"O\"/>",
                  twoGroups),
         "", {7, -3},
         "default: 10.0.0.1:8300 u/p strip=no Legacy lni= rbs=65535\nreconnect 16 s, 0 attempts\n"
         "7: server=default futures=(Can't find the multicast group by the market type 7) "
         "options=(Can't find the multicast group by the market type 7)\n"
         "-3: server=default futures=O fod=239.255.0.1:200/239.255.0.2:201 options=O fod=239.255.0.1:200/239.255.0.2:201\n"},
        {"every depth element and the implied attribute",
         fileWith("<marketType code=\"4\" multicastGroup=\"G\"/>",
                  "<group name=\"G\"><!-- depths -->"
                  "<fullOrderDepth><live ip=\"a\" port=\"1\"/><snapshot ip=\"b\" port=\"2\"/></fullOrderDepth>"
                  "<fullOrderDepth implied=\"true\"><live ip=\"c\" port=\"3\"/><snapshot ip=\"d\" port=\"4\"/></fullOrderDepth>"
                  "<fullOrderDepth implied=\"false\"><live ip=\"x\" port=\"9\"/><snapshot ip=\"x\" port=\"9\"/></fullOrderDepth>"
                  "<priceLevel><live ip=\"e\" port=\"5\"/><snapshot ip=\"f\" port=\"6\"/></priceLevel>"
                  "<top5pl implied=\"true\"><live ip=\"g\" port=\"7\"/><snapshot ip=\"h\" port=\"8\"/></top5pl>"
                  "<top5pl implied=\"TRUE\"><live ip=\"x\" port=\"9\"/><snapshot ip=\"x\" port=\"9\"/></top5pl>"
                  "<top10pl implied=\"true\"><live ip=\"i\" port=\"10\"/><snapshot ip=\"j\" port=\"0\"/></top10pl>"
                  "<topOfBook implied=\"no\"><live ip=\"k\" port=\"65535\"/><snapshot ip=\"l\" port=\"12\"/></topOfBook>"
                  "<unknown><live/></unknown></group>"),
         "", {4},
         "default: 10.0.0.1:8300 u/p strip=no Legacy lni= rbs=65535\nreconnect 16 s, 0 attempts\n"
         "4: server=default futures=G fod=a:1/b:2 top5=e:5/f:6 top10=i:10/j:0(invalid) tob=k:65535/l:12 "
         "impliedFod=c:3/d:4 impliedTop5=g:7/h:8 options=G fod=a:1/b:2 top5=e:5/f:6 top10=i:10/j:0(invalid) "
         "tob=k:65535/l:12 impliedFod=c:3/d:4 impliedTop5=g:7/h:8\n"},
        {"interfaces, and the network interfaces of the settings without them",
         fileWith("<marketType code=\"4\" multicastGroup=\"G\"/>",
                  "<group name=\"G\"><top5pl><live ip=\"a\" port=\"1\" interfaces=\"eth1,,eth2\"/>"
                  "<snapshot ip=\"b\" port=\"2\"/></top5pl></group>"),
         "eth0,eth3", {4},
         "default: 10.0.0.1:8300 u/p strip=no Legacy lni= rbs=65535\nreconnect 16 s, 0 attempts\n"
         "4: server=default futures=G top5=a:1(eth1||eth2)/b:2(eth0|eth3) options=G top5=a:1(eth1||eth2)/b:2(eth0|eth3)\n"},
        {"a later group of the same name replaces the earlier one",
         fileWith("<marketType code=\"4\" multicastGroup=\"G\"/>", groupNamed("G", 100) + groupNamed("G", 300)), "",
         {4},
         "default: 10.0.0.1:8300 u/p strip=no Legacy lni= rbs=65535\nreconnect 16 s, 0 attempts\n"
         "4: server=default futures=G fod=239.255.0.1:300/239.255.0.2:301 options=G fod=239.255.0.1:300/239.255.0.2:301\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An exception is turned into a failure of its row, so that the rows after it still run
        // and the trace names the one that threw.
        try
        {
            EXPECT_EQ(describe(configurationOf(c.xml, c.networkInterface), c.codes), c.expected);
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
}

// Covers the accepted spellings of both options. The yes/no values go through the attribute form
// of tcp and the strategies through the element form, so a table also depends on its form being
// read. Spellings that are refused, such as "Yes" or "legacy", are in the Failures test.
TEST(ConnectivityConfiguration, YesNoAndStrategyValues)
{
    struct Case
    {
        const char* text;
        bool strip;
    };
    // The words count in all lower or all upper case. An empty value reads as no, the same as
    // leaving the attribute out.
    const Case yesNo[] = {{"y", true}, {"Y", true}, {"yes", true}, {"YES", true}, {"n", false},
                          {"N", false}, {"no", false}, {"NO", false}, {"", false}};
    for (const Case& c : yesNo)
    {
        SCOPED_TRACE(c.text);
        const ConnectivityConfiguration configuration = configurationOf(fileWith(
            "", "", std::string("<tcp ip=\"i\" port=\"1\" userName=\"u\" password=\"p\" getStripInfoMessages=\"") + c.text + "\"/>"));
        // The attribute form names no server; its one server is filed as "default". If it were
        // missing, at() would throw and end the test.
        EXPECT_EQ(configuration.getTcpSettings().tcpServers.at("default").getStripInfoMessages, c.strip);
    }

    struct Strategy
    {
        const char* text;
        StrategyPreference::Enum preference;
    };
    // The digit and the word are two spellings of one value: "1" and "New" both give New. An empty
    // element is accepted and leaves Legacy.
    const Strategy strategies[] = {{"0", StrategyPreference::Legacy}, {"Legacy", StrategyPreference::Legacy},
                                   {"1", StrategyPreference::New}, {"New", StrategyPreference::New},
                                   {"", StrategyPreference::Legacy}};
    for (const Strategy& c : strategies)
    {
        SCOPED_TRACE(c.text);
        const ConnectivityConfiguration configuration = configurationOf(
            fileWith("", "", std::string("<tcp><server name=\"s\"><strategyPreference>") + c.text + "</strategyPreference></server></tcp>"));
        EXPECT_EQ(configuration.getTcpSettings().tcpServers.at("s").strategyPreference, c.preference);
    }
}

// Which exception a construction ended with. It is compared apart from the text, so that a failure
// thrown as another type is noticed even when its wording is right, since callers choose their
// catch by type.
enum class Kind
{
    // The file was read without an exception.
    None,
    // DomainException: a value that is refused, or an element, server or group that cannot be
    // found.
    Domain,
    // Util::Exception: a required attribute is missing.
    Util,
    // Xml::ParsingException: the text is not well-formed XML.
    Xml,
};

// Each row spoils one thing in an otherwise sufficient file, so that the failure can be put down
// to that one thing. The texts are compared in full, including the element, the line and the value
// they quote, because they are what a user has to find the mistake with.
TEST(ConnectivityConfiguration, Failures)
{
    const std::string tcp = "<tcp ip=\"10.0.0.1\" port=\"8300\" userName=\"u\" password=\"p\"/>";
    // Names group G, so rows that use it with a file lacking G would fail on the missing group;
    // they therefore pass a group of that name, or expect an earlier failure.
    const std::string marketType = "<marketType code=\"4\" multicastGroup=\"G\"/>";
    const std::string group = groupNamed("G", 100);
    // Takes a tcp element that is complete in itself and adds the attribute under test, so the
    // required ones cannot be the cause of the failure.
    auto tcpWith = [](const std::string& attributes) {
        return "<tcp ip=\"10.0.0.1\" port=\"8300\" userName=\"u\" password=\"p\" " + attributes + "/>";
    };
    // Builds a group whose topOfBook has a good snapshot, so the live element handed in is the one
    // thing that can fail. It refers to marketType above, which must stay alive as long as the
    // lambda is used.
    auto depthWith = [&](const std::string& live) {
        return fileWith(marketType, "<group name=\"G\"><topOfBook>" + live
                                        + "<snapshot ip=\"b\" port=\"2\"/></topOfBook></group>");
    };

    struct Case
    {
        const char* name;
        std::string xml;
        Kind kind;
        // Left empty in the malformed XML row, where the text is not compared.
        std::string text;
    };
    // The numbers sit just past their limits where that matters: 65536 for a port, 4294967296 for
    // an unsigned and 2147483648 for a signed 32-bit value. Letters inside or after digits
    // ("3O000", "20001x", "64k") must fail as a whole instead of being read up to the letter.
    // Values of the element form add "In the TCP server 's'." to the text; the attribute form, and
    // the settings element that belongs to no server, do not. A market type without tcpServer asks
    // for "default", and the text says so.
    const Case cases[] = {
        {"no tcp", "<c><allMarketTypes/><multicast/></c>", Kind::Domain,
         "Cannot find the configuration node 'tcp' in the element 'c' (line 1), which needs one"},
        {"no allMarketTypes", "<c>" + tcp + "<multicast/></c>", Kind::Domain,
         "Cannot find the configuration node 'allMarketTypes' in the element 'c' (line 1), which needs one"},
        {"no multicast", "<c>" + tcp + "<allMarketTypes/></c>", Kind::Domain,
         "Cannot find the configuration node 'multicast' in the element 'c' (line 1), which needs one"},
        {"tcp without password", "<c>\n  <tcp ip=\"1\" port=\"2\" userName=\"u\"/>\n</c>", Kind::Util,
         "Cannot find the required attribute 'password' of the element 'tcp', line 2, column 9"},
        {"server without name", fileWith("", "", "<tcp>\n<server><ip>1</ip></server></tcp>"), Kind::Util,
         "Cannot find the required attribute 'name' of the element 'server', line 2, column 10"},
        {"marketType without code", fileWith("\n <marketType multicastGroup=\"G\"/>", group), Kind::Util,
         "Cannot find the required attribute 'code' of the element 'marketType', line 2, column 15"},
        {"group without name", fileWith(marketType, "<group>\n</group>"), Kind::Util,
         "Cannot find the required attribute 'name' of the element 'group', line 1, column 203"},
        {"live without port", depthWith("<live ip=\"a\"/>"), Kind::Util,
         "Cannot find the required attribute 'port' of the element 'live', line 1, column 240"},
        {"depth without snapshot",
         fileWith(marketType, "<group name=\"G\"><top10pl><live ip=\"a\" port=\"1\"/></top10pl></group>"), Kind::Domain,
         "Cannot find the configuration node 'snapshot' in the element 'top10pl' (line 1), which needs one"},
        {"depth without live, on the third line",
         fileWith(marketType, "\n<group name=\"G\">\n<topOfBook><snapshot ip=\"a\" port=\"1\"/></topOfBook></group>"),
         Kind::Domain, "Cannot find the configuration node 'live' in the element 'topOfBook' (line 3), which needs one"},
        {"mixed-case yes", fileWith("", "", tcpWith("getStripInfoMessages=\"Yes\"")), Kind::Domain,
         "Bad value for attribute 'getStripInfoMessages' = 'Yes'."},
        {"strategy 2", fileWith("", "", tcpWith("strategyPreference=\"2\"")), Kind::Domain,
         "Bad value for attribute 'strategyPreference' = '2'."},
        {"strategy in the element form",
         fileWith("", "", "<tcp><server name=\"s\"><strategyPreference>legacy</strategyPreference></server></tcp>"),
         Kind::Domain, "Bad value for attribute 'strategyPreference' = 'legacy'. In the TCP server 's'."},
        {"no default server", fileWith(marketType, group, "<tcp><server name=\"a\"/><server name=\"b\"/></tcp>"),
         Kind::Domain,
         "TCP server settings with name='default' not found. The marketType code 4 names no tcpServer, which stands "
         "for 'default'; the servers of 'tcp' are 'a', 'b'."},
        {"unknown server", fileWith("<marketType code=\"4\" tcpServer=\"zz\"/>", group), Kind::Domain,
         "TCP server settings with name='zz' not found. The marketType code 4 names it; the servers of 'tcp' are "
         "'default'."},
        {"no server at all", fileWith("<marketType code=\"7\" tcpServer=\"zz\"/>", group, "<tcp></tcp>"),
         Kind::Domain, "TCP server settings with name='zz' not found. The marketType code 7 names it; 'tcp' holds no "
         "server."},
        {"missing group", fileWith("<marketType code=\"12\" multicastGroup=\"H\"/>", group), Kind::Domain,
         "Invalid configuration file: cannot find the 'group' node with name 'H' that is required for the "
         "marketType code 12."},
        {"missing options group",
         fileWith("<marketType code=\"4\" multicastGroup=\"G\" optionsMulticastGroup=\"P\"/>", group), Kind::Domain,
         "Invalid configuration file: cannot find the 'group' node with name 'P' that is required for the "
         "marketType code 4."},
        {"code with a letter inside", fileWith("<marketType code=\"3O000\" multicastGroup=\"G\"/>", group),
         Kind::Domain, "Bad value for attribute 'code' = '3O000'."},
        {"code beyond int16", fileWith("<marketType code=\"70000\" multicastGroup=\"G\"/>", group), Kind::Domain,
         "Bad value for attribute 'code' = '70000'."},
        {"code of blanks and a sign", fileWith("<marketType code=\" - \"/>", group), Kind::Domain,
         "Bad value for attribute 'code' = ' - '."},
        {"tcp port beyond 65535", fileWith("", "", "<tcp ip=\"1\" port=\"65536\" userName=\"u\" password=\"p\"/>"),
         Kind::Domain, "Bad value for attribute 'port' = '65536'."},
        {"negative feed port", depthWith("<live ip=\"a\" port=\"-1\"/>"), Kind::Domain,
         "Bad value for attribute 'port' = '-1'."},
        {"feed port with a suffix", depthWith("<live ip=\"a\" port=\"20001x\"/>"), Kind::Domain,
         "Bad value for attribute 'port' = '20001x'."},
        {"element port", fileWith("", "", "<tcp><server name=\"s\"><port>8O</port></server></tcp>"), Kind::Domain,
         "Bad value for attribute 'port' = '8O'. In the TCP server 's'."},
        {"negative receive buffer", fileWith("", "", tcpWith("receiveBufferSize=\"-5\"")), Kind::Domain,
         "Bad value for attribute 'receiveBufferSize' = '-5'."},
        {"receive buffer in the element form",
         fileWith("", "", "<tcp><server name=\"s\"><receiveBufferSize>64k</receiveBufferSize></server></tcp>"),
         Kind::Domain, "Bad value for attribute 'receiveBufferSize' = '64k'. In the TCP server 's'."},
        {"reconnect timeout beyond uint32", fileWith("", "", tcpWith("reconnectTimeoutInSeconds=\"4294967296\"")),
         Kind::Domain, "Bad value for attribute 'reconnectTimeoutInSeconds' = '4294967296'."},
        {"attempts beyond int32", fileWith("", "", tcpWith("maximumNumberOfReconnectAttempts=\"2147483648\"")),
         Kind::Domain, "Bad value for attribute 'maximumNumberOfReconnectAttempts' = '2147483648'."},
        {"settings element that is no number",
         fileWith("", "", "<tcp><settings><reconnectTimeoutInSeconds>abc</reconnectTimeoutInSeconds></settings></tcp>"),
         Kind::Domain, "Bad value for attribute 'reconnectTimeoutInSeconds' = 'abc'."},
        {"malformed XML", "<c><tcp></c>", Kind::Xml, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            configurationOf(c.xml);
            // Reached when nothing was thrown. It does not end the test, so the remaining rows are
            // still tried.
            ADD_FAILURE() << "no failure";
        }
        catch (const DomainException& e)
        {
            // Checked before the text, so a wrong type is reported next to the wording it came
            // with.
            EXPECT_EQ(c.kind, Kind::Domain);
            EXPECT_EQ(e.toString(), c.text);
        }
        catch (const Xml::ParsingException& e)
        {
            // This handler has to stand before the one for Util::Exception, which would otherwise
            // take the XML reader's errors as well. The text is left to the FailuresNameTheFile
            // test, where the positions are compared too.
            EXPECT_EQ(c.kind, Kind::Xml);
        }
        catch (const Util::Exception& e)
        {
            EXPECT_EQ(c.kind, Kind::Util);
            EXPECT_EQ(e.toString(), c.text);
        }
    }
}

// What the named-file constructor throws: its type, and its full text with
// "<path>" standing for the file.
struct Failure
{
    // None when the file was read; the text is then empty.
    Kind kind;
    std::string text;
};

// Goes through the constructor that opens the file itself, unlike configurationOf(). The settings
// hold the path alone, so a failure cannot come from another setting made here. An exception of a
// type not listed is passed on and fails the calling test.
Failure failureOf(const std::string& path)
{
    HandlerSettings settings;
    settings.connectivityConfiguration = path;
    try
    {
        ConnectivityConfiguration configuration(settings, nullptr, nullptr);
    }
    catch (const DomainException& e)
    {
        // Uses what() where the stream tests use toString(), so the texts compared through this
        // helper are those a handler of std::exception would see.
        return {Kind::Domain, e.what()};
    }
    catch (const Xml::ParsingException& e)
    {
        return {Kind::Xml, e.what()};
    }
    catch (const Util::Exception& e)
    {
        return {Kind::Util, e.what()};
    }
    // Gives a row that expected a failure a kind it cannot match, so the comparison reports the
    // missing exception.
    return {Kind::None, ""};
}

std::string withPath(std::string text, const std::string& path)
{
    // Replaces the first placeholder, whose length is the 6 given below. A text without one comes
    // back unchanged, as for the empty path, where the expected message quotes '' itself.
    const std::size_t at = text.find("<path>");
    if (at != std::string::npos)
        text.replace(at, 6, path);
    return text;
}

// The same kinds of failure as in the stream test, read from a file on disk. Here the text must
// also say which file it was: XML errors name it inside their sentence, the others in a sentence
// added at the end.
TEST(ConnectivityConfiguration, FailuresNameTheFile)
{
    const std::string tcp = "<tcp ip=\"10.0.0.1\" port=\"8300\" userName=\"u\" password=\"p\"/>";
    struct Case
    {
        const char* name;
        const char* xml;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"an element left open", "<c>\n<tcp>\n</c>", Kind::Xml,
         "XML Parsing Exception at line 3, column 6. Cannot parse the connectivity configuration file '<path>': the "
         "end tag does not close element 'tcp' at line 3."},
        {"an attribute without a value", "<c>\n  <tcp ip=\"1\" port>\n</c>", Kind::Xml,
         "XML Parsing Exception at line 2, column 29. Cannot parse the connectivity configuration file '<path>': an "
         "attribute is malformed at line 2."},
        // The lines are the file's own: none is counted after the last one.
        {"a file cut within its last line", "<a>\n<b x=\"1\"/>\n<c", Kind::Xml,
         "XML Parsing Exception at line 3, column 4. Cannot parse the connectivity configuration file '<path>': a "
         "blank is expected before an attribute at line 3."},
        {"a file cut after the line break of its last line", "<a>\n<b x=\"1\"/>\n<c\n", Kind::Xml,
         "XML Parsing Exception at line 3, column 4. Cannot parse the connectivity configuration file '<path>': an "
         "attribute is malformed at line 3."},
        {"a two-line file cut within its second line", "<c>\n<tcp", Kind::Xml,
         "XML Parsing Exception at line 2, column 6. Cannot parse the connectivity configuration file '<path>': a "
         "blank is expected before an attribute at line 2."},
        {"an empty file", "", Kind::Xml,
         "XML Parsing Exception at line 1, column 1. Cannot parse the connectivity configuration file '<path>': an "
         "element is expected at line 1."},
        {"a missing element", "<c><allMarketTypes/><multicast/></c>", Kind::Domain,
         "Cannot find the configuration node 'tcp' in the element 'c' (line 1), which needs one. In the connectivity "
         "configuration file '<path>'."},
        {"a missing attribute", "<c>\n  <tcp ip=\"1\" port=\"2\" userName=\"u\"/>\n</c>", Kind::Util,
         "Cannot find the required attribute 'password' of the element 'tcp', line 2, column 9. In the connectivity "
         "configuration file '<path>'."},
        {"a bad value", "<c><tcp ip=\"1\" port=\"70000\" userName=\"u\" password=\"p\"/></c>", Kind::Domain,
         "Bad value for attribute 'port' = '70000'. In the connectivity configuration file '<path>'."},
        {"an unknown server",
         "<c><tcp ip=\"1\" port=\"2\" userName=\"u\" password=\"p\"/><allMarketTypes><marketType code=\"4\" "
         "tcpServer=\"backup\"/></allMarketTypes><multicast/></c>",
         Kind::Domain,
         "TCP server settings with name='backup' not found. The marketType code 4 names it; the servers of 'tcp' are "
         "'default'. In the connectivity configuration file '<path>'."},
        {"an unknown group",
         "<c><tcp ip=\"1\" port=\"2\" userName=\"u\" password=\"p\"/><allMarketTypes><marketType code=\"4\" "
         "multicastGroup=\"alpha\"/></allMarketTypes><multicast/></c>",
         Kind::Domain,
         "Invalid configuration file: cannot find the 'group' node with name 'alpha' that is required for the "
         "marketType code 4. In the connectivity configuration file '<path>'."},
    };
    // Shared by the rows, which write the same file name one after the other; a row must therefore
    // be evaluated before the next one writes.
    Testing::TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile("broken.xml", c.xml);
        // Constructed once and kept, so the kind and the text compared below come from the same
        // attempt.
        const Failure failure = failureOf(directory / "broken.xml");
        EXPECT_EQ(failure.kind, c.kind);
        // The temporary directory's path is not known when the table is written, so it is put into
        // the expected text here.
        EXPECT_EQ(failure.text, withPath(c.text, directory / "broken.xml"));
    }
}

// A server of the element form takes its ip, port, userName and password
// from its direct children only. One written deeper fails construction,
// naming the server, the value and where it is; one left out or empty reads
// as empty (port 0), which a start that connects refuses (see the handler's
// outcome tests); a port that is no number fails as a bad value.
TEST(ConnectivityConfiguration, ServerAddressAndLogin)
{
    // The complete set on a single line. Rows that move or drop a value write out their own
    // children instead, so that the value's line stays plain to see.
    const std::string direct = "<ip>10.0.0.1</ip><port>8300</port><userName>u</userName><password>p</password>";
    auto serverWith = [](const std::string& children) {
        return fileWith("<marketType code=\"4\" tcpServer=\"a\"/>", "",
            "<tcp>\n<server name=\"a\">\n" + children + "\n</server>\n</tcp>");
    };
    struct Case
    {
        const char* name;
        std::string xml;
        // The failure's text; empty: the file is read and gives `server`.
        std::string failure;
        // The part of the description that this test is about, without the options. Empty in rows
        // that expect a failure.
        std::string server;
    };
    const Case cases[] = {
        {"all four direct", serverWith(direct), "", "a: 10.0.0.1:8300 u/p"},
        {"ip nested in another element",
            serverWith("<address>\n<ip>10.0.0.1</ip><port>8300</port></address><userName>u</userName>"
                       "<password>p</password>"),
            "The 'ip' of the TCP server 'a' is nested in its element 'address' (line 4): a server's ip, port, "
            "userName and password are read from direct children of 'server' only.",
            ""},
        {"port nested, ip direct",
            serverWith("<ip>10.0.0.1</ip><address><port>8300</port></address><userName>u</userName>"
                       "<password>p</password>"),
            "The 'port' of the TCP server 'a' is nested in its element 'address' (line 3): a server's ip, port, "
            "userName and password are read from direct children of 'server' only.",
            ""},
        {"login nested two deep",
            serverWith("<ip>10.0.0.1</ip><port>8300</port><login><x><userName>u</userName></x></login>"
                       "<password>p</password>"),
            "The 'userName' of the TCP server 'a' is nested in its element 'x' (line 3): a server's ip, port, "
            "userName and password are read from direct children of 'server' only.",
            ""},
        {"password nested", serverWith("<ip>i</ip><port>1</port><userName>u</userName><o><password>p</password></o>"),
            "The 'password' of the TCP server 'a' is nested in its element 'o' (line 3): a server's ip, port, "
            "userName and password are read from direct children of 'server' only.",
            ""},
        // A direct child is read; a second one deeper is not looked at.
        {"direct ip and another nested", serverWith(direct + "<backup><ip>10.9.9.9</ip></backup>"), "",
            "a: 10.0.0.1:8300 u/p"},
        {"ip missing", serverWith("<port>8300</port><userName>u</userName><password>p</password>"), "",
            "a: :8300 u/p"},
        {"ip empty", serverWith("<ip> </ip><port>8300</port><userName>u</userName><password>p</password>"), "",
            "a: :8300 u/p"},
        {"port missing", serverWith("<ip>i</ip><userName>u</userName><password>p</password>"), "", "a: i:0 u/p"},
        {"port empty", serverWith("<ip>i</ip><port/><userName>u</userName><password>p</password>"), "", "a: i:0 u/p"},
        {"port 0", serverWith("<ip>i</ip><port>0</port><userName>u</userName><password>p</password>"), "",
            "a: i:0 u/p"},
        {"port not a number", serverWith("<ip>i</ip><port>http</port><userName>u</userName><password>p</password>"),
            "Bad value for attribute 'port' = 'http'. In the TCP server 'a'.", ""},
        {"negative port", serverWith("<ip>i</ip><port>-1</port><userName>u</userName><password>p</password>"),
            "Bad value for attribute 'port' = '-1'. In the TCP server 'a'.", ""},
        {"login missing", serverWith("<ip>i</ip><port>1</port>"), "", "a: i:1 /"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            const ConnectivityConfiguration configuration = configurationOf(c.xml);
            // Copied out of the map, so the fields can be used after the settings returned by the
            // getter are gone.
            const TcpServerSettings s = configuration.getTcpSettings().tcpServers.at("a");
            // Catches a row that should have failed but was read: the empty string then differs
            // from the failure it expected, and the report shows that text.
            EXPECT_EQ("", c.failure);
            EXPECT_EQ(c.server, "a: " + s.ip + ":" + std::to_string(s.port) + " " + s.userName + "/" + s.password);
        }
        catch (const DomainException& e)
        {
            // Serves both kinds of row. Where a failure is expected the texts must agree; where
            // none is, the expected text is empty and the report shows what was thrown.
            EXPECT_EQ(c.failure, e.toString());
        }
    }
}

// The file is parsed as read: its line ends, whichever they are and whether
// the last line has one, give the same values as the stream form.
TEST(ConnectivityConfiguration, ReadsTheFileAsWritten)
{
    // One text for every row: the line ends must leave no trace in the values, so "tra" and "der"
    // on two lines have to come out as "trader".
    const std::string expected = "a: 10.0.0.1:8300 trader/pw strip=no Legacy lni= rbs=65535\n"
                                 "reconnect 16 s, 2 attempts\n"
                                 "4: server=a futures=G fod=239.255.0.1:100/239.255.0.2:101 "
                                 "options=G fod=239.255.0.1:100/239.255.0.2:101\n";
    // Puts the line end between elements and also inside the ip, the port, the user name and the
    // number of attempts. A carriage return that survived the reading would then appear in a
    // value, or make a number fail, instead of passing as white space between elements.
    const auto fileWithLineEnd = [](const std::string& end) {
        return "<c>" + end + "<tcp><server name=\"a\">" + end + "<ip>" + end + "  10.0.0.1" + end + "</ip><port>8300"
            + end + "</port><userName>tra" + end + "der</userName><password>pw</password></server>" + end
            + "<settings><maximumNumberOfReconnectAttempts>" + end + "2" + end
            + "</maximumNumberOfReconnectAttempts></settings></tcp>" + end
            + "<allMarketTypes><marketType code=\"4\" multicastGroup=\"G\" tcpServer=\"a\"/></allMarketTypes>" + end
            + "<multicast>" + end + groupNamed("G", 100) + end + "</multicast>" + end + "</c>";
    };
    struct Case
    {
        const char* name;
        std::string xml;
    };
    // The end of the last line is added here and not in the lambda, so that both kinds of line end
    // are tried with and without it.
    const Case cases[] = {
        {"line feeds, one after the last line", fileWithLineEnd("\n") + "\n"},
        {"line feeds, none after the last line", fileWithLineEnd("\n")},
        {"carriage returns and line feeds", fileWithLineEnd("\r\n") + "\r\n"},
        {"carriage returns and line feeds, none after the last line", fileWithLineEnd("\r\n")},
    };
    Testing::TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile("connectivity.xml", c.xml);
        HandlerSettings settings;
        settings.connectivityConfiguration = directory / "connectivity.xml";
        try
        {
            // Reads from disk, whereas the comparison two lines further on reads the same string
            // through a stream. Both are held against the expected text rather than against each
            // other, so a mistake common to both is found too.
            const ConnectivityConfiguration configuration(settings, nullptr, nullptr);
            EXPECT_EQ(describe(configuration, {4}), expected);
            EXPECT_EQ(describe(configurationOf(c.xml), {4}), expected);
            // The path comes back as it was set, without being changed on the way.
            EXPECT_EQ(configuration.path(), settings.connectivityConfiguration);
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
}

// Failures that come before any XML is seen. They are DomainExceptions, not XML errors, and their
// texts give the reason: the system's own wording where a system call failed, and a sentence of
// their own for a directory and for an empty setting.
TEST(ConnectivityConfiguration, FilesThatCannotBeRead)
{
    Testing::TempDirectory directory;
    // A directory can be opened for reading on Linux, so it needs a row of its own: the failure
    // has to be recognised apart from a file that cannot be opened.
    directory.makeDirectory("folder.xml");
    struct Case
    {
        const char* name;
        std::string path;
        const char* text;
    };
    // /proc/self/mem opens for anyone and fails at its first read.
    const Case cases[] = {
        {"no such file", directory / "missing.xml",
         "Cannot open configuration file '<path>': No such file or directory"},
        {"a directory", directory / "folder.xml", "Cannot open configuration file '<path>': it is a directory"},
        {"a file whose reading fails", "/proc/self/mem", "Cannot open configuration file '<path>': Input/output error"},
        {"no path", "",
         "Cannot open configuration file '': the setting connectivityConfiguration is empty; set it to the path of "
         "the exchange's connectivity XML file."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Failure failure = failureOf(c.path);
        EXPECT_EQ(failure.kind, Kind::Domain);
        // The row's own path is filled in; for the empty path there is no placeholder, and the
        // text is compared as written.
        EXPECT_EQ(failure.text, withPath(c.text, c.path));
    }
}

// Kept apart from the table above because it depends on who runs it: the row would have to be left
// out for root.
TEST(ConnectivityConfiguration, FileWithoutReadPermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its permissions";
    Testing::TempDirectory directory;
    directory.writeFile("locked.xml", "<c/>");
    // An assertion that ends the test: with the permissions still in place the file would be read,
    // and the failure would then be about the missing elements of <c/> and mislead whoever looks
    // at it.
    ASSERT_EQ(chmod((directory / "locked.xml").c_str(), 0), 0);
    const Failure failure = failureOf(directory / "locked.xml");
    EXPECT_EQ(failure.kind, Kind::Domain);
    EXPECT_EQ(failure.text, "Cannot open configuration file '" + (directory / "locked.xml") + "': Permission denied");
}

// Shows how a security type picks between the two groups of a market type, and that replacing the
// TCP settings leaves the market types as the file gave them.
TEST(ConnectivityConfiguration, LookupsAndReplacedTcpSettings)
{
    // Code 4 has a group of its own for options, code 5 does not; the pair covers both the choice
    // and the fallback.
    ConnectivityConfiguration configuration = configurationOf(
        fileWith("<marketType code=\"4\" multicastGroup=\"G\" optionsMulticastGroup=\"O\"/>"
                 "<marketType code=\"5\" multicastGroup=\"G\"/>",
                 groupNamed("G", 100) + groupNamed("O", 200)));

    struct Case
    {
        std::int16_t code;
        SecurityType::Enum type;
        const char* group;
    };
    // Options and UdsOptionsMarkets take the options group, the other types listed take the common
    // one, Undefined included. Code 5 asked for options falls back to G instead of failing.
    const Case cases[] = {
        {4, SecurityType::Futures, "G"},           {4, SecurityType::Options, "O"},
        {4, SecurityType::UdsOptionsMarkets, "O"}, {4, SecurityType::UdsFuturesMarkets, "G"},
        {4, SecurityType::Undefined, "G"},         {5, SecurityType::Options, "G"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.code) + " " + SecurityType::toString(c.type));
        EXPECT_EQ(configuration.getMulticastGroup(c.code, c.type).name, c.group);
    }
    // Code 6 is not in the file. This type of exception is part of what callers see: describe()
    // catches it to write "(none)".
    EXPECT_THROW(configuration.getTcpServerNameByMarketType(6), std::out_of_range);

    // Has a server "other" and no "default", on purpose: the last check below needs a name that
    // the new settings do not contain.
    TcpSettings replaced;
    replaced.tcpServers["other"].ip = "10.9.9.9";
    replaced.reconnectTimeoutInSeconds = 3;
    configuration.setTcpSettings(replaced);
    // Compared as text, which covers the fields that toString() writes.
    EXPECT_EQ(configuration.getTcpSettings().toString(), replaced.toString());
    // The name still comes from the market type in the file. The replacement is not matched
    // against the market types, so a caller that looks the name up in the new settings must be
    // ready not to find it.
    EXPECT_EQ(configuration.getTcpServerNameByMarketType(5), "default");
}

TEST(ConnectivityConfiguration, ReadsTheNamedFile)
{
    HandlerSettings settings;
    // The macro has to expand to a string literal, as it is joined to the file name at compile
    // time.
    settings.connectivityConfiguration = QUARN_TEST_DATA_DIR "/connectivity.xml";
    // Differs from the eth1 and eth2 expected below, so the text shows which interfaces came from
    // the file and which from this setting.
    settings.networkInterface = "eth0";
    const ConnectivityConfiguration configuration(settings, nullptr, nullptr);
    // Code 4 finds a separate options group, while code 5 gets the same group for both lookups. In
    // the options group the live address is expected on eth1 and the snapshot on eth0: the setting
    // fills in for one address at a time, not for the pair.
    EXPECT_EQ(describe(configuration, {4, 5}),
              "primary: 10.1.2.3:8300 trader/s3cret strip=yes New lni=eth2 rbs=65535\n"
              "reconnect 20 s, -1 attempts\n"
              "4: server=primary futures=ICE Futures Europe fod=239.255.1.1:20001(eth0)/239.255.1.2:20002(eth0) "
              "top5=239.255.1.3:20003(eth0)/239.255.1.4:20004(eth0) options=ICE Futures Europe Options "
              "tob=239.255.2.1:20101(eth1)/239.255.2.2:20102(eth0)\n"
              "5: server=primary futures=ICE Futures Europe fod=239.255.1.1:20001(eth0)/239.255.1.2:20002(eth0) "
              "top5=239.255.1.3:20003(eth0)/239.255.1.4:20004(eth0) options=ICE Futures Europe "
              "fod=239.255.1.1:20001(eth0)/239.255.1.2:20002(eth0) top5=239.255.1.3:20003(eth0)/239.255.1.4:20004(eth0)\n");

    // The other settings stay as they were, so the path is the one difference from the
    // construction that worked.
    settings.connectivityConfiguration = QUARN_TEST_DATA_DIR "/missing.xml";
    try
    {
        ConnectivityConfiguration missing(settings, nullptr, nullptr);
        // Without this line a construction that wrongly succeeds would leave the test green, as
        // the checks are in the handler.
        FAIL() << "a missing file was read";
    }
    catch (const DomainException& e)
    {
        EXPECT_EQ(e.toString(),
                  "Cannot open configuration file '" QUARN_TEST_DATA_DIR "/missing.xml': No such file or directory");
    }
}

// Compares the whole list of lines written while a configuration is constructed, so an extra line
// fails a row as much as a missing one.
TEST(ConnectivityConfiguration, ConstructionLines)
{
    using Testing::ManualClock;
    using Testing::RecordingLogOutput;
    using Logging::LogLevels;

    struct Case
    {
        const char* name;
        const char* networkInterface;
        // With 0 no line about the buffer is expected; any other value is reported, provided the
        // logger's level lets it through.
        std::uint64_t udpBufferSize;
        int loggerLevel;
        // Whole lines with time, level, facility and line break. An empty list means that nothing
        // may be written.
        std::vector<std::string> lines;
    };
    // The last row sets an interface and a buffer, which would give two lines as in the first row;
    // at the Warning level both are held back. The missing interface is the one line marked as a
    // warning.
    const Case cases[] = {
        {"interfaces and buffer", "eth0,eth1", 2097152, LogLevels::Debug,
         {"20240305-06:07:08.009 [Handler.Configuration] Network interface(s): 'eth0,eth1' is used.\n",
          "20240305-06:07:08.009 [Handler.Configuration] UDP buffer size is changed. New value is 2097152.\n"}},
        {"no interface, receiver's buffer", "", 0, LogLevels::Debug,
         {"20240305-06:07:08.009 <WARNING> [Handler.Configuration] Network interface is not set. Will use the "
          "default network interface.\n"}},
        {"logger at WARNING", "eth0", 1024, LogLevels::Warning, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Supplies the time in the expected lines, which could not be compared if they carried the
        // real one. It and the output are declared before the logger that uses them, so they are
        // destroyed after it.
        ManualClock clock;
        RecordingLogOutput output;
        Logging::GenericLogger<Logging::DefaultLoggerTraits> logger(1, c.loggerLevel,
                                                                     Logging::DefaultLogFormatter(clock.watch()), &output);
        Logging::LogFacility handler("Handler");
        // Its parent is the facility above, which is how the lines come to carry
        // [Handler.Configuration]; the parent must outlive it, and does by the order of
        // declaration.
        Logging::LogFacility facility("Configuration", &handler);
        HandlerSettings settings;
        settings.networkInterface = c.networkInterface;
        settings.udpBufferSize = c.udpBufferSize;
        settings.connectivityConfiguration = QUARN_TEST_DATA_DIR "/connectivity.xml";
        // Made anew in each row with a fresh logger and output, so lines of one row cannot appear
        // in the next.
        const ConnectivityConfiguration configuration(settings, &logger, &facility);
        EXPECT_EQ(output.lines(), c.lines);
        // The file's password is read but never written.
        EXPECT_EQ(configuration.getTcpSettings().tcpServers.at("primary").password, "s3cret");
        // Searches the joined text, so the password would be found in whichever line it stood. The
        // check before it matters here: without it, this one would also pass if the password had
        // not been read at all.
        EXPECT_EQ(output.text().find("s3cret"), std::string::npos);
    }
}

}
}
