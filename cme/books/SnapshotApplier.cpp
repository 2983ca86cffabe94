/*
 * Appends the debug text that announces a snapshot to the caller's string.
 */
#include "cme/books/SnapshotApplier.h"

#include "cme/network/NetFeed.h"
#include "cme/protocol/IntegerText.h"

namespace Quarn::CME::Telq
{

void recoveryDetails(std::string& text, const Security& security, const NetPacket& packet)
{
    text += "Processing snapshot [securityId=";
    toStr(text, security.id);
    text += ",rptSeq=";
    toStr(text, security.rptSeq);
    text += ",source=";
    // A packet without a source feed leaves the value after "source=" empty.
    if (packet.source() != nullptr)
        text += packet.source()->id;
    text += ",packetSeqNumber=";
    toStr(text, packet.seqNumber());
    text += "]. ";
}

}
