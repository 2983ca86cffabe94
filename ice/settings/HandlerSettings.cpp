/*
 * Supplies the default values of the handler settings and the names of the log enumerations. The
 * settings' text form calls both toString functions, so the names here appear in the logged text.
 */
#include "ice/settings/HandlerSettings.h"

#include "ice/protocol/BitFlagsTraits.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

// The named values of AdvancedLogOptions, in the order their names are
// joined. A constant table needs no run-time initialisation, so concurrent
// first calls cannot race on it.
constexpr Tag2Value s_advancedLogOptionNames[] = {
    {AdvancedLogOptions::LogNothing, "LogNothing"},
    {AdvancedLogOptions::TraceToFile, "TraceToFile"},
    {AdvancedLogOptions::TraceToConsole, "TraceToConsole"},
    {AdvancedLogOptions::Async, "Async"},
    {AdvancedLogOptions::LocalTime, "LocalTime"},
};

constexpr std::uint64_t s_advancedLogOptionCount
    = sizeof(s_advancedLogOptionNames) / sizeof(s_advancedLogOptionNames[0]);

}

const char* LogLevels::toString(Enum value) noexcept
{
    // The switch has no default; a number cast to the enumeration that matches no case falls
    // through to "Unknown".
    switch (value)
    {
    case Fatal:
        return "Fatal";
    case Error:
        return "Error";
    case Warning:
        return "Warning";
    case Info:
        return "Info";
    case Trace:
        return "Trace";
    case Debug:
        return "Debug";
    }
    return "Unknown";
}

std::string AdvancedLogOptions::toString(Enum value)
{
    // Exact matches come first, which is how 0 gets its name although it has no bit to find. A
    // combination such as 3 matches no row and goes on to the joining of names.
    for (const Tag2Value& row : s_advancedLogOptionNames)
    {
        if (row.value == static_cast<std::uint64_t>(value))
            return row.name;
    }
    return BitFlagsTraits::processValue(
        s_advancedLogOptionNames, s_advancedLogOptionCount, static_cast<std::uint32_t>(value));
}

SnapshotRecoveryOptions::SnapshotRecoveryOptions()
    : snapshotRecoveryTimeoutInMilliseconds(-1)
    , maximumNumberOfSnaphotRecoveryAttempts(-1)
    , maximumSizeOfSnapshotMessageQueue(-1)
    , maximumSizeOfLiveMessageQueue(200000)
{
}

// The numbers, flags and the pointer are set here because they would otherwise be indeterminate;
// the members left out construct themselves, the recovery options with their own defaults. The
// buffer size works out to 2097152 bytes.
HandlerSettings::HandlerSettings()
    : logDirectory("./")
    , logFileNamePrefix("MorvaneCpp")
    , logLevel(LogLevels::Info)
    , advancedLogOptions(AdvancedLogOptions::TraceToFile)
    , udpBufferSize(2 * 1024 * 1024)
    , heartbeatInterval(36)
    , sequenceGapMargin(10000)
    , gapTimeoutInMilliseconds(36000)
    , inputStream(nullptr)
    , logPlayerSpeedMultiplier(1.0f)
    , logPlayerSpeedAuxDelay(0)
    , trackTopOfTheBookOnly(false)
    , securityDefinitionsOnly(false)
    , maxMulticastMessageBlockSize(1400)
{
}

}
}
}
}
