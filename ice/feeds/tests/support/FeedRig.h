// Test rig of a multicast feed: a feed fed by an idle datagram source
// (no socket), its owner recording every call as one line of text,
// listeners recording errors and warnings, a logger at a chosen level, and a
// builder of datagrams.
//
// Owner lines:
//   "first Live 500"                          onFeedFirstMessageReceived
//   "begin Live 500 n=3 snapshot=false"       block begin (sequence number, count, flag)
//   "AddModifyOrder 501"                      a message with its sequence number
//   "end Live"                                block end
//   "error Live Generic <text>"               onFeedError (line breaks as "|")
//   "warning Live PacketGap <text>"           onFeedWarning
//   "idle Live", "session 7 8"
// Listener lines: "listener warning <code> <source>: <text>", "listener error ...".
//
// Each owner event can run an action (set by a test) after its line is
// written, so a test can stop, reset or switch the feed from inside a
// callback.
#pragma once

#include "ice/feeds/Feed.h"
#include "ice/feeds/FeedOwner.h"
#include "ice/feeds/ListenerHolder.h"
#include "ice/feeds/MulticastMessageDispatcher.h"
#include "ice/feeds/PoolManager.h"

#include "ice/protocol/FieldCodec.h"

#include "ice/feeds/tests/support/IdleDatagramSource.h"
#include "ice/handler-core/GenericFeedHandler.h"
#include "ice/handler-core/tests/support/LoggerRig.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QUARN_FEED_RIG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_FEED_RIG_ASAN 1
#endif
#endif
#if defined(QUARN_FEED_RIG_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{
namespace Testing
{

inline std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n')
            c = '|';
    return text;
}

// Appends one line per call; each event may run an action after its line.
class RecordingOwner : public FeedOwner
{
public:
    explicit RecordingOwner(Logging::Logger* logger = nullptr, const Logging::LogFacility* facility = nullptr)
        : FeedOwner(3, logger, facility)
    {
    }

    std::vector<std::string> take()
    {
        std::vector<std::string> result;
        result.swap(lines);
        return result;
    }

