// LoggerRig: a synchronous logger at a chosen level whose lines are kept by a
// RecordingLogOutput and stamped by a ManualClock, for tests of components
// that log.
#pragma once

#include "ice/handler-core/Logger.h"
#include "ice/handler-core/tests/support/ManualClock.h"
#include "ice/handler-core/tests/support/RecordingLogOutput.h"

#include <algorithm>
#include <string>
#include <vector>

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

    // Each line as "<LEVEL> <message>" ("[" source "] " included when the
    // line has one), without its final "\n".
    std::vector<std::string> levelledMessages() const
    {
        static const char* const s_names[] = {"FATAL", "ERROR", "WARNING", "INFO", "TRACE", "DEBUG"};
        std::vector<std::string> result;
        for (const auto& entry : output.entries())
        {
            std::string message = entry.text.substr(std::min(entry.messageStart, entry.text.size()));
            if (!message.empty() && message.back() == '\n')
                message.pop_back();
            const bool known = entry.level >= 0 && entry.level <= 5;
            result.push_back(std::string(known ? s_names[entry.level] : "?") + " " + message);
        }
        return result;
    }

    ManualClock clock;
    RecordingLogOutput output;
    TestLogger logger;
};

}
}
