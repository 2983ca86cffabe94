// Names of the channel's files, and the archiving of a file that is set
// aside (the log at start and at rollover, the instrument cache at clear).
//
// Thread safety: reentrant; archiveFile() races only with another process or
// thread archiving to the same name.
#pragma once

#include "cme/protocol/Timestamp.h"
#include "foundation/Export.h"
#include "system/SystemException.h"

#include <string>

namespace Quarn::CME::Telq
{

// "Halvorn-Channel_<channel>.log": the conventional name of a channel's log.
QUARN_API std::string makeLogFilename(unsigned channel);

// "InstrumentDefinition-Channel_<channel>.cache": the conventional name of a
// channel's instrument cache.
QUARN_API std::string makeInstrumentCacheFilename(unsigned channel);

// The archive name of a file: name, ".", and the moment as
// YYYYMMDD-HH:MM:SS.nnnnnnnnn with every ".", ":", "<", ">" and "@" of that
// time text made "_" (Halvorn-Channel_310.log.20240102-10_11_12_123456789).
QUARN_API std::string timestampFilename(const std::string& name, const Timestamp& moment);

// When a file exists at `path`, renames it to its timestampFilename for
// `moment` and returns that name. If the name is taken already (two archives
// within one tick of the clock), "-1", "-2", ... is appended until it is free,
// so no archive is ever overwritten and the names still sort in time order.
// Returns an empty string, renaming nothing, when there is no file at `path`.
// A failed rename throws Quarn::System::SystemException ("Cannot rename
// file '...").
QUARN_API std::string archiveFile(const std::string& path, const Timestamp& moment);

}
