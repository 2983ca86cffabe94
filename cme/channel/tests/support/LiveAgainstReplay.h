// What the loopback runs that hold a live channel's calls against those of
// a replay of its log share: the session they start, the bytes of a packet
// to send, the lines with the feed of each packet left out, and the replay.
#pragma once

#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"
#include "cme/channel/ReplaySettings.h"
#include "cme/channel/tests/support/ReplaySession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

inline std::string text(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// "onPacket 8 310IB" -> "onPacket 8": which feed's copy came first is up to
// the scheduler.
inline std::vector<std::string> withoutSources(std::vector<std::string> lines)
{
    for (std::string& line : lines)
    {
        if (line.rfind("onPacket ", 0) == 0)
            line = line.substr(0, line.find(' ', 9));
    }
    return lines;
}

// Live from the first packet on: no recovery when joining, and the channel
// goes on past a gap.
inline SessionSettings liveSession()
{
    SessionSettings session;
    session.joinRecovery = JoinRecoveryOptions::Disabled;
    session.gapAndErrorHandling = GapAndErrorHandlingOptions::ContinueProcessing;
    return session;
}

// The lines a fresh handler gives for a replay of channel 310's log files in
// `directory`.
inline std::vector<std::string> replayed(const std::string& directory)
{
    ReplaySettings replay;
    gatherLogFiles(replay.logFiles, 310, directory);
    HandlerSettings settings;
    settings.channel = 310;
    Handler handler(settings);
    LineRecorder recorder;
    handler.registerListener(recorder);
    handler.registerMarketDataListener(recorder);
    handler.registerSecurityListener(recorder);
    NullLogger quiet;
    handler.bindLogger(quiet);
    EXPECT_TRUE(handler.replay(replay));
    return recorder.take();
}

}
