#include "system/Directory.h"

#include "system/FileSystem.h"
#include "system/Path.h"
#include "system/SystemException.h"

#include <cerrno>
#include <vector>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Quarn
{
namespace System
{

namespace
{

bool opensAsDirectory(const std::string& path) noexcept
{
    DIR* stream = ::opendir(path.c_str());
    if (stream == nullptr)
        return false;
    ::closedir(stream);
    return true;
}

}

std::string Directory::current()
{
    return LinuxDirectory::current();
}

std::string Directory::home()
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    struct passwd entry;
    struct passwd* found = nullptr;
    for (;;)
    {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 20))
        {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (found == nullptr || found->pw_dir == nullptr)
            throw SystemException("Directory::home() failed", error != 0 ? error : ENOENT);
        return found->pw_dir;
    }
}

bool Directory::exists(const std::string& path)
{
    return opensAsDirectory(path);
}

void Directory::create(const std::string& path)
{
    std::vector<std::string> components;
    Path(path).split(&components);

    Path prefix;
    for (const std::string& component : components)
    {
        prefix.append(component);
        const std::string& text = prefix.text();
        if (opensAsDirectory(text))
            continue;
        if (::mkdir(text.c_str(), 0770) == 0)
            continue;
        const int error = errno;
        // Another process may have made it between the two calls.
        if (error == EEXIST && opensAsDirectory(text))
            continue;
        throw SystemException("Cannot create directory '" + path + "'", error);
    }
}

void Directory::remove(const std::string& path)
{
    FileSystem::removeEntry(path, FileSystem::Directory, true);
}

std::string LinuxDirectory::current()
{
    constexpr std::size_t maxLength = 1024;
    char buffer[maxLength + 1] = {};
    if (::getcwd(buffer, maxLength) == nullptr)
        throw SystemException("Directory::current() failed", errno);
    return buffer;
}

}
}
