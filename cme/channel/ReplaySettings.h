// ReplaySettings: what Handler::replay replays.
//
// Thread safety: a value.
#pragma once

#include "cme/channel/base/HandlerSettings.h"
#include "foundation/Export.h"

#include <optional>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

struct QUARN_API ReplaySettings
{
    // The log files to replay, in order; must not be empty.
    std::vector<std::string> logFiles;
    // When given, used instead of the session settings logged at the head of
    // the first file.
    std::optional<SessionSettings> sessionSettings;
};

}