    void invokeMulticastMessageBlockBegin(FeedType::Enum feedType, MessageInfo& info) override
    {
        add(std::string("begin ") + FeedType::toString(feedType) + " " + std::to_string(info.sequenceNumber)
            + " n=" + std::to_string(info.numberOfMessages)
            + " snapshot=" + (info.isMessageReceivedDuringSnapshot ? "true" : "false"));
        lastInfo = info;
        run(onBegin);
    }
    void invokeMulticastMessageBlockEnd(FeedType::Enum feedType) override
    {
        add(std::string("end ") + FeedType::toString(feedType));
        run(onEnd);
    }
    void onFeedFirstMessageReceived(FeedType::Enum feedType, std::int32_t sequenceNumber) override
    {
        add(std::string("first ") + FeedType::toString(feedType) + " " + std::to_string(sequenceNumber));
        run(onFirst);
    }
    void onFeedError(FeedType::Enum feedType, KnownErrors::Enum code, const std::string& text) override
    {
        add(std::string("error ") + FeedType::toString(feedType) + " " + KnownErrors::toString(code) + " "
            + oneLine(text));
        run(onError);
    }
    void onFeedWarning(FeedType::Enum feedType, KnownWarnings::Enum code, const std::string& text) override
    {
        add(std::string("warning ") + FeedType::toString(feedType) + " " + KnownWarnings::toString(code) + " "
            + oneLine(text));
        run(onWarning);
    }
    void onFeedIdle(FeedType::Enum feedType) override
    {
        add(std::string("idle ") + FeedType::toString(feedType));
        run(onIdle);
    }
    void onFeedSessionNumberChange(std::int16_t previousSession, std::int16_t newSession) override
    {
        add("session " + std::to_string(previousSession) + " " + std::to_string(newSession));
        run(onSession);
    }

#define QUARN_ICE_RECORD_MESSAGE(Class)                                                                                \
    void onMulticastMessage(const Class& message, MessageInfo& info) override                                          \
    {                                                                                                                  \
        add(std::string(#Class) + " " + std::to_string(info.sequenceNumber));                                          \
        lastInfo = info;                                                                                               \
        lastText = message.toString();                                                                                 \
        run(onMessage);                                                                                                \
    }
    QUARN_ICE_DISPATCHED_MESSAGES(QUARN_ICE_RECORD_MESSAGE)
#undef QUARN_ICE_RECORD_MESSAGE

    std::vector<std::string> lines;
    MessageInfo lastInfo;
    std::string lastText;
    bool recording = true;
    std::function<void()> onBegin, onEnd, onFirst, onError, onWarning, onIdle, onSession, onMessage;

private:
    void add(const std::string& line)
    {
        if (recording)
            lines.push_back(line);
    }
    static void run(const std::function<void()>& action)
    {
        if (action)
            action();
    }
};

class RecordingListeners : public ErrorListener, public WarningListener
{
public:
    void onError(const Error& error) override
    {
        lines.push_back(std::string("listener error ") + KnownErrors::toString(error.code) + " " + error.source + ": "
            + oneLine(error.description));
    }
    void onWarning(const Warning& warning) override
    {
        lines.push_back(std::string("listener warning ") + KnownWarnings::toString(warning.code) + " "
            + warning.source + ": " + oneLine(warning.description));
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> result;
        result.swap(lines);
        return result;
    }
    std::vector<std::string> lines;
};

// A feed handler that is never started: feeds made through it in replay are
// never joined.
class IdleFeedHandler : public HandlerCore::MarketData::GenericFeedHandler
{
public:
    IdleFeedHandler()
        : GenericFeedHandler(1500, "FeedHandler", nullptr, Config())
    {
    }
    ~IdleFeedHandler() override { stop(true); }

protected:
    void onPrepareFeeds() override { }
};

// One datagram: the packet header and the messages as given.
struct Packet
{
    std::int16_t session = 7;
    std::int32_t sequence = 500;
    // The header's count; by default (any value beyond 16 bits) the number
    // of messages.
    std::int32_t count = 1 << 16;
    std::int64_t sentTime = 1234;
    std::vector<std::vector<char>> messages;

    std::string bytes() const
    {
        std::string out(16, '\0');
        Wire::store<std::int16_t>(&out[0], session);
        Wire::store<std::int32_t>(&out[2], sequence);
        Wire::store<std::int16_t>(&out[6], static_cast<std::int16_t>(count == (1 << 16) ? static_cast<std::int32_t>(messages.size()) : count));
        Wire::store<std::int64_t>(&out[8], sentTime);
        for (const std::vector<char>& message : messages)
            out.append(message.data(), message.size());
        return out;
    }
};

// A message of `type` and `size` bytes (header included) with the market id
// 7 at offset 3 where it fits.
inline std::vector<char> message(char type, std::size_t size)
{
    std::vector<char> bytes(size, '\0');
    if (size > 0)
        bytes[0] = type;
    if (size >= 3)
        Wire::store<std::uint16_t>(&bytes[1], static_cast<std::uint16_t>(size - 3));
    if (size >= 7)
        Wire::store<std::int32_t>(&bytes[3], 7);
    return bytes;
}

// A 'Z' wrapper of `piece` at `offset` of a message of `total` bytes.
inline std::vector<char> fragment(std::int16_t total, std::int16_t offset, const std::string& piece)
{
    std::vector<char> bytes(9 + piece.size(), '\0');
    bytes[0] = 'Z';
    Wire::store<std::uint16_t>(&bytes[1], static_cast<std::uint16_t>(bytes.size() - 3));
    Wire::store<std::int16_t>(&bytes[3], total);
    Wire::store<std::int16_t>(&bytes[5], offset);
    Wire::store<std::int16_t>(&bytes[7], static_cast<std::int16_t>(piece.size()));
    std::copy(piece.begin(), piece.end(), bytes.begin() + 9);
    return bytes;
}

// The smallest zero-filled message (market id 7) that the class decodes.
template <typename Class> std::vector<char> smallestMessage()
{
    for (std::size_t size = 3; size < 4096; ++size)
    {
        const std::vector<char> bytes = message(Class::messageType_, size);
        try
        {
            Class probe;
            probe.deserialize(bytes.data(), bytes.size());
            return bytes;
        }
        catch (const std::exception&)
        {
        }
    }
    throw std::logic_error("no size decodes");
}

// Hands the datagram to the feed as received at `receivedMs` after
// 2024-03-05 06:00 UTC; returns whether the feed kept it. Under
// AddressSanitizer the buffer beyond the datagram is poisoned meanwhile.
// With `overwriteUntaken`, a datagram the feed did not take is overwritten
// before it goes back, as the receiver reuses its buffer: a block read
// after its call reads nonsense.
inline bool sendDatagram(Feed& feed, const std::string& bytes, std::int64_t receivedMs, bool overwriteUntaken = false)
{
    Time::DateTime time(2024, Time::Months::March, 5, 6, 0, 0);
    time += Time::TimeSpan(static_cast<long>(receivedMs / 1000), static_cast<int>(receivedMs % 1000) * 1000000);
    HandlerCore::MarketData::PacketInfo info;
    info.receptionTime = time;
    info.originalReceptionTime = time;
    HandlerCore::MarketData::PacketInfo::Message datagram(new Networking::RawMessage());
    datagram->buffer.assign(bytes.data(), bytes.size());
    info.message = &datagram;
#if defined(QUARN_FEED_RIG_ASAN)
    unsigned char* end = datagram->buffer.data() + bytes.size();
    const std::size_t slack = datagram->buffer.capacity() - bytes.size();
    __asan_poison_memory_region(end, slack);
    feed.processNewPacket(info, false);
    if (!datagram.empty())
        __asan_unpoison_memory_region(end, slack);
#else
    feed.processNewPacket(info, false);
#endif
    if (overwriteUntaken && !datagram.empty())
        std::memset(datagram->buffer.data(), 0xA5, datagram->buffer.length());
    return datagram.empty();
}

struct FeedRigOptions
{
    FeedType::Enum feedType = FeedType::Live;
    std::uint64_t gapMargin = 10;
    std::uint64_t gapTimeoutMs = 1000;
    std::int32_t queueSize = -1;
    Logging::LogLevel logLevel = Logging::LogLevels::Info;
};

struct FeedRig
{
    using Options = FeedRigOptions;

    explicit FeedRig(const Options& options = Options())
        : log(options.logLevel)
        , pools(std::make_shared<PoolManager>())
        , feed(owner, feedHandler, dispatcher, pools, address(), options.feedType, holder, &log.logger, &source, 0,
              options.gapMargin, options.gapTimeoutMs, options.queueSize)
    {
        holder.set(static_cast<ErrorListener*>(&listeners));
        holder.set(static_cast<WarningListener*>(&listeners));
        feed.start();
    }

    static FeedAddress address()
    {
        FeedAddress result;
        result.ip = "239.255.0.1";
        result.port = 5000;
        return result;
    }

    // See sendDatagram.
    bool send(const std::string& bytes, std::int64_t receivedMs = 0) { return sendDatagram(feed, bytes, receivedMs); }

    bool send(const Packet& packet, std::int64_t receivedMs = 0) { return send(packet.bytes(), receivedMs); }

    // Owner lines and listener lines since the last call, in that order.
    std::vector<std::string> take()
    {
        std::vector<std::string> result = owner.take();
        for (const std::string& line : listeners.take())
            result.push_back(line);
        return result;
    }

    Quarn::Testing::LoggerRig log;
    IdleDatagramSource source;
    IdleFeedHandler feedHandler;
    PoolManagerPtr pools;
    MulticastMessageDispatcher dispatcher;
    ListenerHolder holder;
    RecordingListeners listeners;
    RecordingOwner owner;
    Feed feed;
};

}
}
}
}
}
