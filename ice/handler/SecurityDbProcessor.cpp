/*
 * Runs one product-definition pass on a thread of its own and ties that thread's life to the
 * object's. The constructor builds queue, transport and session, starts the thread and only then
 * subscribes to the log player, so replayed bytes reach the session through the queue. The
 * destructor unwinds this: it unsubscribes, signals the stop, unblocks the session's waits, joins
 * and closes the transport. The stop and running flags are the atomics that the two threads share.
 */
#include "ice/handler/SecurityDbProcessor.h"

#include "ice/handler/ProductDefinitionSession.h"
#include "ice/handler/SessionTransport.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

const char* const SecurityDbProcessor::TCP_MESSAGE_CAPTURE_REGEX
    = "(\\S+)\\s+\\[(.*)\\]\\s+TCP message (header|body) received \\((.*)\\)\\.";
const char* const SecurityDbProcessor::LOG_PLAYER_SOURCE_NAME = "Handler";

namespace details
{

ThreadWrapper::ThreadWrapper(const std::string& name, const std::string& systemName, std::function<void()> body)
    : System::Thread(name, systemName)
    , body_(std::move(body))
{
}

ThreadWrapper::~ThreadWrapper() = default;

void ThreadWrapper::run()
{
    body_();
}

}

SecurityDbProcessor::SecurityDbProcessor(const Settings& settings, ListenerHolder& listenerHolder,
    Logging::Logger* logger, const Logging::LogFacility& facility, SecurityDbProcessorListener& listener)
    : settings_(settings)
    , logPlayer_(settings.logPlayer)
    , replayQueue_(settings.logPlayer == nullptr ? nullptr
              : settings.replayQueue != nullptr  ? settings.replayQueue
                                                 : std::make_shared<ReplayQueue>())
    , transport_(new TcpSessionTransport())
    , stop_(false)
    , running_(false)
{
    // A shared queue may have been woken by the stop of an earlier session.
    if (replayQueue_ != nullptr)
        replayQueue_->resume();
    // Must exist before the thread starts, because worker() uses session_ without a null check.
    session_.reset(new ProductDefinitionSession(
        settings_, listenerHolder, logger, facility, listener, *transport_, replayQueue_.get(), stop_));
    // Set before the start: a pass that ended quickly could otherwise clear the flag first, and
    // this store would then mark a finished pass as running.
    running_.store(true, std::memory_order_seq_cst);
    thread_.reset(new details::ThreadWrapper("SecurityDbProcessor", "SecurityDb", [this] { worker(); }));
    try
    {
        thread_->start(System::Thread::Callback());
    }
    catch (...)
    {
        running_.store(false, std::memory_order_seq_cst);
        throw;
    }
    // Subscribing comes after the start because a throwing constructor runs no destructor, so a
    // failed start would leave the subscription in place.
    if (logPlayer_ != nullptr)
    {
        // The queue, not this object, is what the player keeps: a delivery
        // already under way when the object goes finds it still alive.
        std::shared_ptr<ReplayQueue> queue = replayQueue_;
        logPlayer_->subscribeOnReplayData(LOG_PLAYER_SOURCE_NAME, LOG_PLAYER_TAG,
            [queue](const std::string&, int, const std::string& data, const timeval&) { queue->push(data); });
    }
}

SecurityDbProcessor::~SecurityDbProcessor()
{
    if (logPlayer_ != nullptr)
    {
        // A destructor is noexcept by default, so an exception escaping here would end the process
        // before the thread is joined.
        try
        {
            logPlayer_->subscribeOnReplayData(
                LOG_PLAYER_SOURCE_NAME, LOG_PLAYER_TAG, HandlerCore::Common::LogPlayer::DataHandler());
        }
        catch (...)
        {
        }
    }
    // The exchange tells whether the pass is still running; after a finished one, a shared queue
    // is not woken needlessly.
    if (running_.exchange(false, std::memory_order_seq_cst))
    {
        // Stored before the wake and the interrupt, so that a session they unblock already finds
        // the stop set.
        stop_.store(true, std::memory_order_seq_cst);
        if (replayQueue_ != nullptr)
            replayQueue_->wake();
        transport_->interrupt();
    }
    // Joined even when the pass has ended by itself, since the thread object still exists.
    thread_->join();
    thread_.reset();
    transport_->close();
}

void SecurityDbProcessor::setupLogPlayer(HandlerCore::Common::LogPlayer& player)
{
    // Counted from zero, captures 0, 1 and 3 are the leading word, the bracketed text and the
    // Base64 payload; capture 2, "header" or "body", is left out.
    player.addParser(TCP_MESSAGE_CAPTURE_REGEX, LOG_PLAYER_TAG, 0, 1, 3, HandlerCore::Common::LogDataType::Base64);
}

void SecurityDbProcessor::onLogEntry(const std::string& data)
{
    // Without a log player there is no queue, and the data is dropped.
    if (replayQueue_ != nullptr)
        replayQueue_->push(data);
}

void SecurityDbProcessor::worker()
{
    session_->run();
    running_.store(false, std::memory_order_seq_cst);
}

}
}
}
}
