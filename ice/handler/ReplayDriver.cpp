/*
 * Builds a log player over the client's stream or log files and routes its records by address and
 * tag: packets, given-up holes and oversize notices to the attached receivers, subscription lines
 * to the list used for the order check. A session start comes first, as it registers the rule for
 * the recorded TCP messages, and a start with the feed handler goes on with the same player. The
 * player's end signal stays held back from construction until finish(). The queue is shared with
 * the sessions through prepare(), so the driver's queries on it tell how far a session got.
 * Callbacks run on the player's thread, which is why the text about a later run has a mutex and
 * the exhausted flag is atomic.
 */
#include "ice/handler/ReplayDriver.h"

#include "ice/handler/SessionTransport.h"

#include "ice/feeds/FeedLogRecords.h"

#include "ice/settings/LogReplayInputStream.h"

#include "foundation/Exception.h"

#include <algorithm>
#include <cstring>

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

using Levels = Logging::LogLevels;
using HandlerCore::Common::LogPlayer;
using Tags = FeedLogRecords::Tags;

// The client's replay stream as the player reads it.
class ClientStream : public HandlerCore::Common::ILogStream
{
public:
    explicit ClientStream(LogReplayInputStream& stream) noexcept
        : stream_(stream)
    {
    }
    std::size_t read(char* buffer, std::size_t length) override { return stream_.read(buffer, length); }

private:
    // Not owned: the client's stream must stay alive until the player that reads through this
    // object is gone.
    LogReplayInputStream& stream_;
};

// The failure of the reader on the first file of `logs`, at `path`, in the
// form of the other failures of a replay input.
std::string firstLogFailureText(const std::string& path, const HandlerCore::Common::LogReader::IOFailure& failure)
{
    // A nonzero error number means that the file could not be opened, and the system's text for it
    // is used; otherwise the reader's own message gives the reason.
    const std::string reason = failure.openErrorNumber() != 0
        ? "it cannot be opened: " + std::string(std::strerror(failure.openErrorNumber()))
        : failure.message();
    return "Cannot replay log file '" + path + "': " + reason + ".";
}

// "log file 'a'" or "log files 'a', 'b'".
std::string replayFilesText(const std::vector<std::string>& files)
{
    std::string text = files.size() == 1 ? "log file " : "log files ";
    for (std::size_t i = 0; i < files.size(); ++i)
        text += (i == 0 ? "'" : ", '") + files[i] + "'";
    return text;
}

}

// A stream takes precedence: when the settings hold both a stream and log files, the files are not
// read. The stream is declared before the player, so that if a later step throws, the player is
// destroyed first and never holds a dead stream.
std::unique_ptr<ReplayDriver> ReplayDriver::create(
    const HandlerSettings& settings, Host& host, Logging::Logger* logger)
{
    std::unique_ptr<HandlerCore::Common::ILogStream> stream;
    std::unique_ptr<LogPlayer> player;
    if (settings.inputStream != nullptr)
    {
        stream.reset(new ClientStream(*settings.inputStream));
        player.reset(new LogPlayer(*stream, settings.logPlayerSpeedMultiplier, settings.logPlayerSpeedAuxDelay));
    }
    else if (!settings.logs.empty())
    {
        try
        {
            player.reset(
                new LogPlayer(settings.logs, settings.logPlayerSpeedMultiplier, settings.logPlayerSpeedAuxDelay));
        }
        catch (const HandlerCore::Common::LogReader::IOFailure& e)
        {
            // Only the reader's I/O failure is reworded; other exceptions pass through unchanged.
            // front() is valid because this branch is entered with at least one log file.
            throw DomainException(firstLogFailureText(settings.logs.front(), e));
        }
    }
    if (!player)
        return nullptr;
    const std::string inputName
        = settings.inputStream != nullptr ? "the input stream" : replayFilesText(settings.logs);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ReplayDriver>(
        new ReplayDriver(std::move(player), std::move(stream), inputName, host, logger));
}

// Registers the rules and subscriptions but does not run the player. The host is captured by
// reference, so it must outlive this object, including the whole of the destructor.
ReplayDriver::ReplayDriver(std::unique_ptr<LogPlayer> player, std::unique_ptr<HandlerCore::Common::ILogStream> stream,
    std::string inputName, Host& host, Logging::Logger* logger)
    : Logging::LogFacility("Handler")
    , logger_(logger)
    , stream_(std::move(stream))
    , player_(std::move(player))
    , inputName_(std::move(inputName))
    , queue_(std::make_shared<ReplayQueue>())
    , recordedSubscriptions_(std::make_shared<RecordedSubscriptions>())
    , inputExhausted_(false)
{
    // The packet records, and where the recorded run gave up a hole by time:
    // its feeds take the same decision at the same place among the packets.
    // The recorded run's subscriptions, logged by its start, tell the order
    // in which its product definitions were recorded.
    FeedLogRecords::addRules(*player_);
    // Read for the order check, not replayed: they take no time.
    player_->setPaced(Tags::Subscription, false);
    // The check for a later run comes first, so the subscription line that begins a second run is
    // not added to the first run's list. The number of TCP messages queued so far is stored with
    // each subscription, which places it among the recorded messages.
    player_->subscribeOnReplayData(FeedLogRecords::subscriptionSource_, Tags::Subscription,
        [this](const std::string&, int, const std::string& data, const timeval&) {
            if (laterRunBegins())
                return;
            if (!recordedSubscriptions_->add(data, queue_->pushed()))
                logChain(msg(Levels::Warning)
                    << "Replay: a [Subscription] line without a market type code and a security type is "
                       "passed over, so the order of the recorded subscriptions is checked without it: "
                    << data);
        });
    errorConnection_ = player_->subscribeOnReplayError([&host](const std::string& text) { host.onReplayError(text); });
    finishedConnection_ = player_->subscribeOnReplayFinished([&host] { host.onReplayEnded(); });
    exhaustedConnection_ = player_->subscribeOnInputExhausted([this] { onInputExhausted(); });
    logChain(msg(Levels::Trace) << "Temporarily disable OnReplayFinished on log player");
    player_->enableOnLogReplayFinished(false);
}

