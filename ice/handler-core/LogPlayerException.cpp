/*
 * Builds the message of each log player failure; the detail is appended without a separator, so it
 * must bring its own leading space.
 */
#include "ice/handler-core/LogPlayerException.h"

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

LogPlayerException::LogPlayerException(const std::string& message)
    : DomainException(message)
{
}

LogPlayerException::EmptyDataSource::EmptyDataSource()
    : LogPlayerException("Data source must be non empty string")
{
}

LogPlayerException::MisorderedRecord::MisorderedRecord(const std::string& detail)
    : LogPlayerException("Incorrectly ordered log record" + detail)
{
}

}
}
}
