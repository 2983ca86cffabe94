// Arbitrary datagrams through a feed into a recording owner: every failure
// must come out as a reported error or warning, and no byte outside a
// datagram may be read (the rig poisons the rest of each buffer under
// AddressSanitizer). Anything escaping processNewPacket, or a sanitizer
// report, is a finding.
//
// Input: one flag byte, then datagrams, each a 16-bit big-endian length and
// that many bytes (cut at the end of the input). Flag bits: 1 snapshot feed,
// 2 queue mode at the start, 4 the owner resets the feed on every warning
// and error (as the feed client does), 8 queue mode is left after the last
// datagram, 16 a small gap margin and timeout, 32 a queue of 2 blocks.
//
// One rig per configuration is reused from one input to the next; each input
// starts on a freshly reset feed, with nothing kept of the one before: the
// owner records nothing, and the listeners' lines and the log's records
// (errors, warnings, session changes) are dropped after each input, so a
// campaign runs in constant memory however long it lasts.
#include "ice/feeds/tests/support/FeedRig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

using namespace Quarn::ICE::iMpact::MarketData;
using namespace Quarn::ICE::iMpact::MarketData::Testing;

namespace
{

FeedRig& rigFor(std::uint8_t flags)
{
    static std::map<int, std::unique_ptr<FeedRig>> s_rigs;
    const int key = flags & (1 | 16 | 32);
    std::unique_ptr<FeedRig>& rig = s_rigs[key];
    if (!rig)
    {
        FeedRig::Options options;
        options.feedType = (flags & 1) != 0 ? FeedType::Snapshot : FeedType::Live;
        options.gapMargin = (flags & 16) != 0 ? 2 : 100;
        options.gapTimeoutMs = (flags & 16) != 0 ? 1 : 1000;
        options.queueSize = (flags & 32) != 0 ? 2 : 64;
        rig.reset(new FeedRig(options));
        rig->owner.recording = false;
    }
    return *rig;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    FeedRig& rig = rigFor(flags);
    rig.feed.stop();
    rig.feed.start();
    rig.listeners.take();
    rig.owner.onWarning = nullptr;
    rig.owner.onError = nullptr;
    if ((flags & 4) != 0)
    {
        rig.owner.onWarning = [&rig] { rig.feed.resetState(); };
        rig.owner.onError = [&rig] { rig.feed.resetState(); };
    }
    rig.feed.setQueueMode((flags & 2) != 0);

    std::size_t position = 1;
    std::int64_t receivedMs = 0;
    while (position + 2 <= size)
    {
        std::size_t length = (static_cast<std::size_t>(data[position]) << 8) | data[position + 1];
        position += 2;
        if (length > size - position)
            length = size - position;
        rig.send(std::string(reinterpret_cast<const char*>(data + position), length), receivedMs);
        position += length;
        receivedMs += 1;
    }
    if ((flags & 8) != 0)
    {
        try
        {
            rig.feed.setQueueMode(false);
        }
        catch (const std::exception&)
        {
            // A malformed queued block fails the switch; the feed client turns
            // that into a feed error.
        }
    }
    rig.listeners.take();
    rig.log.output.clear();
    return 0;
}
