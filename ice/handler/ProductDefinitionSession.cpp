/*
 * Downloads product definitions server by server and hands them to the listeners, on a path that
 * serves three sources of bytes: a live TCP connection, the cache files and a replayed log. run()
 * turns the outcome into a callback, retrieveData() goes through connect, login, definitions and
 * logout, and retrieveSubscription() reads one reply until its announced length is reached. Each
 * message passes through the shared buffer_, which syncReadPacketToBuffer() fills and the
 * deserializing step reads, so a message must be used before the next read. receiveN() is where
 * the source is chosen, and failures travel as exceptions.
 */
#include "ice/handler/ProductDefinitionSession.h"

#include "ice/handler/SessionTransport.h"

#include "ice/protocol/PriceDenominator.h"
#include "ice/protocol/TcpSessionCodes.h"

#include "ice/handler-core/NetworkInterfaces.h"

#include "foundation/Base64Encoding.h"
#include "foundation/Exception.h"
#include "foundation/NumberText.h"
#include "foundation/StringUtils.h"
#include "foundation/TextBuilder.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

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

using Logging::LogLevels;

// Ends a pass when the stop flag is seen.
class ManualStopException : public std::exception
{
public:
    const char* what() const noexcept override { return "Manual stop at SecurityDbProcessor"; }
};

// Ends a replayed pass whose input is used up: the owner of the replay tells
// the client, naming the input.
class ReplayInputEnded : public std::exception
{
public:
    const char* what() const noexcept override
    {
        return "The replayed log holds no more TCP messages of the product-definition session";
    }
};

// Ends a replayed pass that the recorded messages cannot answer (the
// subscriptions in another order than the recorded run's): the error was
// told already.
class ReplayRefused : public std::exception
{
public:
    const char* what() const noexcept override
    {
        return "The replayed log cannot answer this run's product-definition session";
    }
};

// Adds the operation's frame (no file, no line) to an in-house exception on
// its way out; other exceptions pass unchanged.
#define QUARN_SESSION_FRAME(operation)                                                                                 \
    catch (::Quarn::Exception & e)                                                                                     \
    {                                                                                                                  \
        e.frames.push_back(::Quarn::ExceptionInfo(operation, "", -1));                                                 \
        throw;                                                                                                         \
    }

// The room reserved at once for the accepted markets of a subscription; more
// is taken as they arrive, so that a huge announced count costs nothing.
constexpr std::int64_t s_maxReservedMarkets = 1024;

// Offsets of the login request's fields.
constexpr std::size_t s_userNameOffset = 7;
// The fields lie end to end: the user name takes bytes 7 to 36, the password 37 to 66, and the
// strip flag follows at 67. syncSendMessage() relies on the password's offset and width to mask it
// in the log.
constexpr std::size_t s_passwordOffset = 37;
constexpr std::size_t s_credentialWidth = 30;
constexpr std::size_t s_stripInfoOffset = 67;
constexpr std::size_t s_strategyOffset = 70;

// The name of a received message type in error texts.
std::string getIncomingMessageTypeName(char type)
{
    switch (type)
    {
    case 'A':
        return "Login Response";
    case 'B':
        return "Futures/OTC Product Definition";
    case 'L':
        return "System Text";
    case 'Q':
        return "HeartBeat";
    case 'd':
        return "Futures Strategy Definition";
    case 'i':
        return "Strip Info";
    case 'p':
        return "Options Product Definition";
    case 'q':
        return "Options Strategy Definition";
    default:
        return std::string("message of type '") + type + "'";
    }
}

bool saysNoMarkets(const std::string& text)
{
    // An error response with either phrase means an empty market type rather than a failure. The
    // match is on the text, so another wording would end the pass with an exception.
    return text.find("No UDS markets for market type") != std::string::npos
        || text.find("No markets for market type") != std::string::npos;
}

