/*
 * Prepares and checks what a product-definition session works from. Subscriptions are grouped
 * under the TCP server of their market type, and a separate check can refuse unusable server
 * values before a session is made; both find servers through the same lookup, so a missing one
 * fails alike. For replays, the subscription lines of a log are collected into runs, and the count
 * of recorded TCP messages links a line being added to the run a reader is in. One mutex guards
 * those runs.
 */
#include "ice/handler/SecurityDbSettings.h"

#include "ice/handler/ConnectivityConfiguration.h"

#include "foundation/Exception.h"
#include "foundation/NumericTraits.h"

#include <algorithm>
#include <stdexcept>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

SecurityDbProcessorListener::~SecurityDbProcessorListener() = default;

namespace details
{

// The rejected list wins over marketIds: with 5 in both, 5 gives false. With both lists empty,
// every id gives true.
bool looksInteresting(
    std::int32_t marketId, const std::vector<std::int32_t>& marketIds, const std::vector<std::int32_t>& rejected)
{
    if (std::find(rejected.begin(), rejected.end(), marketId) != rejected.end())
        return false;
    return marketIds.empty() || std::find(marketIds.begin(), marketIds.end(), marketId) != marketIds.end();
}

}

namespace
{

// The value after "<key>=" up to the next ';' or ']'; empty when none.
std::string fieldOf(const std::string& text, const char* key)
{
    const std::string head = std::string(key) + "=";
    // The key must follow '[' or a space, so a longer key that merely ends in the same letters
    // does not match.
    std::size_t at = text.find("[" + head);
    if (at == std::string::npos)
        at = text.find(" " + head);
    if (at == std::string::npos)
        return std::string();
    // The extra 1 skips that bracket or space. In "[marketType=7; bookDepth=5]", " bookDepth=" is
    // found at 14, the head has 10 characters, and the value starts at 25.
    at += head.size() + 1;
    const std::size_t end = text.find_first_of(";]", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}

bool RecordedSubscriptions::add(const std::string& text, std::size_t replayedMessages)
{
    const std::string marketType = fieldOf(text, "marketType");
    Entry entry;
    // Both refusals return before the lock and before runs_ is touched, so a rejected line cannot
    // open a run. A missing bookDepth is accepted and stays empty.
    if (!Int16Traits::parse(marketType.data(), marketType.size(), entry.marketType))
        return false;
    entry.securityType = fieldOf(text, "securityType");
    if (entry.securityType.empty())
        return false;
    entry.bookDepth = fieldOf(text, "bookDepth");
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines with the same message count share a run: two lines at count 0 form one list, and a
    // line at count 12 opens the next. A count that returned to an earlier value would open
    // another run, not rejoin the old one.
    if (runs_.empty() || runs_.back().firstMessage != replayedMessages)
        runs_.push_back(Run {replayedMessages, {}});
    runs_.back().entries.push_back(entry);
    return true;
}

std::vector<RecordedSubscriptions::Entry> RecordedSubscriptions::entries(std::size_t takenMessages) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Run* found = nullptr;
    // Relies on runs being stored in ascending firstMessage order, as the last match wins. With
    // runs at 0 and 12, taking 0 or 12 messages selects the first, because the twelfth message
    // still belongs to it; taking 13 selects the second.
    for (const Run& run : runs_)
        if (found == nullptr || run.firstMessage < takenMessages)
            found = &run;
    // Returned as a copy, so the caller can read it after the lock is released while add() goes on
    // growing runs_.
    return found == nullptr ? std::vector<Entry>() : found->entries;
}

SecurityDbSettings::SecurityDbSettings()
    : logPlayer(nullptr)
    , timeout(std::chrono::seconds(30))
{
}

SecurityDbSettings::SecurityDbSettings(const ConnectivityConfiguration& configuration,
    const std::vector<MarketSubscription>& subscriptions, HandlerCore::Common::LogPlayer* player,
    const std::string& directory)
    : SecurityDbSettings()
{
    logPlayer = player;
    cacheDirectory = directory;
    // One copy serves the whole loop, so every subscription is resolved against the same server
    // values.
    const TcpSettings tcp = configuration.getTcpSettings();
    for (const MarketSubscription& subscription : subscriptions)
    {
        const std::string& name = configuration.getTcpServerNameByMarketType(subscription.marketType);
        TcpServerSettingsAndMarketSubscriptions& entry = servers[name];
        // A server shared by several market types is assigned again with equal settings, while its
        // subscriptions accumulate in the order given.
        entry.settings = serverOf(configuration, tcp, subscription.marketType);
        entry.subscriptions.push_back(subscription);
    }
}

void SecurityDbSettings::checkServers(
    const ConnectivityConfiguration& configuration, const std::vector<MarketSubscription>& subscriptions, bool connects)
{
    const TcpSettings tcp = configuration.getTcpSettings();
    for (const MarketSubscription& subscription : subscriptions)
    {
        // Runs for replays too, so a missing server throws even when connects is false; only the
        // value checks below are skipped. The reference points into the local tcp.
        const TcpServerSettings& server = serverOf(configuration, tcp, subscription.marketType);
        if (!connects)
            continue;
        // The connectivity file may leave a value out (or the TCP settings
        // may be given without it): the session could only fail to connect
        // or to log in, for a reason that no repeated start mends.
        const std::string& name = configuration.getTcpServerNameByMarketType(subscription.marketType);
        // The file's own entry is looked up beside the settings in use, only to tell which of the
        // two supplied a bad value.
        const auto inFile = configuration.fileTcpSettings().tcpServers.find(name);
        const TcpServerSettings* file
            = inFile == configuration.fileTcpSettings().tcpServers.end() ? nullptr : &inFile->second;
        std::string what;
        // Whether the file holds the value at fault, or setTcpSettings gave it.
        bool fromFile = false;
        // The first of the values that `server` lacks, in this order.
        const auto check = [&](bool lacking, const auto member, const std::string& lack)
        {
            // Once a fault is noted, later checks do nothing, so the message names a single one:
            // with both ip and password empty it says "no ip".
            if (!what.empty() || !lacking)
                return;
            what = lack;
            // The file is blamed only if it holds the same value. A port of 0 in both is the
            // file's fault; 0 in use against 9000 in the file came from setTcpSettings.
            fromFile = file != nullptr && file->*member == server.*member;
        };
        check(server.ip.empty(), &TcpServerSettings::ip, "no ip");
        check(server.port <= 0 || server.port > 65535, &TcpServerSettings::port, "port " + std::to_string(server.port));
        check(server.userName.empty(), &TcpServerSettings::userName, "no userName");
        check(server.password.empty(), &TcpServerSettings::password, "no password");
        if (what.empty())
            continue;
        const std::string text = "The TCP server '" + name + "', which "
            + (fromFile ? "the connectivity configuration names" : "setTcpSettings gave") + " for market type "
            + std::to_string(subscription.marketType) + ", has " + what
            + ": a session needs the server's ip, port (1 to 65535), userName and password.";
        // Ends the check at the first faulty subscription; the file is named only when the value
        // came from it.
        throw DomainException(fromFile ? configuration.inFile(text) : text);
    }
}

// The result refers into tcp, so it is valid only while the caller keeps that object alive and
// unchanged.
const TcpServerSettings& SecurityDbSettings::serverOf(
    const ConnectivityConfiguration& configuration, const TcpSettings& tcp, std::int16_t marketType)
{
    const std::string& name = configuration.getTcpServerNameByMarketType(marketType);
    const auto server = tcp.tcpServers.find(name);
    if (server == tcp.tcpServers.end())
        throw std::out_of_range(configuration.inFile("The TCP settings hold no server '" + name
            + "', which the connectivity configuration names for market type " + std::to_string(marketType)));
    return server->second;
}
}
}
}
}
