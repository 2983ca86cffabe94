/*
 * Builds the exception for failed log input; cannotOpen sets the path and errno after
 * construction, as the constructor leaves them empty and 0.
 */
#include "ice/handler-core/LogReadFailure.h"

#include <cstring>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

LogReadFailure::LogReadFailure(const std::string& message)
    : DomainException(message)
{
}

LogReadFailure LogReadFailure::cannotOpen(const std::string& path, int errorNumber)
{
    LogReadFailure failure("can't open file \"" + path + "\": " + std::strerror(errorNumber));
    failure.unopenedPath_ = path;
    failure.openErrorNumber_ = errorNumber;
    return failure;
}

}
}
}
