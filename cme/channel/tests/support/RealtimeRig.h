// A channel that processes packets handed to its incremental receiver
// directly (no feeds), with a manual watch, a capturing logger and a
// recorder that writes every handler, feed and market data callback into one
// list of lines:
//
//   onFeedPacket 5          the receive event of a copy of packet 5
//   onPacket 5 / onEndOfPacket 5
//   onMessage 12 / onEndOfMessage 12      by template id
//   onWarning 6 310 Gap [3,5] detected in incremental data.
#pragma once

#include "cme/channel/ChannelModel.h"
#include "cme/channel/Handler.h"
#include "cme/channel/tests/support/ChannelRecorders.h"
#include "cme/network/MultithreadedFeedEngine.h"
#include "cme/network/tests/support/FeedDoubles.h"
#include "cme/protocol/tests/support/SbeEncoder.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

class RealtimeRecorder : public HandlerListener, public FeedListener, public MarketDataListener
{
public:
    std::vector<std::string> lines;
    // Runs inside onMessage of the given template id, after its line.
    std::function<void(Handler&, unsigned)> messageHook;

    void onStarted(Handler&) override {}
    void onStopped(Handler&) override { lines.push_back("onStopped"); }
    void onRealtimeProcessing(Handler&) override { lines.push_back("onRealtimeProcessing"); }
    void onEndOfRealtimeProcessing(Handler&) override { lines.push_back("onEndOfRealtimeProcessing"); }
    void onWarning(Handler&, const IssueArgs& args) override { issue("onWarning", args); }
    void onError(Handler&, const IssueArgs& args) override { issue("onError", args); }
    void onFeedPacket(Handler&, const NetPacket& packet) override
    {
        lines.push_back("onFeedPacket " + std::to_string(packet.seqNumber()));
    }
    void onPacket(Handler&, const NetPacket& packet) override
    {
        lines.push_back("onPacket " + std::to_string(packet.seqNumber()));
    }
    void onEndOfPacket(Handler&, const NetPacket& packet) override
    {
        lines.push_back("onEndOfPacket " + std::to_string(packet.seqNumber()));
    }
#define QUARN_CME_RECORD_PAIR(Message)                                                                                \
    void onMessage(Handler& handler, const MessageArgs<Message>&) override                                            \
    {                                                                                                                  \
        lines.push_back("onMessage " + std::to_string(Message::templateId_));                                         \
        if (messageHook)                                                                                               \
            messageHook(handler, Message::templateId_);                                                                \
    }                                                                                                                  \
    void onEndOfMessage(Handler&, const MessageArgs<Message>&) override                                               \
    {                                                                                                                  \
        lines.push_back("onEndOfMessage " + std::to_string(Message::templateId_));                                    \
    }
    QUARN_CME_MARKET_DATA_MESSAGES(QUARN_CME_RECORD_PAIR)
#undef QUARN_CME_RECORD_PAIR

    std::vector<std::string> take()
    {
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }

private:
    void issue(const char* operation, const IssueArgs& args)
    {
        lines.push_back(std::string(operation) + " " + std::to_string(args.id()) + " " + args.source() + " "
                        + args.text());
    }
};

// A packet of `seqNumber` holding one heartbeat (template 12).
inline std::vector<char> heartbeatPacket(std::uint32_t seqNumber)
{
    SbeEncoder encoder(seqNumber, 1700000000000000000ull);
    encoder.message(12, 0);
    return encoder.packet();
}

struct RealtimeRig
{
    // Without `marketData` the recorder is no market data listener (no
    // onPacket, onMessage and their ends).
    explicit RealtimeRig(const std::function<void(HandlerSettings&)>& tweak = nullptr, bool marketData = true)
        : settings(makeSettings(tweak))
        , handler(settings)
        , engine(makeEngineSettings(watch))
        , channel(handler, settings)
    {
        feedA.id = "310IA";
        feedA.role = NetFeedRole::A;
        feedB.id = "310IB";
        feedB.role = NetFeedRole::B;
        channel.listener(recorder);
        channel.feedListener(recorder);
        if (marketData)
            channel.marketDataListener(recorder);
        channel.logger(logger);
        channel.feedEngine(MultithreadedFeedEngine::get(engine));
    }

    ~RealtimeRig() { channel.stop(); }

    bool start(JoinRecoveryOptions::Enum join = JoinRecoveryOptions::Disabled,
               GapAndErrorHandlingOptions::Enum gap = GapAndErrorHandlingOptions::ContinueProcessing,
               MarketRecoveryOptions::Enum market = MarketRecoveryOptions::BothMboAndMbp)
    {
        const bool started = channel.startDetached(session(join, gap, market));
        logger.take();
        return started;
    }

    // Hands the bytes as a packet of `feed` received at the watch's time
    // to the incremental receiver, under the channel lock as a worker does.
    void send(const std::vector<char>& bytes, const NetFeed* feed = nullptr)
    {
        SharedPacket* packet = channel.resources().packetFactory.construct();
        std::memcpy(packet->payload(), bytes.data(), bytes.size());
        packet->setData(packet->payload(), bytes.size());
        packet->setSource(feed != nullptr ? feed : &feedA);
        packet->setReceiveTime(watch.now());
        SharedReceiver& receiver = channel.receivers.incremental;
        if (receiver.tryAcquire())
        {
            receiver.onPacket(*packet);
            receiver.release();
        }
        packet->release();
    }
    void sendHeartbeat(std::uint32_t seqNumber, const NetFeed* feed = nullptr) { send(heartbeatPacket(seqNumber), feed); }
    // Hands the bytes as a packet of `feed` to `receiver`, under the channel
    // lock as a worker does.
    void hand(const std::vector<char>& bytes, const NetFeed& feed, SharedReceiver& receiver)
    {
        if (bytes.size() > channel.resources().packetFactory.maxSize())
            throw std::length_error("packet larger than the factory's packets");
        SharedPacket* packet = channel.resources().packetFactory.construct();
        std::memcpy(packet->payload(), bytes.data(), bytes.size());
        packet->setData(packet->payload(), bytes.size());
        packet->setSource(&feed);
        packet->setReceiveTime(watch.now());
        if (receiver.tryAcquire())
        {
            receiver.onPacket(*packet);
            receiver.release();
        }
        packet->release();
    }


    static HandlerSettings makeSettings(const std::function<void(HandlerSettings&)>& tweak)
    {
        HandlerSettings settings;
        settings.channel = 310;
        if (tweak)
            tweak(settings);
        return settings;
    }
    static FeedEngineSettings makeEngineSettings(ManualWatch& watch)
    {
        FeedEngineSettings settings;
        settings.threadCount = 0;
        settings.watch = &watch;
        return settings;
    }

    ManualWatch watch;
    HandlerSettings settings;
    Handler handler;
    FeedEngine engine;
    ChannelModel channel;
    CapturingLogger logger;
    RealtimeRecorder recorder;
    NetFeed feedA;
    NetFeed feedB;
};

}
