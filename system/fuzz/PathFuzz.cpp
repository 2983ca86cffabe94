// Arbitrary text through the path algebra and the wildcard matcher, the two
// places where a file name from a configuration or a directory meets code.
// The input's first line is a name and the rest a pattern for the matcher;
// the whole input is also a path.
#include "system/FileSystem.h"
#include "system/Path.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const Quarn::System::Path path(text);
    // Normalising a normalised text changes nothing.
    if (Quarn::System::Path::normalize(path.text()) != path.text())
        std::abort();
    std::vector<std::string> components;
    path.split(&components);
    const std::string parent = path.getParentDir();
    if (!parent.empty() && parent.size() > path.text().size() + 1)
        std::abort();
    path.extension();
    path.isAbsolute();
    Quarn::System::Path longer(path);
    longer.append(text);
    longer.append(Quarn::System::Path(text, false));

    // Texts up to their first NUL, as the matcher reads them.
    const std::string::size_type newline = text.find('\n');
    const std::string name = text.substr(0, newline).c_str();
    const std::string pattern = newline == std::string::npos ? std::string() : text.substr(newline + 1).c_str();
    const bool matched = Quarn::System::LinuxFileSystem::matchWildcard(name.c_str(), pattern.c_str());
    // A lone star matches every name; a pattern matches nothing more than
    // the same pattern after a star.
    if (!Quarn::System::LinuxFileSystem::matchWildcard(name.c_str(), "*"))
        std::abort();
    if (matched && !Quarn::System::LinuxFileSystem::matchWildcard(name.c_str(), ("*" + pattern).c_str()))
        std::abort();
    return 0;
}