// The announced number of markets of a reply's first definition; false when
// a futures product definition does not carry it.
bool numberOfMarkets(const FuturesProductDefinition& definition, std::int64_t& count)
{
    // This overload is preferred to the template for futures products, whose count is optional. A
    // missing count is refused by offerDefinition(), because the end of the reply could not be
    // told without it.
    if (!definition.numOfMarkets.isPresent)
        return false;
    count = definition.numOfMarkets.value;
    return true;
}

template <typename Definition> bool numberOfMarkets(const Definition& definition, std::int64_t& count)
{
    count = definition.numOfMarkets;
    return true;
}

// The strip a declined or filtered futures definition takes with it.
void skipStrip(const FuturesProductDefinition& definition, std::vector<std::int32_t>& skippedStrips)
{
    skippedStrips.push_back(definition.stripId);
}

// The other definition kinds have no strip to leave out, so nothing is noted for them.
template <typename Definition> void skipStrip(const Definition&, std::vector<std::int32_t>&) { }

// A character for an error text: itself when printable, else its code.
std::string characterText(char c)
{
    // Going through unsigned char keeps a negative char from becoming a huge code. Byte 0x07 gives
    // \x07 with the added zero, byte 0xE9 gives \xE9, and 'A' stays as it is.
    const unsigned code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F)
        return std::string(1, c);
    Util::TextBuilder text;
    text << "\\x" << (code < 16 ? "0" : "") << Util::format("%X", code);
    return text.text();
}

}

ProductDefinitionSession::ProductDefinitionSession(const SecurityDbSettings& settings, ListenerHolder& listenerHolder,
    Logging::Logger* logger, const Logging::LogFacility& facility, SecurityDbProcessorListener& listener,
    SessionTransport& transport, ReplayQueue* replay, const std::atomic<bool>& stop)
    : settings_(settings)
    , listenerHolder_(listenerHolder)
    , logger_(logger)
    , facility_(facility)
    , listener_(listener)
    , transport_(transport)
    , replay_(replay)
    , stop_(stop)
    , timeoutMs_(static_cast<int>(settings.timeout.count()))
    , cacheManager_(replay != nullptr ? std::string() : settings.cacheDirectory, settings.cacheClock)
    , pushedBack_(false)
    , requestCounter_(0)
    , server_(nullptr)
{
    // Room for common messages up front; longer ones make the buffer grow in
    // syncReadPacketToBuffer().
    buffer_.reserve(1024);
}

void ProductDefinitionSession::run() noexcept
{
    // Set as soon as retrieveData() returns, before the listener is called. If the log call or the
    // callback then throws, the error is still reported, but the completion callback is not made a
    // second time with false.
    bool returned = false;
    try
    {
        const bool ok = retrieveData();
        returned = true;
        if (logger_ != nullptr)
            logger_->log(facility_.msg(LogLevels::Debug) << "Going to notify that SecurityDbProcessor is done!");
        listener_.onSecuritiesProcessingDone(ok);
        return;
    }
    catch (const ManualStopException&)
    {
    }
    catch (const ReplayRefused& e)
    {
        // run() is noexcept, so an exception from logging would end the process; it is dropped
        // here and in the handlers below.
        try
        {
            if (logger_ != nullptr)
                logger_->log(facility_.msg(LogLevels::Info) << e.what());
        }
        catch (...)
        {
        }
    }
    catch (const ReplayInputEnded& e)
    {
        try
        {
            if (logger_ != nullptr)
                logger_->log(facility_.msg(LogLevels::Info) << e.what());
        }
        catch (...)
        {
        }
    }
    catch (const std::exception& e)
    {
        const std::string text = e.what();
        try
        {
            if (logger_ != nullptr)
            {
                const Quarn::Exception* own = dynamic_cast<const Quarn::Exception*>(&e);
                // For an in-house exception the text is split into its explanation and the frames
                // after it, and the explanation alone is escaped. If toString() gives "Bad reply"
                // and what() gives "Bad reply" plus a frame list, that list is logged as it is. If
                // the text does not begin with the explanation, or nothing follows it, the whole
                // text is escaped.
                const std::string explain = own != nullptr ? own->toString() : text;
                // The frames are this library's own names; the rest may come
                // from the server.
                const std::string frames
                    = text.compare(0, explain.size(), explain) == 0 ? text.substr(explain.size()) : std::string();
                logger_->log(
                    facility_.msg(LogLevels::Error) << Logging::EscapedText(frames.empty() ? text : explain) << frames);
            }
        }
        catch (...)
        {
        }
        listenerHolder_.invokeError(Error("SecurityDbProcessor", KnownErrors::Generic, text));
    }
    catch (...)
    {
        try
        {
            if (logger_ != nullptr)
                logger_->log(facility_.msg(LogLevels::Error) << "Unexpected exception\n    at worker");
        }
        catch (...)
        {
        }
        listenerHolder_.invokeError(Error("SecurityDbProcessor", KnownErrors::Generic, "Unexpected exception"));
    }
    // Reached after a failure or a stop. A stop and the two replay endings get here without an
    // error callback from run(), and the listener is still told that the pass ended, with false.
    if (returned)
        return;
    try
    {
        listener_.onSecuritiesProcessingDone(false);
    }
    catch (...)
    {
    }
}

