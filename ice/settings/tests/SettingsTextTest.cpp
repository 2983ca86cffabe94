/*
 * Pins the defaults, the exact text forms and the enumeration names of the settings. The settings
 * classes with a builder operator are compared in three ways: by toString, by appending to a
 * builder and by insertion into a stream, all against one expected string. The shared default
 * texts also serve as parts of larger expected texts, so a changed default or field order shows up
 * in several tests. The last test covers stream width and fill for the settings and for the state
 * change.
 */
#include "ice/settings/SettingsText.h"
#include "ice/settings/HandlerSettings.h"
#include "ice/settings/HandlerStates.h"
#include "ice/settings/LogReplayInputStream.h"
#include "ice/settings/TcpSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>

namespace Quarn::ICE::iMpact::MarketData
{
namespace
{

// Used alone and inside the expected text of the default HandlerSettings, so both must change
// together.
const char* const DEFAULT_RECOVERY_TEXT = "SnapshotRecoveryOptions [snapshotRecoveryTimeoutInMilliseconds=-1; "
                                          "maximumNumberOfSnaphotRecoveryAttempts=-1; "
                                          "maximumSizeOfSnapshotMessageQueue=-1; maximumSizeOfLiveMessageQueue=200000]";

// Also stands for the servers that the TcpSettings test adds without filling them in. The empty
// password shows as nothing here, not as the mask.
const char* const DEFAULT_SERVER_TEXT = "TcpServerSettings [ip=; port=0; userName=; password=; "
                                        "getStripInfoMessages=no; strategyPreference=Legacy; "
                                        "localNetworkInterface=; receiveBufferSize=65535]";

// The marks on both sides show that the operator keeps what the builder already holds and returns
// it for further output.
template <typename Value> std::string appended(const Value& value)
{
    Util::TextBuilder builder;
    builder << "<" << value << ">";
    return builder.text();
}

// A fresh stream has width 0, so the result is the bare text without padding.
template <typename Value> std::string streamed(const Value& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// A stream that is at its end from the start. The text test needs only an object with an address,
// and forming the text does not read from it.
class NoStream : public LogReplayInputStream
{
public:
    std::size_t read(char*, std::size_t) override { return 0; }
};

// Formats the address by a different route than the tested code, which prints it as an integer.
// The two agree where "%p" writes lower-case hexadecimal digits with a leading 0x, as the text
// test relies on.
std::string addressOf(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

TEST(HandlerSettings, Defaults)
{
    // The fields are read directly and not through the text, since the text leaves out
    // securityDefinitionsOnly and would not reveal a wrong default there.
    const HandlerSettings settings;
    EXPECT_EQ(settings.logDirectory, "./");
    EXPECT_EQ(settings.logFileNamePrefix, "MorvaneCpp");
    EXPECT_EQ(settings.logLevel, LogLevels::Info);
    EXPECT_EQ(settings.advancedLogOptions, AdvancedLogOptions::TraceToFile);
    EXPECT_EQ(settings.connectivityConfiguration, "");
    EXPECT_EQ(settings.networkInterface, "");
    EXPECT_EQ(settings.udpBufferSize, 2097152u);
    EXPECT_EQ(settings.heartbeatInterval, 36);
    EXPECT_EQ(settings.sequenceGapMargin, 10000u);
    EXPECT_EQ(settings.gapTimeoutInMilliseconds, 36000u);
    EXPECT_TRUE(settings.processingThreadAffinity.empty());
    EXPECT_TRUE(settings.logs.empty());
    EXPECT_EQ(settings.inputStream, nullptr);
    EXPECT_EQ(settings.logPlayerSpeedMultiplier, 1.0f);
    EXPECT_EQ(settings.logPlayerSpeedAuxDelay, 0u);
    EXPECT_FALSE(settings.trackTopOfTheBookOnly);
    EXPECT_FALSE(settings.securityDefinitionsOnly);
    EXPECT_EQ(settings.maxMulticastMessageBlockSize, 1400u);
    EXPECT_EQ(settings.productDefinitionCacheDirectory, "");

    const SnapshotRecoveryOptions& recovery = settings.snapshotRecoveryOptions;
    EXPECT_EQ(recovery.snapshotRecoveryTimeoutInMilliseconds, -1);
    EXPECT_EQ(recovery.maximumNumberOfSnaphotRecoveryAttempts, -1);
    EXPECT_EQ(recovery.maximumSizeOfSnapshotMessageQueue, -1);
    EXPECT_EQ(recovery.maximumSizeOfLiveMessageQueue, 200000);

    const TcpServerSettings server;
    EXPECT_EQ(server.port, 0);
    EXPECT_FALSE(server.getStripInfoMessages);
    EXPECT_EQ(server.strategyPreference, StrategyPreference::Legacy);
    EXPECT_EQ(server.receiveBufferSize, 65535u);

    const TcpSettings tcp;
    EXPECT_TRUE(tcp.tcpServers.empty());
    EXPECT_EQ(tcp.reconnectTimeoutInSeconds, 16u);
    EXPECT_EQ(tcp.maximumNumberOfReconnectAttempts, 0);
}

TEST(HandlerSettings, Text)
{
    // Begins as a std::string so that the recovery text, a plain character pointer, can be joined
    // with +. The recovery part stands between the gap timeout and the thread affinity without a
    // label of its own.
    const std::string defaultText = std::string("HandlerSettings [logDirectory=./; logFileNamePrefix=MorvaneCpp; "
                                                "logLevel=Info; advancedLogOptions=TraceToFile; "
                                                "connectivityConfiguration=; networkInterface=; "
                                                "udpBufferSize=2097152; heartbeatInterval=36; "
                                                "sequenceGapMargin=10000; gapTimeoutInMilliseconds=36000; ")
        + DEFAULT_RECOVERY_TEXT
        + "; processingThreadAffinity=(); logs=(); inputStream=0; logPlayerSpeedMultiplier=1.0; "
          "logPlayerSpeedAuxDelay=0; trackTopOfTheBookOnly=false; maxMulticastMessageBlockSize=1400; "
          "productDefinitionCacheDirectory=]";
    const HandlerSettings defaults;
    EXPECT_EQ(defaults.toString(), defaultText);
    EXPECT_EQ(appended(defaults), "<" + defaultText + ">");
    EXPECT_EQ(streamed(defaults), defaultText);

    // Must live as long as the settings that point to it, because they hold the pointer without
    // owning the stream.
    NoStream stream;
    HandlerSettings filled;
    filled.logDirectory = "/var/log/ice";
    filled.logFileNamePrefix = "Ice";
    filled.logLevel = LogLevels::Debug;
    // Combining unscoped enumerators gives an integer, hence the cast back. The bits 1, 4 and 64
    // make 69, which has no name of its own, so the text must come from joining the three names.
    filled.advancedLogOptions = static_cast<AdvancedLogOptions::Enum>(
        AdvancedLogOptions::TraceToFile | AdvancedLogOptions::Async | AdvancedLogOptions::LocalTime);
    filled.connectivityConfiguration = "conf/ice.xml";
    filled.networkInterface = "eth1";
    filled.udpBufferSize = 0;
    filled.heartbeatInterval = -5;
    // The largest 64-bit unsigned value; handled as signed it would print as -1.
    filled.sequenceGapMargin = 18446744073709551615u;
    filled.gapTimeoutInMilliseconds = 1;
    filled.snapshotRecoveryOptions.snapshotRecoveryTimeoutInMilliseconds = 30000;
    filled.snapshotRecoveryOptions.maximumNumberOfSnaphotRecoveryAttempts = 0;
    filled.snapshotRecoveryOptions.maximumSizeOfSnapshotMessageQueue = 5;
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the plain literal
    // would have a wider type. The result is the smallest value the field can hold.
    filled.snapshotRecoveryOptions.maximumSizeOfLiveMessageQueue = -2147483647 - 1;
    // Inserted as 3 and then 1, yet expected as (1,3): the text lists the CPUs in ascending order.
    filled.processingThreadAffinity.insert(3);
    filled.processingThreadAffinity.insert(1);
    filled.logs = {"a.log", "b.log.gz"};
    filled.inputStream = &stream;
    filled.logPlayerSpeedMultiplier = 2.5f;
    // The largest 32-bit unsigned value, which must not turn negative in the text.
    filled.logPlayerSpeedAuxDelay = 4294967295u;
    filled.trackTopOfTheBookOnly = true;
    // Set although the expected text has no trace of it, which pins that this field stays out of
    // the text.
    filled.securityDefinitionsOnly = true;
    filled.maxMulticastMessageBlockSize = 9000;
    filled.productDefinitionCacheDirectory = "cache";
    EXPECT_EQ(filled.toString(),
        "HandlerSettings [logDirectory=/var/log/ice; logFileNamePrefix=Ice; logLevel=Debug; "
        "advancedLogOptions=TraceToFile | Async | LocalTime; connectivityConfiguration=conf/ice.xml; "
        "networkInterface=eth1; udpBufferSize=0; heartbeatInterval=-5; "
        "sequenceGapMargin=18446744073709551615; gapTimeoutInMilliseconds=1; "
        "SnapshotRecoveryOptions [snapshotRecoveryTimeoutInMilliseconds=30000; "
        "maximumNumberOfSnaphotRecoveryAttempts=0; maximumSizeOfSnapshotMessageQueue=5; "
        "maximumSizeOfLiveMessageQueue=-2147483648]; processingThreadAffinity=(1,3); logs=(a.log,b.log.gz,); "
        "inputStream="
            + addressOf(&stream)
            + "; logPlayerSpeedMultiplier=2.5; logPlayerSpeedAuxDelay=4294967295; "
              "trackTopOfTheBookOnly=true; maxMulticastMessageBlockSize=9000; "
              "productDefinitionCacheDirectory=cache]");
    // Confirms the form that the comparison above depends on: a platform whose "%p" omits the
    // prefix is named by this check.
    EXPECT_EQ(addressOf(&stream).substr(0, 2), "0x");

    // Values outside the tables and a multiplier that has no exact binary form.
    HandlerSettings odd;
    // One past Debug, the last level, so the name has to be the fallback.
    odd.logLevel = static_cast<LogLevels::Enum>(6);
    // Bit 8 lies between Async (4) and LocalTime (64) and has no name, so the field is expected to
    // be empty and not "LogNothing".
    odd.advancedLogOptions = static_cast<AdvancedLogOptions::Enum>(8);
    odd.logPlayerSpeedMultiplier = 0.1f;
    const std::string oddText = odd.toString();
    EXPECT_NE(oddText.find("; logLevel=Unknown; advancedLogOptions=; connectivityConfiguration=;"), std::string::npos)
        << oddText;
    // The float nearest to 0.1 lies slightly above it. After widening to double, 15 significant
    // digits make the difference visible.
    EXPECT_NE(oddText.find("; logPlayerSpeedMultiplier=0.100000001490116;"), std::string::npos) << oddText;
}

TEST(HandlerSettings, CopiesAreIndependent)
{
    HandlerSettings original;
    original.processingThreadAffinity.insert(2);
    original.logs.push_back("x.log");
    // The copy is taken between the two rounds of changes. It must keep CPU 2 and x.log although
    // the original then gains CPU 5 and loses its logs, which would fail if the containers were
    // shared.
    HandlerSettings copy = original;
    original.processingThreadAffinity.insert(5);
    original.logs.clear();
    EXPECT_NE(copy.toString().find("processingThreadAffinity=(2); logs=(x.log,);"), std::string::npos);
}

TEST(SnapshotRecoveryOptions, Text)
{
    const SnapshotRecoveryOptions defaults;
    EXPECT_EQ(defaults.toString(), DEFAULT_RECOVERY_TEXT);
    EXPECT_EQ(appended(defaults), std::string("<") + DEFAULT_RECOVERY_TEXT + ">");
    EXPECT_EQ(streamed(defaults), DEFAULT_RECOVERY_TEXT);
}

TEST(TcpServerSettings, TextMasksThePassword)
{
    EXPECT_EQ(TcpServerSettings().toString(), DEFAULT_SERVER_TEXT);

    TcpServerSettings server;
    server.ip = "10.1.2.3";
    server.port = 65535;
    server.userName = "trader";
    // The password contains the separator and a field label of the text form itself. The exact
    // comparison below shows that no part of it gets through, not even behind the semicolon.
    server.password = "s3cret; password=x";
    server.getStripInfoMessages = true;
    server.strategyPreference = StrategyPreference::New;
    server.localNetworkInterface = "eth0";
    server.receiveBufferSize = 1048576;
    const std::string text = "TcpServerSettings [ip=10.1.2.3; port=65535; userName=trader; password=******; "
                             "getStripInfoMessages=yes; strategyPreference=New; localNetworkInterface=eth0; "
                             "receiveBufferSize=1048576]";
    EXPECT_EQ(server.toString(), text);
    EXPECT_EQ(appended(server), "<" + text + ">");
    EXPECT_EQ(streamed(server), text);
    // The mask has the same length whatever the password is.
    server.password = "x";
    // One character gives the same six asterisks as the long password before it. The separators on
    // both sides of the pattern rule out a longer mask.
    EXPECT_NE(server.toString().find("; password=******; "), std::string::npos);

    // A character code without a strategy name must still give a readable text.
    server.strategyPreference = static_cast<StrategyPreference::Enum>('7');
    EXPECT_NE(server.toString().find("; strategyPreference=Unknown; "), std::string::npos);
}

TEST(TcpSettings, Text)
{
    EXPECT_EQ(TcpSettings().toString(),
        "TcpSettings [tcpServers=[]; reconnectTimeoutInSeconds=16; maximumNumberOfReconnectAttempts=0]");

    TcpSettings tcp;
    TcpServerSettings b;
    b.ip = "10.0.0.2";
    b.port = 2;
    b.userName = "u";
    b.password = "secret-b";
    TcpServerSettings a;
    a.ip = "10.0.0.1";
    a.port = 1;
    a.password = "secret-a";
    // The servers go in as b, a, a two-byte name and Z, but are expected as Z, a, b and the
    // two-byte name. This shows that the order comes from the map's keys. std::string compares its
    // characters as unsigned, so 0xC3 sorts after the letters even where char is signed.
    tcp.tcpServers["b"] = b;
    tcp.tcpServers["a"] = a;
    // Byte order: upper case before lower case, and a byte above 0x7F last.
    tcp.tcpServers["\xC3\xA9"] = TcpServerSettings();
    tcp.tcpServers["Z"] = TcpServerSettings();
    // The largest unsigned timeout and a negative attempt count show that one field is printed as
    // unsigned and the other as signed.
    tcp.reconnectTimeoutInSeconds = 4294967295u;
    tcp.maximumNumberOfReconnectAttempts = -1;
    const std::string text = std::string("TcpSettings [tcpServers=[Z : ") + DEFAULT_SERVER_TEXT
        + ";a : TcpServerSettings [ip=10.0.0.1; port=1; userName=; password=******; getStripInfoMessages=no; "
          "strategyPreference=Legacy; localNetworkInterface=; receiveBufferSize=65535];"
          "b : TcpServerSettings [ip=10.0.0.2; port=2; userName=u; password=******; getStripInfoMessages=no; "
          "strategyPreference=Legacy; localNetworkInterface=; receiveBufferSize=65535];"
          "\xC3\xA9 : "
        + DEFAULT_SERVER_TEXT + ";]; reconnectTimeoutInSeconds=4294967295; maximumNumberOfReconnectAttempts=-1]";
    EXPECT_EQ(tcp.toString(), text);
    EXPECT_EQ(appended(tcp), "<" + text + ">");
    EXPECT_EQ(streamed(tcp), text);
    // Searches the expected text, which the three checks above have compared with the actual
    // output. It thereby guards against a password being written into the expectation by mistake.
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(LogLevels, Names)
{
    struct Case
    {
        std::int32_t value;
        const char* name;
    };
    // The last two rows lie one step beyond each end of the valid range 0 to 5.
    const Case cases[] = {{0, "Fatal"}, {1, "Error"}, {2, "Warning"}, {3, "Info"}, {4, "Trace"}, {5, "Debug"},
        {6, "Unknown"}, {-1, "Unknown"}};
    for (const Case& c : cases)
    {
        // The cases share the same check, so the traced value tells which of them failed.
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(LogLevels::toString(static_cast<LogLevels::Enum>(c.value)), c.name);
    }
}

TEST(AdvancedLogOptions, Names)
{
    struct Case
    {
        const char* name;
        std::int32_t value;
        const char* text;
    };
    // The sums follow from the bits: 3 is 1 + 2, 68 is 4 + 64 and 71 is 1 + 2 + 4 + 64. The value
    // 1 | 8 | 128 is 137, of which only bit 1 has a name. With -1 all bits are set, so the four
    // bit names appear but "LogNothing" does not.
    const Case cases[] = {
        {"nothing", 0, "LogNothing"},
        {"file", 1, "TraceToFile"},
        {"console", 2, "TraceToConsole"},
        {"async", 4, "Async"},
        {"local time", 64, "LocalTime"},
        {"file and console", 3, "TraceToFile | TraceToConsole"},
        {"async and local time", 68, "Async | LocalTime"},
        {"all", 71, "TraceToFile | TraceToConsole | Async | LocalTime"},
        {"unknown bits ignored", 1 | 8 | 128, "TraceToFile"},
        {"unknown bit only", 8, ""},
        {"negative", -1, "TraceToFile | TraceToConsole | Async | LocalTime"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AdvancedLogOptions::toString(static_cast<AdvancedLogOptions::Enum>(c.value)), c.text);
    }
}

TEST(HandlerStates, Names)
{
    struct Case
    {
        std::int32_t value;
        const char* name;
    };
    // Pins the numbers as well as the names, so reordering the enumerators fails here. 7 and -1
    // are the nearest values outside the range.
    const Case cases[] = {{0, "Stopped"}, {1, "Stopping"}, {2, "Started"}, {3, "SecurityDefinitionsRecoveryStarted"},
        {4, "SecurityDefinitionsRecoveryFinished"}, {5, "BooksResynchronizationStarted"},
        {6, "BooksResynchronizationFinished"}, {7, "Unknown"}, {-1, "Unknown"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(HandlerStates::toString(static_cast<HandlerStates::Enum>(c.value)), c.name);
    }
}

TEST(HandlerStateChange, TextAppends)
{
    const HandlerStateChange change(HandlerStates::Started, HandlerStates::Stopped);
    EXPECT_EQ(change.newState, HandlerStates::Started);
    EXPECT_EQ(change.oldState, HandlerStates::Stopped);
    // Starts with a character in the string to show that toString appends. The second call on the
    // same string must leave the first text in place and add another behind it.
    std::string text = "x";
    change.toString(text);
    EXPECT_EQ(text, "xHandlerStateChange [newState=Started; oldState=Stopped]");
    change.toString(text);
    EXPECT_EQ(text,
        "xHandlerStateChange [newState=Started; oldState=Stopped]"
        "HandlerStateChange [newState=Started; oldState=Stopped]");

    // Only the new state is out of range; the old one must keep its name, so the two are looked up
    // independently.
    const HandlerStateChange odd(static_cast<HandlerStates::Enum>(9), HandlerStates::BooksResynchronizationFinished);
    EXPECT_EQ(streamed(odd), "HandlerStateChange [newState=Unknown; oldState=BooksResynchronizationFinished]");
}

TEST(StreamOutput, HonoursWidthAndFill)
{
    const HandlerSettings settings;
    const SnapshotRecoveryOptions recovery;
    const TcpServerSettings server;
    const TcpSettings tcp;
    const HandlerStateChange change(HandlerStates::Stopping, HandlerStates::Started);
    // The state change has no toString that returns a string, so its expected text is collected
    // here first.
    std::string changeText;
    change.toString(changeText);

    // Takes the insertion as a callable, so that the stream operator of each type runs under the
    // same checks.
    const auto check = [](const char* name, const std::string& text, auto&& insert)
    {
        SCOPED_TRACE(name);
        // Covers no width, a width equal to the text and one 7 characters wider. Only the last one
        // may add padding.
        for (const std::streamsize width :
            {std::streamsize(0), std::streamsize(text.size()), std::streamsize(text.size() + 7)})
        {
            // The comparison comes before the subtraction because the sizes are unsigned: with
            // width 0 the difference would wrap to a huge count.
            const std::size_t padding = static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
            std::ostringstream right;
            right << std::setw(width) << std::setfill('*');
            insert(right);
            // Streams align to the right by default, so the fill belongs in front of the whole
            // text. Padding anywhere inside it would mean that the operator inserts in pieces.
            EXPECT_EQ(right.str(), std::string(padding, '*') + text);
            // Inserting a standard string resets the width to 0, and these operators must do the
            // same, or the next output would be padded too.
            EXPECT_EQ(right.width(), 0);

            // The same check with left alignment, where the fill follows the text; another fill
            // character shows that the stream's own setting is used.
            std::ostringstream left;
            left << std::left << std::setw(width) << std::setfill('-');
            insert(left);
            EXPECT_EQ(left.str(), text + std::string(padding, '-'));
        }
    };
    check("HandlerSettings", settings.toString(), [&](std::ostream& out) { out << settings; });
    check("SnapshotRecoveryOptions", recovery.toString(), [&](std::ostream& out) { out << recovery; });
    check("TcpServerSettings", server.toString(), [&](std::ostream& out) { out << server; });
    check("TcpSettings", tcp.toString(), [&](std::ostream& out) { out << tcp; });
    check("HandlerStateChange", changeText, [&](std::ostream& out) { out << change; });
}

}
}
