// The owner of a pair of multicast feeds (the feed client), as the feeds and
// the message dispatcher see it (internal).
//
// A Feed reports the progress of its packets (block begin and end, the first
// accepted block, idle calls) and its problems (errors, warnings, a change of
// the exchange's session number) through the feed events; the dispatcher
// hands every decoded message to the onMulticastMessage overload of its
// class. The owner may call back into the reporting feed from any event
// (start, stop, resetState, setQueueMode); the feed is written for that.
//
// Thread safety: every call is made on the thread that drives the feeds.
#pragma once

#include "ice/feeds/FeedType.h"
#include "ice/feeds/Identifiers.h"
#include "ice/feeds/MulticastMessageList.h"

#include "ice/protocol/Error.h"
#include "ice/protocol/MessageInfo.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"

#include <cstdint>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class FeedOwner
{
public:
    virtual ~FeedOwner();

    // The identifier every MessageInfo of the owner's feeds carries.
    FeedId feedId() const noexcept { return feedId_; }

    // Set when the owner was built: the dispatcher writes a "Dispatch " DEBUG
    // line per message under messageFacility() to messageLogger().
    bool messageDebugLogging() const noexcept { return messageDebugLogging_; }
    Logging::Logger* messageLogger() const noexcept { return messageLogger_; }
    const Logging::LogFacility* messageFacility() const noexcept { return messageFacility_; }

    // A block with messages begins; `info` is the feed's one MessageInfo,
    // valid until the block ends.
    virtual void invokeMulticastMessageBlockBegin(FeedType::Enum feedType, MessageInfo& info) = 0;
    // The block ends; not called when processing the block failed.
    virtual void invokeMulticastMessageBlockEnd(FeedType::Enum feedType) = 0;
    // The first block the feed accepts after a reset, with its sequence
    // number; also while the feed holds its blocks.
    virtual void onFeedFirstMessageReceived(FeedType::Enum feedType, std::int32_t sequenceNumber) = 0;
    // After the client's ErrorListener was told.
    virtual void onFeedError(FeedType::Enum feedType, KnownErrors::Enum code, const std::string& text) = 0;
    // After the client's WarningListener was told.
    virtual void onFeedWarning(FeedType::Enum feedType, KnownWarnings::Enum code, const std::string& text) = 0;
    // Periodic idle processing during silence.
    virtual void onFeedIdle(FeedType::Enum feedType) = 0;
    // A block carried another session number than the registered one.
    virtual void onFeedSessionNumberChange(std::int16_t previousSession, std::int16_t newSession) = 0;

    // One per multicast message class; `message` is the dispatcher's object
    // for the class, valid until the next message of the class is decoded.
#define QUARN_ICE_DECLARE_ON_MULTICAST_MESSAGE(Class)                                                                  \
    virtual void onMulticastMessage(const Class& message, MessageInfo& info) = 0;
    QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_DECLARE_ON_MULTICAST_MESSAGE)
#undef QUARN_ICE_DECLARE_ON_MULTICAST_MESSAGE

protected:
    // `logger` and `facility` may be null; the debug lines are on when a
    // logger is given whose level is above TRACE.
    FeedOwner(FeedId feedId, Logging::Logger* logger, const Logging::LogFacility* facility) noexcept
        : feedId_(feedId)
        , messageLogger_(logger)
        , messageFacility_(facility)
        , messageDebugLogging_(logger != nullptr && logger->level() > Logging::LogLevels::Trace)
    {
    }

    FeedOwner(const FeedOwner&) = delete;
    FeedOwner& operator=(const FeedOwner&) = delete;

private:
    const FeedId feedId_;
    Logging::Logger* const messageLogger_;
    const Logging::LogFacility* const messageFacility_;
    const bool messageDebugLogging_;
};

}
}
}
}