bool ProductDefinitionSession::checkRecordedOrder(
    const Subscriptions& allowed, const std::set<std::int16_t>& permitted)
{
    if (!settings_.recordedSubscriptions)
        return true;
    // The recorded run's requests: its subscriptions that its login permitted,
    // which the replayed login permits alike.
    std::vector<RecordedSubscriptions::Entry> recorded;
    // Entries that the login does not permit are dropped, because `allowed` was filtered by the
    // same set. Left in, they would shift the positions compared below.
    for (const RecordedSubscriptions::Entry& entry : settings_.recordedSubscriptions->entries(replay_->taken()))
        if (permitted.count(entry.marketType) != 0)
            recorded.push_back(entry);
    const auto describe = [](std::int16_t marketType, const std::string& securityType, const std::string& depth) {
        return std::to_string(marketType) + " (" + securityType + ", " + depth + ")";
    };
    // Compares place by place up to the shorter list. With market types 4 and 7 recorded, a run
    // that asks for 4 alone passes, while one that asks for 7 alone is refused at i = 0.
    for (std::size_t i = 0; i < allowed.size() && i < recorded.size(); ++i)
    {
        const MarketSubscription& subscription = allowed[i];
        const std::string securityType = SecurityType::toString(subscription.securityType);
        // The book depth is left out of the comparison and appears in the error text alone.
        if (subscription.marketType == recorded[i].marketType && securityType == recorded[i].securityType)
            continue;
        std::string order;
        for (const RecordedSubscriptions::Entry& entry : recorded)
            order += (order.empty() ? "" : ", ") + describe(entry.marketType, entry.securityType, entry.bookDepth);
        const std::string text = "Cannot replay " + settings_.replayInputName
            + " with these subscriptions: the recorded run subscribed, in this order, to market type"
            + (recorded.size() == 1 ? " " : "s ") + order
            + ", and each subscription takes the product definitions recorded for the one in its place, so the "
              "subscription to market type "
            + describe(subscription.marketType, securityType, BookDepth::toString(subscription.bookDepth))
            + " would take those of market type " + std::to_string(recorded[i].marketType)
            + ". Subscribe in the recorded order (its first subscriptions alone, in order, replay as well).";
        listenerHolder_.invokeError(Error("LogReplay", KnownErrors::LogReplayFailure, text));
        logError(text);
        return false;
    }
    return true;
}

void ProductDefinitionSession::checkStop() const
{
    if (stop_.load(std::memory_order_seq_cst))
        throw ManualStopException();
}

