#include "cme/base/PacketRecord.h"

#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "foundation/Base64Encoding.h"

namespace Quarn::CME::Telq
{

void logPacketRecord(Logger& logger, const NetPacket& packet)
{
    LogEntry* entry = logger.addEntry(LogSeverity::Regular);
    if (entry == nullptr)
        return;
    LogEvent event(*entry, LogCategory::Info, packet.source() != nullptr ? StrRef(packet.source()->id) : StrRef());
    std::string& message = event.message();
    message += "Packet [";
    toStrAsYYYYMMDDHHMMSSnsec(message, packet.receiveTime());
    message += ',';
    Util::Base64Encoding::encode(&message, packet.data(), packet.size());
    message += "]. ";
}

}