// The order matters. The connections are cut first, so that ending the player does not start new
// calls to the host or to onInputExhausted. The player is then destroyed by hand, because the
// queue, the mutex and the text its subscribers use are declared after it and would otherwise be
// destroyed before it.
ReplayDriver::~ReplayDriver()
{
    errorConnection_.disconnect();
    finishedConnection_.disconnect();
    exhaustedConnection_.disconnect();
    player_.reset();
}

// The subscriptions keep a reference to the receiver, so detach() with the same address must come
// before the receiver is destroyed.
void ReplayDriver::attach(const std::string& address, Receiver& receiver)
{
    // Built once per attachment: a record costs the calls, nothing more.
    player_->subscribeOnReplayData(address, Tags::Packet,
        [&receiver](const std::string&, int, const std::string& data, const timeval& time) {
            receiver.onDatagram(data.data(), data.size(), time);
        });
    player_->subscribeOnReplayData(address, Tags::PacketGap,
        [&receiver](const std::string&, int, const std::string&, const timeval&) { receiver.onHoleGivenUp(); });
    player_->subscribeOnReplayData(address, Tags::OversizeDatagram,
        [this, &receiver](const std::string&, int, const std::string& data, const timeval&) {
            std::size_t length = 0;
            std::size_t limit = 0;
            // The record gives only two sizes, not the datagram's bytes, so the receiver learns of
            // a datagram that was too long. When the sizes cannot be read, the receiver is not
            // called and only a warning is logged.
            if (FeedLogRecords::readOversize(data, length, limit))
                receiver.onDatagramTooLong(length, limit);
            else
                logChain(msg(Levels::Warning) << "Replay: an oversize datagram record without its two sizes is "
                                                 "passed over: "
                                              << data);
        });
}

// An empty handler takes the place of each one set by attach(). The tags here must match those in
// attach(): one left out would keep a reference to a receiver that may be gone.
void ReplayDriver::detach(const std::string& address)
{
    player_->subscribeOnReplayData(address, Tags::Packet, LogPlayer::DataHandler());
    player_->subscribeOnReplayData(address, Tags::PacketGap, LogPlayer::DataHandler());
    player_->subscribeOnReplayData(address, Tags::OversizeDatagram, LogPlayer::DataHandler());
}

void ReplayDriver::prepare(SecurityDbProcessor::Settings& settings) const
{
    settings.replayQueue = queue_;
    settings.recordedSubscriptions = recordedSubscriptions_;
    settings.replayInputName = inputName_;
}

void ReplayDriver::start(HandlerCore::MarketData::GenericFeedHandler* feedHandler)
{
    if (feedHandler != nullptr)
    {
        // Runs the player again if its run has ended.
        feedHandler->startReplay(*player_);
        return;
    }
    // The rule has to be in place before the player runs, or TCP lines could be read before
    // anything recognises them and the session would miss them.
    SecurityDbProcessor::setupLogPlayer(*player_);
    player_->start();
}

void ReplayDriver::stop()
{
    player_->stop();
}

void ReplayDriver::stopRequest()
{
    player_->stopRequest();
}

// Puts back the state the constructor sets, so that a session started after finish() can again
// read the input to its end without ending the replay.
void ReplayDriver::holdEnd()
{
    player_->enableOnLogReplayFinished(false);
}

void ReplayDriver::finish()
{
    logChain(msg(Levels::Trace) << "Enable OnReplayFinished on log player");
    player_->enableOnLogReplayFinished(true);
}

// With a null driver the hold does nothing, so a caller can create one whether or not there is a
// replay. A driver that is given must outlive the hold, as the destructor uses it again.
ReplayDriver::DeliveryHold::DeliveryHold(ReplayDriver* driver)
    : driver_(driver)
{
    if (driver_ != nullptr)
        driver_->player_->holdDeliveries(true);
}

ReplayDriver::DeliveryHold::~DeliveryHold()
{
    if (driver_ != nullptr)
        driver_->player_->holdDeliveries(false);
}

