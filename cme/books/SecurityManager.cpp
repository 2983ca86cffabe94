/*
 * Builds the diagnostic texts of security processing and throws the errors for trade and order
 * data that do not fit together. The detail functions append to the caller's string and end with a
 * full stop and a space, so further text can follow; the throw functions do not return.
 */
#include "cme/books/SecurityManager.h"

#include "cme/protocol/IntegerText.h"

#include "cme/network/NetFeed.h"

#include <algorithm>
#include <stdexcept>

namespace Quarn::CME::Telq
{

// For security 12 with RptSeq 7 held and 9 received, the text reads securityId=12, lastRptSeq=7,
// incomingRptSeq=9 inside the brackets.
void sequencingFailureDetails(std::string& text, std::int32_t securityId, std::uint32_t lastRptSeq,
                              std::uint32_t incomingRptSeq)
{
    text += "Gap detected on security level [securityId=";
    toStr(text, securityId);
    text += ",lastRptSeq=";
    toStr(text, lastRptSeq);
    text += ",incomingRptSeq=";
    toStr(text, incomingRptSeq);
    text += "]. ";
}

void throwBadTradeSummaryMapping()
{
    throw std::runtime_error(
        "Cannot successfully match trade summaries with order details. Probably, data is incomplete or corrupted. ");
}

// For an order entry with no usable reference at all; the overload below is for a reference that
// points past the entries.
void throwBadOrderEntryRefId()
{
    throw std::runtime_error("Order entry doesn't contain a valid reference to market data entry which is needed to "
                             "extract price and other data for successful MBO book update. ");
}

// Does no check of its own: the caller has compared the two, and both numbers only go into the
// text, such as entryIndex=5 with entryCount=3.
void throwBadOrderEntryRefId(unsigned index, unsigned count)
{
    std::string text = "Index of market data entry referenced by order exceeds total number of entries [entryIndex=";
    toStr(text, index);
    text += ",entryCount=";
    toStr(text, count);
    text += "]. ";
    throw std::runtime_error(text);
}

// The rptSeq printed is the one the security holds at the time of the call, so the text depends on
// whether it is built before or after that number is updated.
void recoveryDetails(std::string& text, const Security& security, const NetPacket& packet)
{
    text += "Processing snapshot [securityId=";
    toStr(text, security.id);
    text += ",rptSeq=";
    toStr(text, security.rptSeq);
    text += ",source=";
    // A packet may have no source; the field then stays empty and the rest of the text is still
    // written.
    if (packet.source() != nullptr)
        text += packet.source()->id;
    text += ",packetSeqNumber=";
    toStr(text, packet.seqNumber());
    text += "]. ";
}

bool selected(const InstrumentSelection& selection, const Security& security)
{
    const std::vector<std::int32_t>& ids = selection.securityIds;
    if (!ids.empty() && std::find(ids.begin(), ids.end(), security.id) == ids.end())
        return false;
    const auto excludes = [](const std::string& text, const std::vector<std::string>& list) {
        return !text.empty() && !list.empty() && !TinyStrSet::contains(list, text);
    };
    return !excludes(security.securityGroup, selection.securityGroups) && !excludes(security.symbol, selection.symbols)
        && !excludes(security.asset, selection.assets);
}

}
