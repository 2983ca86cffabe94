#include "cme/books/SecurityManager.h"

#include "cme/protocol/IntegerText.h"

#include <algorithm>

namespace Quarn::CME::Telq
{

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