bool ProductDefinitionSession::retrieveData()
try
{
    // No servers counts as an unsuccessful pass: the listener gets false, without an error.
    if (settings_.servers.empty())
        return false;
    for (const auto& entry : settings_.servers)
    {
        const TcpServerSettings& server = entry.second.settings;
        const Subscriptions& subscriptions = entry.second.subscriptions;
        server_ = &server;
        // The choice is made for the whole server. One missing file is enough to connect and log
        // in, though subscriptions whose files exist are still read from them in
        // retrieveSubscription(). A replay has its cache switched off and tells the case from the
        // recorded messages instead.
        const bool cached
            = replay_ != nullptr ? replayedRunReadFromCache() : cacheManager_.isCacheAvailableForAll(subscriptions);
        bool connected = false;
        std::set<std::int16_t> permitted;
        try
        {
            if (cached)
            {
                // Without a login there is no list of permissions, so each requested market type
                // counts as permitted.
                for (const MarketSubscription& subscription : subscriptions)
                    permitted.insert(subscription.marketType);
            }
            else
            {
                if (replay_ == nullptr)
                {
                    if (logger_ != nullptr)
                        logger_->log(facility_.msg(LogLevels::Debug)
                            << "TCP connection to host " << server.ip << " on port " << server.port
                            << " will be established.");
                    const std::string local
                        = HandlerCore::Common::getInterfaceAddress(server.localNetworkInterface.c_str());
                    try
                    {
                        transport_.connect(server.ip, server.port, timeoutMs_, local);
                    }
                    catch (...)
                    {
                        // A stop can make the connect fail. Checking the flag first ends the pass
                        // as a stop instead of reporting a connection error; the send and receive
                        // calls do the same.
                        checkStop();
                        throw;
                    }
                    // Set after connect() has returned, so the handlers below neither log out from
                    // nor close a connection that was not made.
                    connected = true;
                }
                // A replay comes here too: it sends no request but reads the recorded login
                // response, which supplies the permissions.
                tryLogin(server, permitted);
            }

            Subscriptions allowed;
            try
            {
                for (const MarketSubscription& subscription : subscriptions)
                {
                    if (permitted.count(subscription.marketType) != 0)
                    {
                        allowed.push_back(subscription);
                        continue;
                    }
                    Util::TextBuilder text;
                    text << "Market type '" << subscription.marketType << "' is not permitted for the user '"
                         << server.userName << "'.";
                    // A market type without permission is reported and left out, and the pass goes
                    // on with the others.
                    listenerHolder_.invokeError(
                        Error("SecurityDbProcessor", KnownErrors::MarketTypeIsNotPermitted, text.text()));
                    logError(text.text());
                }
                // No definition goes to a subscription whose request the
                // recorded reply did not answer: the replay ends here.
                if (replay_ != nullptr && !cached && !checkRecordedOrder(allowed, permitted))
                {
                    replay_->refuse();
                    throw ReplayRefused();
                }
                tryRetrieveProductDefinitions(allowed, server.getStripInfoMessages, connected);
            }
            catch (...)
            {
                // One logout attempt on the way out, unless the session is
                // stopping (its socket is shut down then). The first failure
                // is the one that tells what went wrong, so it is kept.
                if (connected && !stop_.load(std::memory_order_seq_cst))
                {
                    try
                    {
                        tryLogout();
                    }
                    catch (...)
                    {
                    }
                }
                throw;
            }
            // A logout that fails here goes to the handler below, which closes the connection and
            // lets the pass fail, even though the definitions were delivered.
            if (connected)
                tryLogout();
        }
        catch (...)
        {
            if (connected)
                transport_.close();
            throw;
        }
        if (connected)
            transport_.close();
    }
    return true;
}
QUARN_SESSION_FRAME("retrieveData")

