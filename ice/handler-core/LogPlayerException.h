// LogPlayerException: the failures of the log player (LogPlayer.h, which
// names the family LogPlayer::Exception). Apart from the player so that its
// parts, which throw them, need nothing of the player.
//
// Thread safety: plain values.
#pragma once

#include "foundation/Exception.h"

#include <string>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogPlayerException : public DomainException
{
public:
    explicit LogPlayerException(const std::string& message);

    // "Data source must be non empty string"
    class EmptyDataSource;
    // "Incorrectly ordered log record at line <n> of log file
    // '<path>': recorded at <time>, before the record read before it
    // (recorded at <time>)." (of "the input stream" for a client
    // stream), the times as the log writes them,
    // "YYYYMMDD-HH:MM:SS.ffffff"
    class MisorderedRecord;
};

class LogPlayerException::EmptyDataSource : public LogPlayerException
{
public:
    EmptyDataSource();
};

class LogPlayerException::MisorderedRecord : public LogPlayerException
{
public:
    // `detail` follows "Incorrectly ordered log record".
    explicit MisorderedRecord(const std::string& detail);
};

}
}
}
