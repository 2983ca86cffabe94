/*
 * Copies the pieces of a split message into one buffer, using a running byte count both as the
 * next offset it will accept and as the test for completion. The caller feeds each wrapper to
 * process and reads the payload only after it returns true.
 */
#include "ice/feeds/FragmentWrapperProcessor.h"

#include <cstring>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

FragmentWrapperProcessor::FragmentWrapperProcessor(const Logging::LogFacility* facility, Logging::Logger* logger)
    : facility_(facility)
    , logger_(logger)
    , inProgress_(false)
    , received_(0)
{
}

bool FragmentWrapperProcessor::process(const char* data, std::size_t size)
{
    lastFragment_.deserialize(data, size);
    if (logger_ != nullptr)
    {
        const Logging::LogMsg head = facility_ != nullptr ? facility_->msg(Logging::LogLevels::Debug)
                                                          : Logging::LogMsg(Logging::LogLevels::Debug, nullptr);
        logger_->log(head << "Process " << lastFragment_ << '.');
    }

    const std::int32_t total = lastFragment_.totalLength;
    const std::int32_t offset = lastFragment_.fragmentOffset;
    const std::int32_t length = lastFragment_.fragmentLength;
    if (total < 0 || offset < 0 || length < 0 || offset + length > total)
        return false;

    if (offset == 0)
    {
        // Bytes of an earlier message may remain here; they stay hidden because completion needs
        // received_ to reach the total.
        rebuildBuffer_.resize(static_cast<std::size_t>(total));
        inProgress_ = true;
        received_ = 0;
    }
    else if (!inProgress_ || static_cast<std::size_t>(total) != rebuildBuffer_.size()
        || static_cast<std::size_t>(offset) != received_)
    {
        // The first piece was missed, a piece between was lost, or this one
        // belongs to another message: nothing of it can be trusted.
        reset();
        return false;
    }

    // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
    if (length > 0)
        std::memcpy(rebuildBuffer_.data() + offset, lastFragment_.fragmentBytes.data(), static_cast<std::size_t>(length));
    // With a total of 100, pieces 0+60 and 60+40 give 60, then 100, which completes the message.
    received_ = static_cast<std::size_t>(offset + length);
    if (received_ != static_cast<std::size_t>(total))
        return false;
    // A repeated last piece is now refused, while the buffer stays readable.
    inProgress_ = false;
    return true;
}

}
}
}
}
