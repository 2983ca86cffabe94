/*
 * Instantiates the logger templates for the default traits and ties NullLogger to the shared null
 * output, so its commit finishes each line and returns without writing.
 */
#include "ice/handler-core/Logger.h"

namespace Quarn
{
namespace Logging
{

NullLogger::NullLogger(int mode, LogLevel level, const DefaultLogFormatter& formatter)
    : GenericLogger<DefaultLoggerTraits>(mode, level, formatter, &NullLogOutput::instance)
{
}

template class GenericBaseLogger<DefaultLogTraits, DefaultLogFormatter>;
template class GenericLogger<DefaultLoggerTraits>;
template class GenericMulticastLogger<DefaultLoggerTraits>;
template class GenericMulticastLogOutput<DefaultLogTraits>;

}
}
