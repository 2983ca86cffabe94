/*
 * Logs a Debug record, under the channel's source, for a market data entry whose type is skipped;
 * no listener is called.
 */
#include "cme/channel/ChannelBooks.h"

namespace Quarn::CME::Telq
{

void ChannelBooks::onUnknownEntry(char type)
{
    events_.log(LogSeverity::Debug, LogCategory::Debug, events_.source(), [type](std::string& message) {
        message += "Market data entry [type=";
        message += type;
        message += "] is not recognized or not supposed to appear in market data message being processed and "
                   "therefore is skipped. ";
    });
}

}
