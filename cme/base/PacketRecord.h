// The packet record: the log line written for every processed packet, which
// LogReader reads back for replay.
//
//   <log time> <feed id>: Packet [<receive time>,<Base64 of the packet>]. 
//
// Thread safety: as the logger's.
#pragma once

#include "cme/base/Logger.h"

namespace Quarn::CME::Telq
{

class NetPacket;

// Asks `logger` for a Regular entry and, when given one, writes the record of
// `packet` (category Info, source the id of its feed, empty without one):
// "Packet [" + receive time as YYYYMMDD-HH:MM:SS.nnnnnnnnn + "," + the Base64
// text of every byte of the packet + "]. ". The packet must not be empty.
void logPacketRecord(Logger& logger, const NetPacket& packet);

}
