/*
 * Holds the expressions a replay matches log lines against, and takes the data of an oversize
 * record apart into its two numbers. Each expression has to match what the header's stream
 * operators and the logger's layout produce, and readOversize in turn relies on where the oversize
 * rule's data group begins and ends.
 */
#include "ice/feeds/FeedLogRecords.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

const char FeedLogRecords::subscriptionSource_[] = "Subscription";
const char FeedLogRecords::gapLead_[] = "Packet cache GAP. ";

// The log parser reads this rule by hand, recognising it by its text: a
// change here is a change there.
const FeedLogRecords::Rule FeedLogRecords::packetRule_ = {"(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Received (.*)\\.",
    Tags::Packet, 0, 1, 2, HandlerCore::Common::LogDataType::Base64};
// The source group captures a fixed word, so the group indexes 0, 1, 2 mean time, source and data
// here as in the feed rules.
const FeedLogRecords::Rule FeedLogRecords::subscriptionRule_
    = {"(\\S+) \\[(Subscription)\\] (MarketSubscription \\[.*\\])", Tags::Subscription, 0, 1, 2,
        HandlerCore::Common::LogDataType::Text};
const FeedLogRecords::Rule FeedLogRecords::gapRule_ = {"(\\S+) <WARNING> \\[Feed '(\\S+)'\\] (Packet cache GAP\\. .*)",
    Tags::PacketGap, 0, 1, 2, HandlerCore::Common::LogDataType::Text};

// The data group ends at the limit's last digit, leaving the closing " bytes." outside, because
// readOversize accepts nothing after the second number.
const FeedLogRecords::Rule FeedLogRecords::oversizeRule_
    = {"(\\S+) <DEBUG> \\[Feed '(\\S+)'\\] Dropped a datagram of (\\d+ bytes, longer than the receive buffer of \\d+) "
       "bytes\\.",
        Tags::OversizeDatagram, 0, 1, 2, HandlerCore::Common::LogDataType::Text};

namespace
{

// The decimal number at `at`, moving `at` past it; false for none or one
// beyond the range of size_t.
bool readNumber(const std::string& text, std::size_t& at, std::size_t& value) noexcept
{
    const std::size_t begin = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
    {
        const std::size_t digit = static_cast<std::size_t>(text[at] - '0');
        // Tested before multiplying, since a wrapped size_t would look valid: with a largest value
        // of 255, 25 followed by 5 passes (250 / 10 = 25), while 25 followed by 6 fails (249 / 10
        // = 24).
        if (value > (static_cast<std::size_t>(-1) - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++at;
    }
    return at != begin;
}

}

bool FeedLogRecords::readOversize(const std::string& data, std::size_t& length, std::size_t& limit) noexcept
{
    static const std::string s_middle = " bytes, longer than the receive buffer of ";
    std::size_t at = 0;
    // readNumber leaves `at` no further than data.size(), so compare cannot throw out_of_range
    // here. On a false return `length` and `limit` may already be overwritten.
    if (!readNumber(data, at, length) || data.compare(at, s_middle.size(), s_middle) != 0)
        return false;
    at += s_middle.size();
    return readNumber(data, at, limit) && at == data.size();
}

std::string FeedLogRecords::feedFacility(const std::string& addressText)
{
    return "Feed '" + addressText + "'";
}

}
}
}
}
