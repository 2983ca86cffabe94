#include "cme/channel/ChannelBooks.h"

namespace Quarn::CME::Telq
{

void ChannelBooks::onUnknownEntry(char type)
{
    if (!logging_)
        return;
    if (LogEntry* entry = logger_->addEntry(LogSeverity::Debug))
    {
        LogEvent event(*entry, LogCategory::Debug, source_);
        std::string& message = event.message();
        message += "Market data entry [type=";
        message += type;
        message += "] is not recognized or not supposed to appear in market data message being processed and "
                   "therefore is skipped. ";
    }
}

}
