// LogPlayer: the client's face of the log player and the callers' side of
// its lifecycle (start, stop, join, subscriptions), on any thread. The parts
// and the replay thread are described in LogPlayerImpl.h.
#include "ice/handler-core/LogPlayer.h"

#include "ice/handler-core/LogPlayerImpl.h"

#include <utility>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

namespace
{

// Fills in a SystemLogPlayerClock for a null pointer, so pacing is always given a clock;
// requestStop() calls wake() on it without a null test.
std::shared_ptr<LogPlayerClock> clockOrSystem(std::shared_ptr<LogPlayerClock> clock)
{
    return clock ? std::move(clock) : std::make_shared<SystemLogPlayerClock>();
}

}

// Construction only wires the parts together; the thread is created by startReplay(), so rules and
// subscribers can be set up before the first record is read.
LogPlayerImpl::LogPlayerImpl(ILogStream& stream, float speedMultiplier, unsigned auxDelayMs,
    std::shared_ptr<LogPlayerClock> clock)
    : Thread("Quarn::HandlerCore::Common::LogPlayer", "LogPlayer")
    , source(stream)
    , held(LogPlayer::defaultMaxHeldRecords_)
    , pacing(speedMultiplier, auxDelayMs, clockOrSystem(std::move(clock)))
{
}

LogPlayerImpl::LogPlayerImpl(const std::vector<std::string>& files, float speedMultiplier, unsigned auxDelayMs,
    std::shared_ptr<LogPlayerClock> clock)
    : Thread("Quarn::HandlerCore::Common::LogPlayer", "LogPlayer")
    , source(files)
    , held(LogPlayer::defaultMaxHeldRecords_)
    , pacing(speedMultiplier, auxDelayMs, clockOrSystem(std::move(clock)))
{
}

void LogPlayerImpl::startReplay()
{
    bool expected = false;
    // The exchange from false to true lets one of several concurrent callers go on; the others
    // find the flag already true and return.
    if (!control.running_.compare_exchange_strong(expected, true, std::memory_order_seq_cst))
        return;
    // The claim just made on running_ has to be given back here, or each later start() would fail
    // the exchange above and do nothing.
    if (onReplayThread())
    {
        // The thread is still ending this run; it cannot start itself.
        control.running_.store(false, std::memory_order_seq_cst);
        return;
    }
    // A run that ended on its own may still be in its end signal.
    Thread::join();
    // Cleared after the join, so that the previous run can still see its stop request, and before
    // the thread starts, so that the new run does not begin with an old one.
    control.stopRequested_.store(false, std::memory_order_seq_cst);
    try
    {
        Thread::start(Thread::Callback());
    }
    catch (...)
    {
        // No thread exists to end this run, so the flag is reset for a later start() to try again,
        // and the caller gets the exception.
        control.running_.store(false, std::memory_order_seq_cst);
        throw;
    }
}

void LogPlayerImpl::stopReplay()
{
    bool expected = true;
    // If running_ is already false no request is made, but the join below still waits for a thread
    // that is finishing its run.
    if (control.running_.compare_exchange_strong(expected, false, std::memory_order_seq_cst))
        requestStop();
    joinReplay();
}

void LogPlayerImpl::joinReplay()
{
    // A thread that joined itself would wait for its own end. Skipping the join is what makes
    // stop() a mere request when a subscriber or slot calls it.
    if (!onReplayThread())
        Thread::join();
}

void LogPlayerImpl::requestStop()
{
    // The flag is set before both wake-ups, so a woken wait finds it set. The clock's wake() ends
    // a pacing wait, notifyState() a wait on the control state. running_ is left as it is.
    control.stopRequested_.store(true, std::memory_order_seq_cst);
    pacing.clock().wake();
    control.notifyState();
}

void LogPlayerImpl::subscribe(const std::string& pairSource, int tag, const LogDataHandler& handler)
{
    LogPlayerPair& pair = source.pair(pairSource, tag);
    // Without the player's lock: the call being waited for may itself
    // subscribe or add parsers. Pairs live as long as the player.
    pair.subscribe(handler, !onReplayThread());
    // Announced only once the handler is in place, so a replay thread reacting to the flag finds
    // the new subscriber. An empty handler is announced and counted too.
    control.newSubscription_.store(true, std::memory_order_seq_cst);
    control.subscriptions_.fetch_add(1, std::memory_order_seq_cst);
    control.notifyState();
}

LogPlayer::LogPlayer(ILogStream& stream, float speedMultiplier, unsigned auxDelayMs,
    std::shared_ptr<LogPlayerClock> clock)
    : impl_(new LogPlayerImpl(stream, speedMultiplier, auxDelayMs, std::move(clock)))
{
}