bool ProductDefinitionSession::replayedRunReadFromCache()
{
    // Looks at the first message that is not a heartbeat. A recorded run that used its cache had
    // no login, so its log starts with definitions or strip infos; one that logged in starts with
    // the login's answer.
    do
    {
        checkStop();
        syncReadPacketToBuffer(nullptr);
    } while (buffer_[0] == 'Q');
    // The message stays in buffer_ and the next syncReadPacketToBuffer() returns it again, so
    // looking ahead loses nothing for tryLogin() or the download.
    pushedBack_ = true;
    switch (buffer_[0])
    {
    case 'B':
    case 'd':
    case 'p':
    case 'q':
    case 'i':
        return true;
    // An error response can answer a login or a definition request. Only the "no markets" texts
    // point to a cached reply; with another text the result is false, and tryLogin() reports the
    // same message as a failed login.
    case 'S':
        deserializeMessageFromReceivedPacket(errorResponse_);
        return saysNoMarkets(errorResponse_.text);
    default:
        return false;
    }
}

void ProductDefinitionSession::tryLogin(const TcpServerSettings& server, std::set<std::int16_t>& permitted)
try
{
    permitted.clear();
    if (replay_ == nullptr)
    {
        // The request exists only in a live run. Its numbering and the masking of the password in
        // the log are done by syncSendMessage().
        LoginRequest request;
        request.set(s_userNameOffset, server.userName, s_credentialWidth);
        request.set(s_passwordOffset, server.password, s_credentialWidth);
        request.set(s_stripInfoOffset, server.getStripInfoMessages ? 'Y' : 'N', 1);
        request.set(s_strategyOffset, static_cast<char>(server.strategyPreference), 1);
        syncSendMessage(request, true);
    }
    // Heartbeats may come before the response and are passed over; the stop flag is looked at
    // before each read.
    do
    {
        checkStop();
        syncReadPacketToBuffer(nullptr);
    } while (buffer_[0] == 'Q');

    const char type = buffer_[0];
    if (type == 'S')
    {
        deserializeMessageFromReceivedPacket(errorResponse_);
        const int code = static_cast<int>(errorResponse_.code);
        Util::TextBuilder text;
        text << "Login failed because \"Error Response Message\" with Code field = '" << code << "' (\""
             << LoginResult::toString(static_cast<LoginResult::Enum>(code)) << "\") and Text field = \""
             << errorResponse_.text << "\" was received.";
        throw DomainException(text.text());
    }
    if (type != 'A')
        throw DomainException("Login failed because counterpart sent " + getIncomingMessageTypeName(type)
            + " instead of login response.");
    deserializeMessageFromReceivedPacket(loginResponse_);
    // The server's own text becomes the exception's text, with a full stop added.
    if (loginResponse_.code != LoginResult::Success)
        throw DomainException(loginResponse_.text + ".");

    std::vector<std::string> parts;
    // The comma put between the two lists keeps their neighbours apart: "1,4" and "9" become
    // "1,4,9", where plain joining would give "1,49".
    Util::split(
        loginResponse_.marketTypesPermissioned + "," + loginResponse_.extraMarketTypesPermissioned, ',', &parts, true);
    for (const std::string& part : parts)
        permitted.insert(static_cast<std::int16_t>(Util::str2i(part)));
}
QUARN_SESSION_FRAME("tryLogin")

void ProductDefinitionSession::tryLogout()
try
{
    // The request is sent without waiting for an answer; the caller closes the connection next.
    LogoutRequest request;
    syncSendMessage(request, false);
}
QUARN_SESSION_FRAME("tryLogout")

void ProductDefinitionSession::tryRetrieveProductDefinitions(
    const Subscriptions& allowed, bool getStripInfoMessages, bool connected)
try
{
    // One request at a time, each reply read to its end before the next request. Definitions are
    // matched to a subscription by this order alone, which is why checkRecordedOrder() runs first
    // in a replay.
    for (const MarketSubscription& subscription : allowed)
        retrieveSubscription(subscription, getStripInfoMessages, connected);
}
QUARN_SESSION_FRAME("tryRetrieveProductDefinitions")

