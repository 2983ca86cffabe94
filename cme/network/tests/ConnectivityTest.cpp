/*
 * Tests how connectivity XML becomes connection records and how feed types, roles, connections and
 * interface lists are turned to and from text. The first test builds small XML documents from
 * string helpers, writes each to a temporary folder, loads it as a Configuration, reads one
 * channel with fromConfiguration and compares a flattened text of the records, or the error
 * raised. The second covers files that fail while the Configuration itself is being built. The
 * remaining tests call the conversion functions directly, with no file. Most checks are tables of
 * cases, so a new input usually means a new row.
 */
#include "cme/network/Configuration.h"
#include "cme/network/NetFeed.h"
#include "foundation/XmlParser.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{
namespace
{

// One line per record: "<type>:<id>,<role>,<port>,<ip>,<hostIp>".
std::string describe(const ChannelConnectionInfo& info)
{
    // Records are joined with ';' and no line break, so a whole channel compares as a single
    // string, and a channel without records gives an empty one.
    std::string text;
    // This order fixes the order of the output: records are grouped by kind whatever their place
    // in the file, and only within a kind does the vector's own order show. A historical record
    // written before a snapshot one still comes out last.
    const std::pair<const char*, const std::vector<ConnectionInfo>*> kinds[] = {
        {"I", &info.incremental}, {"S", &info.snapshot},  {"SMBO", &info.mboSnapshot},
        {"N", &info.instrument},  {"H", &info.historical},
    };
    for (const auto& kind : kinds)
    {
        for (const ConnectionInfo& c : *kind.second)
        {
            text += kind.first;
            text += ':';
            // The role is printed through its numeric value, which works because the enumerators'
            // values are the letters themselves. An absent address leaves its field empty but
            // keeps the comma, as in "I:X,A,5,,;".
            text += c.id + ',' + static_cast<char>(c.role) + ',' + std::to_string(c.port) + ',' + c.ip + ',' +
                c.hostIp + ';';
        }
    }
    return text;
}

std::string connection(const std::string& id, const std::string& body)
{
    // The body is pasted in as raw markup, without escaping, so callers can pass child elements as
    // well as deliberately wrong content.
    return "<connection id=\"" + id + "\">" + body + "</connection>";
}

std::string channel(const std::string& id, const std::string& connections)
{
    return "<channel id=\"" + id + "\"><connections>" + connections + "</connections></channel>";
}

std::string document(const std::string& channels)
{
    return "<?xml version=\"1.0\"?><configuration environment=\"Test\" updated=\"today\">" + channels +
        "</configuration>";
}

// The two constants differ on purpose beyond their values: this one has an empty host-ip element,
// the other has none and starts with an XML comment. Both must read as an empty host address.
const std::string s_incrementalA = connection(
    "310IA", "<type feed-type=\"I\"/><ip>239.1.2.3</ip><host-ip/><port>30001</port><feed>A</feed>");
const std::string s_incrementalB = connection(
    "310IB", "<!-- second --><type feed-type=\"I\"/><ip>239.1.2.4</ip><port>30002</port><feed>B</feed>");

TEST(ConnectivityTest, ReadsTheRecordsOfOneChannel)
{
    struct Case
    {
        const char* name;
        std::string xml;
        // Looked up as a number while the file holds text; the "0310" case shows that an id with a
        // leading zero does not match 310.
        unsigned channelId;
        // Records read, or a part of the error text.
        const char* records;
        // Null means the read must succeed and records is compared; otherwise records is ignored,
        // which is why the failing rows leave it null.
        const char* error;
    };
    const Case cases[] = {
        {"two kinds, file order kept",
         document(channel("310", s_incrementalB + s_incrementalA +
                                     connection("310H", "<type feed-type=\"H\"/><host-ip>10.0.0.1</host-ip>"
                                                        "<port>10000</port><feed>A</feed>") +
                                     connection("310SMBO", "<type feed-type=\"SMBO\"/><ip>239.9.9.9</ip>"
                                                           "<port>1</port><feed>B</feed>") +
                                     connection("310N", "<type feed-type=\"N\"/><port>2</port><feed>A</feed>") +
                                     connection("310S", "<type feed-type=\"S\"/><port>3</port><feed>A</feed>"))),
         310,
         "I:310IB,B,30002,239.1.2.4,;I:310IA,A,30001,239.1.2.3,;S:310S,A,3,,;SMBO:310SMBO,B,1,239.9.9.9,;"
         "N:310N,A,2,,;H:310H,A,10000,,10.0.0.1;",
         nullptr},
        {"two channels with one id: the first counts",
         document(channel("310", s_incrementalA) + channel("310", s_incrementalB)), 310,
         "I:310IA,A,30001,239.1.2.3,;", nullptr},
        {"another channel and one without id passed over",
         document("<channel><connections>" + s_incrementalB + "</connections></channel>" +
                  channel("311", s_incrementalB) + channel("310", s_incrementalA)),
         310, "I:310IA,A,30001,239.1.2.3,;", nullptr},
        {"0310 is not 310", document(channel("0310", s_incrementalA)), 310, nullptr,
         "Cannot find configuration record for a channel [id=310]. "},
        {"channel without connections", document("<channel id=\"310\"/>"), 310, "", nullptr},
        {"only the first connections element",
         document("<channel id=\"310\"><connections>" + s_incrementalA + "</connections><connections>" +
                  s_incrementalB + "</connections></channel>"),
         310, "I:310IA,A,30001,239.1.2.3,;", nullptr},
        {"repeated children: the last wins",
         document(channel("310", connection("X", "<type feed-type=\"S\"/><ip>1.1.1.1</ip><port>5</port>"
                                                 "<feed>A</feed><type feed-type=\"I\"/><ip>2.2.2.2</ip>"
                                                 "<port>6</port><feed>B</feed><other>x</other>"))),
         310, "I:X,B,6,2.2.2.2,;", nullptr},
        {"no addresses at all",
         document(channel("310", connection("X", "<type feed-type=\"I\"/><port>5</port><feed>A</feed>"))), 310,
         "I:X,A,5,,;", nullptr},
        {"port 30001x",
         document(channel("310", connection("X", "<type feed-type=\"I\"/><port>30001x</port><feed>A</feed>"))),
         310, nullptr,
         "Cannot transform string into a number. Connectivity configuration file [<path>], channel [id=310], "
         "connection [id=X], element [port], value [30001x]. "},
        {"port above 32 bits",
         document(channel("310", connection("X", "<type feed-type=\"I\"/><port>4294967296</port><feed>A</feed>"))),
         310, nullptr,
         "Cannot transform string into a number. Connectivity configuration file [<path>], channel [id=310], "
         "connection [id=X], element [port], value [4294967296]. "},
        {"bad letter",
         document(channel("310", connection("X", "<type feed-type=\"Q\"/><port>1</port><feed>A</feed>"))), 310,
         nullptr,
         "[enumType=NetFeedType,constant=Q]. Connectivity configuration file [<path>], channel [id=310], connection "
         "[id=X], element [type], value [Q]. "},
        {"bad role",
         document(channel("310", connection("X", "<type feed-type=\"I\"/><port>1</port><feed>C</feed>"))), 310,
         nullptr,
         "[enumType=NetFeedRole,constant=C]. Connectivity configuration file [<path>], channel [id=310], connection "
         "[id=X], element [feed], value [C]. "},
        {"connection without id", document(channel("310", "<connection><feed>A</feed></connection>")), 310,
         nullptr, "'id'"},
        {"type without feed-type",
         document(channel("310", connection("X", "<type/><port>1</port><feed>A</feed>"))), 310, nullptr,
         "'feed-type'"},
        {"missing type", document(channel("310", connection("X", "<port>1</port><feed>A</feed>"))), 310, nullptr,
         "Cannot read connection [id=X] of channel [id=310] because its element [type] is missing. "},
        {"missing feed",
         document(channel("310", connection("X", "<type feed-type=\"I\"/><port>1</port>"))), 310, nullptr,
         "Cannot read connection [id=X] of channel [id=310] because its element [feed] is missing. "},
        {"missing port",
         document(channel("310", connection("X", "<type feed-type=\"I\"/><feed>A</feed>"))), 310, nullptr,
         "Cannot read connection [id=X] of channel [id=310] because its element [port] is missing. "},
        {"repeated connection id",
         document(channel("310", s_incrementalA +
                                     connection("310IA", "<type feed-type=\"S\"/><port>1</port><feed>B</feed>"))),
         310, nullptr,
         "Cannot read connection [id=310IA] of channel [id=310] because the channel has another connection with "
         "that id. "},
    };

    // One folder serves all rows; each row writes connectivity.xml anew before loading it.
    Testing::TempDirectory directory;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile("connectivity.xml", c.xml);
        // Built outside the try block: every document here is well formed, so a failure to load is
        // a failure of the test and not an expected error.
        Configuration configuration(directory / "connectivity.xml");
        ChannelConnectionInfo info;
        std::string error;
        // The error text stays empty unless the read throws, so both outcomes can be checked after
        // the block.
        try
        {
            fromConfiguration(info, configuration, c.channelId);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        if (c.error != nullptr)
        {
            std::string expected = c.error;
            // The folder's path is known only at run time, so rows carry a placeholder of six
            // characters that is swapped for the real path. Rows whose message names no file have
            // no placeholder and are left as they are.
            const std::size_t path = expected.find("<path>");
            if (path != std::string::npos)
                expected.replace(path, 6, directory / "connectivity.xml");
            // A substring is enough here, so rows such as "'id'" can pin just the attribute's name
            // and leave the rest of the XML layer's wording open.
            EXPECT_NE(std::string::npos, error.find(expected)) << error;
        }
        else
        {
            // Checked before the records, so that an unexpected error shows its text in the output
            // and not just a missing record.
            EXPECT_EQ("", error);
            EXPECT_EQ(c.records, describe(info));
        }
    }
}

TEST(ConnectivityTest, ReportsFilesThatCannotBeRead)
{
    Testing::TempDirectory directory;
    try
    {
        Configuration configuration(directory / "missing.xml");
        // FAIL returns from the test at once and throws nothing, so the handler below cannot
        // mistake it for the expected error.
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        // The whole message is compared, including the system's own text and number for ENOENT, so
        // the expectation is tied to a platform that words it this way.
        EXPECT_EQ("Cannot open the connectivity configuration file [" + (directory / "missing.xml") +
                      "]. No such file or directory. [errorCode=2]. ",
                  e.what());
    }

    directory.makeDirectory("folder");
    // The path exists but is no regular file; only the exception's type is checked, not its text.
    EXPECT_THROW(Configuration(directory / "folder"), std::runtime_error);

    // The parser's text, then the file, its reason and the line.
    struct Case
    {
        const char* name;
        const char* xml;
        const char* error;
    };
    // The line appears twice in each message, once from the parser's prefix and once in the
    // reason. The second row has a line break before the bad element, which shows that lines are
    // counted and not always reported as 1.
    const Case cases[] = {
        {"an element left open", "<configuration><channel></configuration>",
         "XML Parsing Exception at line 1, column 48. Cannot parse the connectivity configuration file [<path>]: "
         "the end tag does not close element 'channel' at line 1. "},
        {"an attribute without a value", "<configuration>\n<channel id>\n</channel></configuration>",
         "XML Parsing Exception at line 2, column 17. Cannot parse the connectivity configuration file [<path>]: an "
         "attribute is malformed at line 2. "},
        {"an empty file", "",
         "XML Parsing Exception at line 1, column 1. Cannot parse the connectivity configuration file [<path>]: an "
         "element is expected at line 1. "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        directory.writeFile("broken.xml", c.xml);
        std::string expected = c.error;
        // Unlike in the test above, the placeholder is not optional: without it find gives npos
        // and replace throws std::out_of_range, so every row must contain it.
        expected.replace(expected.find("<path>"), 6, directory / "broken.xml");
        try
        {
            Configuration configuration(directory / "broken.xml");
            // Does not end the test, so the remaining rows still run after one file is wrongly
            // accepted.
            ADD_FAILURE() << "no error";
        }
        catch (const Xml::ParsingException& e)
        {
            EXPECT_EQ(expected, e.what());
        }
    }
}

TEST(ConnectivityTest, FeedTexts)
{
    struct TypeCase
    {
        NetFeedType::Enum type;
        const char* text;
        // False for a type that can be written as text but not read back: InstrumentCache has a
        // name, yet parsing that name must throw.
        bool parses;
    };
    const TypeCase types[] = {
        {NetFeedType::Historical, "Historical", true},   {NetFeedType::Incremental, "Incremental", true},
        {NetFeedType::Instrument, "Instrument", true},   {NetFeedType::InstrumentCache, "InstrumentCache", false},
        {NetFeedType::Snapshot, "Snapshot", true},       {NetFeedType::MboSnapshot, "MboSnapshot", true},
    };
    for (const TypeCase& c : types)
    {
        SCOPED_TRACE(c.text);
        // Text already in the string must survive, which proves that toStr appends and does not
        // assign.
        std::string text = "<";
        toStr(text, c.type);
        EXPECT_EQ(std::string("<") + c.text, text);
        if (c.parses)
            EXPECT_EQ(c.type, strToNetFeedType(c.text));
        else
            EXPECT_THROW(strToNetFeedType(c.text), std::out_of_range);
    }
    std::string out;
    // A value outside the named types must throw instead of adding some placeholder text.
    EXPECT_THROW(toStr(out, static_cast<NetFeedType::Enum>(6)), std::out_of_range);
    // Names match by exact case, and these are the full words, not the short letters the
    // connectivity file uses for its feed types.
    EXPECT_THROW(strToNetFeedType("incremental"), std::out_of_range);
    EXPECT_THROW(strToNetFeedType(""), std::out_of_range);

    EXPECT_EQ(NetFeedRole::A, strToNetFeedRole("A"));
    EXPECT_EQ(NetFeedRole::B, strToNetFeedRole("B"));
    // A role is exactly one capital letter: lower case, a longer text, an empty one and a leading
    // space are all refused, so nothing is trimmed.
    for (const char* bad : {"a", "AB", "", " A"})
    {
        SCOPED_TRACE(bad);
        EXPECT_THROW(strToNetFeedRole(bad), std::out_of_range);
    }

    struct ConnectionCase
    {
        NetFeedConnection connection;
        const char* text;
    };
    // The interfaces part is left out altogether when the list is empty, while an empty address
    // still prints as "ip=". The port 4294967295 is the largest 32-bit value and must not come out
    // as negative.
    const ConnectionCase connections[] = {
        {{30001, "239.1.2.3", {}}, "[ip=239.1.2.3,port=30001]"},
        {{30001, "239.1.2.3", {"eth1", "eth2"}}, "[ip=239.1.2.3,port=30001,interfaces=eth1,eth2]"},
        {{4294967295u, "", {"lo"}}, "[ip=,port=4294967295,interfaces=lo]"},
    };
    for (const ConnectionCase& c : connections)
    {
        std::string text = "x";
        toStr(text, c.connection);
        EXPECT_EQ(std::string("x") + c.text, text);
    }
}

TEST(ConnectivityTest, InterfacesByRole)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> names;
    };
    // Semicolon and comma both separate, spaces around a name are dropped and empty pieces are
    // skipped: ";;eth1 , eth2;" splits into two empty pieces, "eth1 ", " eth2" and a last empty
    // piece, leaving two names.
    const Case cases[] = {
        {";;eth1 , eth2;", {"eth1", "eth2"}},
        {"eth1; eth2", {"eth1", "eth2"}},
        {"", {}},
        {" ;, ", {}},
        {"lo", {"lo"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The old entry must be gone afterwards, even for an empty text, so deserialize replaces
        // the list and does not add to it.
        std::vector<std::string> list = {"stale"};
        NifsByFeedRole::deserialize(list, c.text);
        EXPECT_EQ(c.names, list);
    }

    NifsByFeedRole nifs;
    // The index operator gives a reference to the stored list, so filling it through the role must
    // show up in the member read below.
    NifsByFeedRole::deserialize(nifs[NetFeedRole::A], "eth1");
    NifsByFeedRole::deserialize(nifs[NetFeedRole::B], "eth2,eth3");
    EXPECT_EQ(std::vector<std::string>({"eth1"}), nifs.a);
    // The cast selects the const form of the index operator, which a plain use of this non-const
    // object would not reach.
    EXPECT_EQ(std::vector<std::string>({"eth2", "eth3"}), static_cast<const NifsByFeedRole&>(nifs)[NetFeedRole::B]);
    try
    {
        // An unknown role throws std::runtime_error here, whereas parsing an unknown role's text
        // throws std::out_of_range, which is not derived from it and would escape this handler.
        nifs[static_cast<NetFeedRole::Enum>('C')];
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        // Both sides are C strings, so their characters have to be compared; EXPECT_EQ would
        // compare the two addresses.
        EXPECT_STREQ("Cannot expose network interfaces because feed role [C] is unknown. This is an internal error "
                     "to be resolved by a development team. ",
                     e.what());
    }
}

TEST(ConnectivityTest, PlatformErrorDetails)
{
    // The function takes no argument and reads errno, so the value is set directly before the
    // call, with nothing between that could overwrite it.
    errno = ENOENT;
    EXPECT_EQ("No such file or directory. [errorCode=2]. ", getPlatformErrorDetails());
}

}
}
