// ReplaySettings: what Handler::replay replays; gatherLogFiles: a channel's
// log files in the order to replay them.
//
// Thread safety: a value, and reentrant functions.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "foundation/Export.h"
#include "system/SystemException.h"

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

// Appends to `files` the paths of the log files of channel `channel` in
// `directory`, oldest first: the files the file logger set aside
// ("<prefix>-Channel_<channel>.log.<suffix>", in ascending byte order of
// their names), then the current log "<prefix>-Channel_<channel>.log",
// whether or not it exists. The first form uses the prefix "Halvorn". Throws
// Quarn::System::SystemException when the directory cannot be read.
QUARN_API void gatherLogFiles(std::vector<std::string>& files, unsigned channel, const std::string& directory);
QUARN_API void gatherLogFiles(std::vector<std::string>& files, unsigned channel, const std::string& directory,
                              const std::string& prefix);

}
