#include "cme/books/SequenceGuard.h"

#include "cme/protocol/IntegerText.h"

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

}