void ProductDefinitionSession::retrieveSubscription(
    const MarketSubscription& subscription, bool getStripInfoMessages, bool connected)
{
    // Owned by this scope, so an exception anywhere below destroys the cache object and with it an
    // uncommitted recording. Stays null in a replay and when the cache is off.
    std::unique_ptr<ProductDefinitionCache> cache;
    if (replay_ == nullptr)
        cache = cacheManager_.create(subscription);
    checkStop();

    const bool fromFile = cache != nullptr && !cache->expired();
    if (replay_ == nullptr && !fromFile)
    {
        // The files were all there when retrieveData() looked, so no connection was made, but this
        // one has gone since. There is nobody to ask for it, and the pass ends.
        if (!connected)
            throw DomainException("Product definition cache file '" + cache->path() + "' is missing.");
        ProductDefinitionsRequest request;
        // The market type takes bytes 7 and 8, so the security type follows at 9. Bytes 3 to 6 are
        // filled with the request number on sending.
        request.set(7, static_cast<short>(subscription.marketType), 2);
        request.set(9, static_cast<char>(subscription.securityType), 1);
        syncSendMessage(request, false);
    }

    // The reply's length is known from its first definition on: its number
    // of markets, twice that for futures with their strip infos. Messages
    // that count before it (a strip info, a system text) count towards it.
    Download download(subscription, getStripInfoMessages && subscription.securityType == SecurityType::Futures ? 2 : 1);
    // For 3 futures markets with strip infos the expected number is 2 * 3 = 6. A system text
    // before the first definition makes this 1, and five more counted messages then end the loop.
    std::uint64_t counted = 0;
    bool noMarkets = false;
    // While download.first is set the expected number is not known yet, so the loop must go on
    // whatever has been counted.
    while (!noMarkets && (download.first || counted < download.expected))
    {
        checkStop();
        syncReadPacketToBuffer(cache.get());
        const char type = buffer_[0];
        switch (type)
        {
        case 'B':
            offerDefinition(futuresProductDefinition_, download);
            break;
        case 'd':
            offerDefinition(futuresStrategyDefinition_, download);
            break;
        case 'p':
            offerDefinition(optionsProductDefinition_, download);
            break;
        case 'q':
            offerDefinition(optionsStrategyDefinition_, download);
            break;
        case 'i':
            deserializeMessageFromReceivedPacket(stripInfo_);
            // The strip of a market that was filtered out or declined is held back, but the
            // message still counts, since the expected number includes it.
            if (std::find(download.skippedStrips.begin(), download.skippedStrips.end(), stripInfo_.stripId)
                == download.skippedStrips.end())
                listenerHolder_.invokeMessage(stripInfo_);
            break;
        case 'L':
            break;
        case 'Q':
            // Continues the while loop and so skips the increment below. A counted heartbeat would
            // end the download before the last definitions had been read.
            continue;
        case 'S':
        {
            deserializeMessageFromReceivedPacket(errorResponse_);
            if (!saysNoMarkets(errorResponse_.text))
            {
                Util::TextBuilder text;
                text << "Request for product definition for market type " << subscription.marketType
                     << " failed: " << errorResponse_.text << ".";
                throw DomainException(text.text());
            }
            // The loop ends normally after this, so the error response is committed to the cache
            // file and a later pass that reads the file gives the same warning.
            listenerHolder_.invokeWarning(
                Warning("tryRetrieveProductDefinitions", KnownWarnings::NoUdsForMarketType, errorResponse_.text));
            // Nothing more comes for this type.
            noMarkets = true;
            break;
        }
        default:
        {
            Util::TextBuilder text;
            text << "Request for product definition for market " << subscription.marketType
                 << " failed because instead of response " << getIncomingMessageTypeName(type) << " received.";
            throw DomainException(text.text());
        }
        }
        ++counted;
    }
    // Reached only when the reply is complete. The recording gets its final name before the
    // listener is told, so an exception from the listener does not cost the file.
    if (cache != nullptr)
        cache->commit();
    // Called for an empty market type too, with no accepted markets.
    listener_.onNewMarketIds(subscription.marketType, subscription.marketSubType, subscription.securityType,
        subscription.bookDepth, download.accepted);
}

