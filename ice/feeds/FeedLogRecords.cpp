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
const FeedLogRecords::Rule FeedLogRecords::subscriptionRule_
    = {"(\\S+) \\[(Subscription)\\] (MarketSubscription \\[.*\\])", Tags::Subscription, 0, 1, 2,
        HandlerCore::Common::LogDataType::Text};
const FeedLogRecords::Rule FeedLogRecords::gapRule_ = {"(\\S+) <WARNING> \\[Feed '(\\S+)'\\] (Packet cache GAP\\. .*)",
    Tags::PacketGap, 0, 1, 2, HandlerCore::Common::LogDataType::Text};

std::string FeedLogRecords::feedFacility(const std::string& addressText)
{
    return "Feed '" + addressText + "'";
}

}
}
}
}
