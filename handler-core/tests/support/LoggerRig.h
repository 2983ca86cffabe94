// LoggerRig: a synchronous logger at a chosen level whose lines are kept by a
// RecordingLogOutput and stamped by a ManualClock, for tests of components
// that log.
#pragma once

#include "handler-core/Logger.h"
#include "handler-core/tests/support/ManualClock.h"
#include "handler-core/tests/support/RecordingLogOutput.h"

namespace Quarn
{
namespace Testing
{

struct LoggerRig
{
    using TestLogger = Logging::GenericLogger<Logging::DefaultLoggerTraits>;

    explicit LoggerRig(Logging::LogLevel level = Logging::LogLevels::Debug)
        : logger(1, level, Logging::DefaultLogFormatter(clock.watch()), &output)
    {
    }

    ManualClock clock;
    RecordingLogOutput output;
    TestLogger logger;
};

}
}