template <typename Definition>
void ProductDefinitionSession::offerDefinition(Definition& definition, Download& download)
{
    deserializeMessageFromReceivedPacket(definition);
    const MarketSubscription& subscription = download.subscription;
    // Only the first definition sets the length of the reply; counts in later ones are not looked
    // at. A count below 1 is refused, as it could not even cover the definition that carries it.
    if (download.first)
    {
        std::int64_t count = 0;
        if (!numberOfMarkets(definition, count) || count < 1)
        {
            Util::TextBuilder text;
            text << "Request for product definition for market type " << subscription.marketType
                 << " failed: bad number of markets.";
            throw DomainException(text.text());
        }
        // The product is formed in 64 bits. An announced 5000 markets at two messages each gives
        // 10000 expected messages, while room is reserved for 1024 markets.
        download.expected = download.perMarket * static_cast<std::uint64_t>(count);
        download.accepted.reserve(static_cast<std::size_t>(std::min(count, s_maxReservedMarkets)));
        download.first = false;
    }
    // A market filtered out here does not reach the listener, yet its message is counted by the
    // caller.
    if (!details::looksInteresting(definition.marketId, subscription.marketIds, download.rejected))
    {
        skipStrip(definition, download.skippedStrips);
        return;
    }
    // Checked after the filter, so a bad digit in a market nobody asked for does not end the pass.
    std::int32_t denominator = 0;
    if (!priceDenominatorOfDigit(definition.orderPriceDenominator, denominator))
    {
        Util::TextBuilder text;
        text << "Product definition of market " << definition.marketId << " has a bad order price denominator '"
             << characterText(definition.orderPriceDenominator) << "'.";
        throw DomainException(text.text());
    }
    // Starts as true, so a market is taken unless a listener declines it.
    bool accept = true;
    listenerHolder_.invokeMessage(static_cast<const Definition&>(definition), accept);
    if (accept)
    {
        download.accepted.push_back(MarketDesc {definition.marketId, denominator});
        return;
    }
    // Remembered for the filter above, which gets this list with each later definition of the same
    // download.
    download.rejected.push_back(definition.marketId);
    skipStrip(definition, download.skippedStrips);
}

void ProductDefinitionSession::syncReadPacketToBuffer(ProductDefinitionCache* cache)
try
{
    // buffer_ still holds the message that replayedRunReadFromCache() looked at, so no read is
    // made and the flag is cleared to hand it out once.
    if (pushedBack_)
    {
        pushedBack_ = false;
        return;
    }
    buffer_.resize(3);
    receiveN(buffer_.data(), 3, cache);
    logReceived("header", buffer_.data(), 3);
    // The length is two bytes, high byte first, and does not include the header: 0x01 0x2C gives
    // 300 and a buffer of 303 bytes. Without the unsigned casts, bytes from 0x80 up could turn
    // negative and spoil the sum.
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(buffer_[1])) << 8
        | static_cast<unsigned char>(buffer_[2]);
    buffer_.resize(3 + length);
    // The address is taken after the resize, which may have moved the buffer. A message with no
    // body needs no second read.
    if (length != 0)
        receiveN(buffer_.data() + 3, length, cache);
    logReceived("body", buffer_.data() + 3, length);
}
QUARN_SESSION_FRAME("syncReadPacketToBuffer")