LogPlayer::LogPlayer(const std::vector<std::string>& files, float speedMultiplier, unsigned auxDelayMs,
    std::shared_ptr<LogPlayerClock> clock)
    : impl_(new LogPlayerImpl(files, speedMultiplier, auxDelayMs, std::move(clock)))
{
}

LogPlayer::~LogPlayer()
{
    // The request is made whatever running_ says, since a stop() on the replay thread clears that
    // flag without joining. The join must finish before impl_ is released, because the thread
    // works on it. An exception leaving a destructor would terminate the program.
    try
    {
        impl_->requestStop();
        impl_->joinReplay();
    }
    catch (...)
    {
    }
}

void LogPlayer::start()
{
    impl_->startReplay();
}

void LogPlayer::stop()
{
    impl_->stopReplay();
}

void LogPlayer::join()
{
    impl_->joinReplay();
}

void LogPlayer::stopRequest()
{
    impl_->requestStop();
}

void LogPlayer::enableOnLogReplayFinished(bool enable)
{
    // Stored before the notification, so that a run waiting at the end of its input sees the new
    // value when it wakes.
    impl_->control.finishedEnabled_.store(enable, std::memory_order_seq_cst);
    impl_->control.notifyState();
}

void LogPlayer::holdDeliveries(bool hold)
{
    impl_->control.deliveriesHeld_.store(hold, std::memory_order_seq_cst);
    impl_->control.notifyState();
}

boost::signals2::connection LogPlayer::setDefaultHandler(const LogReader::DefaultHandler& handler)
{
    return impl_->source.withReader([&](LogReader& reader) { return reader.setDefaultHandler(handler); });
}

std::uint64_t LogPlayer::addParser(const std::string& regex, int tag, std::uint64_t timeIndex,
    std::uint64_t sourceIndex, std::uint64_t dataIndex, LogDataType::Enum type)
{
    // For a pattern of the form (A) (B) (C), the indexes 0, 1 and 2 name A, B and C.
    return impl_->source.withReader([&](LogReader& reader) {
        return reader.addParser(regex, tag, timeIndex, sourceIndex, dataIndex, type);
    });
}

void LogPlayer::removeParser(std::uint64_t id)
{
    impl_->source.withReader([&](LogReader& reader) { reader.removeParser(id); });
}

void LogPlayer::removeParser(const std::string& regex)
{
    impl_->source.withReader([&](LogReader& reader) { reader.removeParser(regex); });
}

void LogPlayer::removeAllParsers(int tag)
{
    impl_->source.withReader([&](LogReader& reader) { reader.removeAllParsers(tag); });
}

void LogPlayer::removeAllParsers()
{
    impl_->source.withReader([](LogReader& reader) { reader.removeAllParsers(); });
}

void LogPlayer::setPaced(int tag, bool paced)
{
    // For example, with multiplier 0.5 and no extra delay, paced records at 0 ms and 1000 ms are
    // 500 ms apart, even if a record of an unpaced tag at 400 ms lies between them.
    impl_->source.setPaced(tag, paced);
}

std::shared_ptr<LogPlayerPipe> LogPlayer::getPipe(const std::string& source, int tag)
{
    return impl_->source.pair(source, tag).pipe;
}

void LogPlayer::subscribeOnReplayData(const std::string& source, int tag, const DataHandler& handler)
{
    impl_->subscribe(source, tag, handler);
}

boost::signals2::connection LogPlayer::subscribeOnReplayError(const ErrorSlot& slot)
{
    // Slots add up, unlike a pair's single subscriber. Dropping the returned connection does not
    // disconnect the slot; that takes disconnect() or a scoped_connection.
    return impl_->onReplayError.connect(slot);
}

boost::signals2::connection LogPlayer::subscribeOnReplayFinished(const FinishedSlot& slot)
{
    return impl_->onReplayFinished.connect(slot);
}

boost::signals2::connection LogPlayer::subscribeOnInputExhausted(const FinishedSlot& slot)
{
    return impl_->onInputExhausted.connect(slot);
}

LogReader::Position LogPlayer::position() const
{
    return impl_->source.position();
}

void LogPlayer::endInput()
{
    impl_->source.endInput();
}

std::uint64_t LogPlayer::recordsRead() const noexcept
{
    // Relaxed order suffices for a plain count, but reading n does not tell another thread that
    // the effects of the nth record are visible to it.
    return impl_->recordCount.load(std::memory_order_relaxed);
}

std::uint64_t LogPlayer::linesPassedOver() const noexcept
{
    return impl_->source.linesPassedOver();
}

std::uint64_t LogPlayer::logLinesPassedOver() const noexcept
{
    return impl_->source.logLinesPassedOver();
}

void LogPlayer::setMaxHeldRecords(std::size_t limit)
{
    impl_->held.setLimit(limit);
}

}
}
}
