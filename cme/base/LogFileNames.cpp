/*
 * Builds the names of a channel's files and moves an existing file aside under a name that carries
 * a moment.
 */
#include "cme/base/LogFileNames.h"

#include "system/File.h"

namespace Quarn::CME::Telq
{

std::string makeLogFilename(unsigned channel)
{
    return "Halvorn-Channel_" + std::to_string(channel) + ".log";
}

std::string makeInstrumentCacheFilename(unsigned channel)
{
    return "InstrumentDefinition-Channel_" + std::to_string(channel) + ".cache";
}

std::string timestampFilename(const std::string& name, const Timestamp& moment)
{
    std::string time;
    toStrAsYYYYMMDDHHMMSSnsec(time, moment);
    // Only the time text is passed, so the dots and separators of the path stay as they are.
    System::File::ensureCanonicalName(&time);
    return name + "." + time;
}

std::string archiveFile(const std::string& path, const Timestamp& moment)
{
    if (!System::File::exist(path))
        return std::string();
    const std::string base = timestampFilename(path, moment);
    std::string archive = base;
    // Each try starts from base again: with base and base-1 taken, the next is base-2.
    for (unsigned suffix = 1; System::File::exist(archive); ++suffix)
        archive = base + "-" + std::to_string(suffix);
    System::File::rename(path, archive);
    return archive;
}

}