void ProductDefinitionSession::receiveN(char* destination, std::size_t n, ProductDefinitionCache* cache)
try
{
    if (replay_ != nullptr)
    {
        // A failed read has three meanings, tried in this order: the run is being stopped, the log
        // is used up, or no data came within the timeout.
        if (!replay_->read(destination, n, settings_.timeout))
        {
            checkStop();
            if (replay_->exhausted())
                throw ReplayInputEnded();
            Util::TextBuilder text;
            text << "No data in log stream during " << timeoutMs_ << "ms.";
            throw DomainException(text.text());
        }
        return;
    }
    if (cache != nullptr && !cache->expired())
    {
        // A file that ends early makes this throw, and that ends the pass; the connection is not
        // tried in its place.
        cache->readN(destination, n);
        return;
    }
    bool timedOut = false;
    bool received = false;
    try
    {
        received = transport_.receiveN(destination, n, timeoutMs_, timedOut);
    }
    catch (...)
    {
        checkStop();
        throw;
    }
    // The stop flag comes first here too, since a stop shuts the socket down and would otherwise
    // look like a connection closed by the other side.
    if (!received)
    {
        checkStop();
        if (!timedOut)
            throw DomainException("TCP connection has been closed by counterpart.");
        Util::TextBuilder text;
        text << "No data in TCP stream during " << timeoutMs_ << "ms.";
        throw DomainException(text.text());
    }
    // Bytes are recorded once they have arrived in full. Header and body come in separate calls,
    // so the file holds them in the order in which readN() will be asked for them.
    if (cache != nullptr)
        cache->writeN(destination, n);
}
QUARN_SESSION_FRAME("receiveN")

void ProductDefinitionSession::syncSendMessage(OutgoingTcpMessage& request, bool maskPassword)
try
{
    // Raised before use, so the first request carries 1. The number goes on from one server to the
    // next, and it is set before the logging below so that the log shows what is sent.
    ++requestCounter_;
    request.set(3, static_cast<int>(requestCounter_), 4);
    // The levels are tested first to spare the copy and the encoding when the line would not be
    // written.
    if (logger_ != nullptr && facility_.isEnabled(LogLevels::Info) && logger_->isEnabled(LogLevels::Info))
    {
        // A copy, so that masking changes the logged bytes and not the request.
        std::string shown(request.data(), request.size());
        // The log must never show a password: its bytes go out as zeros.
        if (maskPassword && shown.size() >= s_passwordOffset + s_credentialWidth)
            std::fill_n(shown.begin() + s_passwordOffset, s_credentialWidth, '\0');
        logger_->log(facility_.msg(LogLevels::Info)
            << "TCP message sent (" << Util::Base64Encoding::encode(shown.data(), shown.size()) << ").");
    }
    bool timedOut = false;
    bool sent = false;
    try
    {
        sent = transport_.send(request.data(), request.size(), timeoutMs_, timedOut);
    }
    catch (...)
    {
        checkStop();
        throw;
    }
    // After a stop, the failure is reported as the stop; otherwise the text says whether the time
    // ran out.
    if (!sent)
    {
        checkStop();
        Util::TextBuilder text;
        text << "Can't send TCP message with " << request.size() << " bytes";
        if (timedOut)
            text << " during " << timeoutMs_ << "ms";
        else
            text << " (unknown reason)";
        throw DomainException(text.text());
    }
}
QUARN_SESSION_FRAME("syncSendMessage")

template <typename Message> void ProductDefinitionSession::deserializeMessageFromReceivedPacket(Message& message)
try
{
    // The whole message goes in, the 3-byte header included.
    message.deserialize(buffer_.data(), buffer_.size());
}
QUARN_SESSION_FRAME("deserializeMessageFromReceivedPacket")

void ProductDefinitionSession::logReceived(const char* half, const char* bytes, std::size_t size)
{
    // Called twice for each message read, so the levels are tested before the bytes are encoded.
    if (logger_ == nullptr || !facility_.isEnabled(LogLevels::Info) || !logger_->isEnabled(LogLevels::Info))
        return;
    logger_->log(facility_.msg(LogLevels::Info)
        << "TCP message " << half << " received (" << Util::Base64Encoding::encode(bytes, size) << ").");
}

void ProductDefinitionSession::logError(const std::string& text)
{
    // The text may contain what the server or the user supplied, so it is escaped for the log.
    if (logger_ != nullptr)
        logger_->log(facility_.msg(LogLevels::Error) << Logging::EscapedText(text));
}

}
}
}
}
