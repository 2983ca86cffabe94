/*
 * Builds the replay order of a channel's log files by listing the directory, filtering and sorting
 * the names found, and appending their full paths to the caller's list, whose earlier entries
 * stay.
 */
#include "cme/channel/ReplaySettings.h"

#include "system/FileSystem.h"
#include "system/Path.h"

#include <algorithm>

namespace Quarn::CME::Telq
{

void gatherLogFiles(std::vector<std::string>& files, unsigned channel, const std::string& directory)
{
    gatherLogFiles(files, channel, directory, "Halvorn");
}

void gatherLogFiles(std::vector<std::string>& files, unsigned channel, const std::string& directory,
                    const std::string& prefix)
{
    const std::string name = prefix + "-Channel_" + std::to_string(channel) + ".log";
    std::vector<std::string> names;
    System::FileSystem::getEntries(directory, name + ".*", &names);
    // The pattern's own wildcard characters could come from the prefix: keep
    // only the names that really extend the current log's.
    const std::string stem = name + ".";
    // An entry shorter than the stem compares unequal too and is dropped.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& entry) { return entry.compare(0, stem.size(), stem) != 0; }),
                names.end());
    std::sort(names.begin(), names.end());
    if (!names.empty() && names.front() == name)
        names.erase(names.begin());
    // Added after the sort: being a prefix of the other names, it would otherwise come first,
    // though it must be replayed last.
    names.push_back(name);
    for (const std::string& entry : names)
    {
        System::Path path(directory);
        path.append(entry);
        files.push_back(path.text());
    }
}

}
