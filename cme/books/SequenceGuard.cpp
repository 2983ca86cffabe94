/*
 * Builds the sequence guard's message texts by appending to the caller's string, so the same text
 * can go into a log entry or an exception.
 */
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

void takenBackDetails(std::string& text, const std::int32_t* ids, std::size_t count)
{
    // A count of 0 takes the plural wording and leaves the list empty; ids is then never read.
    text += count == 1 ? "Data of security [securityId=" : "Data of securities [securityId=";
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i != 0)
            text += ',';
        toStr(text, ids[i]);
    }
    text += "] came from a packet voided (no packet of the stream, or one nothing tells from another of its number) and is void. ";
}

}