bool ReplayDriver::refused() const
{
    return queue_->refused();
}

bool ReplayDriver::sessionBytesUsedUp() const
{
    return queue_->exhausted();
}

bool ReplayDriver::laterRunBegins()
{
    // A run's start writes its subscriptions one after the other, before
    // any other record of the run; a subscription after other records is
    // the start of another run, which would replay into this run's feeds
    // and books.
    const std::uint64_t record = player_->recordsRead();
    // Subscriptions of one start have consecutive record counts. With counts 1, 2, 3 each is one
    // more than the last, so none is later; if the next comes at 10, then 10 is not 3 + 1 and a
    // second run begins there. The first subscription is never later, whatever was read before it.
    const bool later = subscriptionsRead_ && record != lastSubscriptionRecord_ + 1;
    subscriptionsRead_ = true;
    lastSubscriptionRecord_ = record;
    if (!later)
        return false;
    const HandlerCore::Common::LogReader::Position position = player_->position();
    {
        // The block frees the lock before the logging and the call into the player, so
        // laterRunText() waits only while the text is being written.
        std::lock_guard<std::mutex> lock(laterRunMutex_);
        laterRunText_ = "The replay ends at line " + std::to_string(position.line) + " of " + position.input
            + ", where a second run of the recorded handler begins (its \"[Subscription]\" lines come again "
              "after records of the first run): a replay gives the first run of its input alone, with that run's "
              "subscriptions and books. To replay the second run, replay its lines alone, from line "
            + std::to_string(position.line) + " on.";
    }
    logChain(msg(Levels::Warning) << "Replay: a second run of the recorded handler begins at line " << position.line
                                  << " of " << position.input << "; the replay ends there.");
    player_->endInput();
    return true;
}

std::string ReplayDriver::laterRunText() const
{
    std::lock_guard<std::mutex> lock(laterRunMutex_);
    return laterRunText_;
}

// The flag is set even when messages are still held in the pipe, so inputExhausted() can be true
// while the queue has not been ended.
void ReplayDriver::onInputExhausted()
{
    inputExhausted_.store(true, std::memory_order_seq_cst);
    // Recorded TCP messages still held for the next session (none is
    // subscribed now) are not used up yet.
    if (player_->getPipe(SecurityDbProcessor::LOG_PLAYER_SOURCE_NAME, SecurityDbProcessor::LOG_PLAYER_TAG)->empty())
        queue_->end();
}

std::string ReplayDriver::usedUpText(const std::vector<MarketSubscription>& subscriptions) const
{
    const std::uint64_t records = player_->recordsRead();
    const std::uint64_t skipped = player_->linesPassedOver();
    const std::size_t messages = queue_->pushed();
    const std::uint64_t logLines = player_->logLinesPassedOver();
    // What a session without its recorded messages lacks: the definitions
    // of every subscribed market type.
    std::vector<std::int16_t> marketTypes;
    // Several subscriptions may share a market type; each type is named once, in the order of its
    // first subscription.
    for (const MarketSubscription& subscription : subscriptions)
        if (std::find(marketTypes.begin(), marketTypes.end(), subscription.marketType) == marketTypes.end())
            marketTypes.push_back(subscription.marketType);
    std::string missing = marketTypes.size() == 1 ? "market type " : "market types ";
    // Types 5, 7 and 9 give "market types 5, 7 and 9": nothing goes before the first, a comma
    // before the middle one, "and" before the last.
    for (std::size_t i = 0; i < marketTypes.size(); ++i)
        missing += (i == 0 ? "" : i + 1 == marketTypes.size() ? " and " : ", ") + std::to_string(marketTypes[i]);
    const std::string noSession = "no recorded product-definition session (no line \"TCP message header "
                                  "received\"), so no product definitions for "
        + missing + ", which a replay needs before any feed";
    std::string reason;
    // The order of the tests matters, as each relies on the earlier ones having failed. With no
    // records, 12 lines passed over and 10 of them log lines, the second case says "10 of its 12
    // non-empty lines are log lines"; with no log lines among them, the third says that none of
    // the 12 belongs to such a log. The last two cases have records, and the message count tells a
    // missing session from an incomplete one.
    if (records == 0 && skipped == 0)
        reason = "no line could be read from it";
    else if (records == 0 && logLines != 0)
        reason = "it is a log of this library (" + std::to_string(logLines) + " of its " + std::to_string(skipped)
            + (skipped == 1 ? " non-empty line is a log line" : " non-empty lines are log lines")
            + ") but it holds " + noSession;
    else if (records == 0)
        reason = (skipped == 1 ? std::string("its one line is not") : "none of its " + std::to_string(skipped)
                         + " lines is")
            + " a line of a log of this library (no recorded packet, no recorded product-definition session)";
    else if (messages == 0)
        reason = "it holds " + noSession;
    else
        reason = "its recorded product-definition session ends before the product definitions are complete ("
            + std::to_string(messages) + " recorded TCP message lines, all used)";
    return "Cannot replay " + inputName_ + ": " + reason + ".";
}

}
}
}
}
