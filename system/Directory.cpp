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

bool isDirectory(const std::string& path) noexcept
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The text of the failure to make `component`, a step of `path`, with the
// error of mkdir; `error` becomes the one that tells the cause. An entry that
// is in the way is named: mkdir's "File exists" alone would send the reader
// looking for the directory asked for.
std::string cannotCreate(const std::string& path, const std::string& component, bool last, int& error)
{
    std::string text = "Cannot create directory '" + path + "'";
    if (error == EEXIST)
    {
        struct stat status {};
        if (::stat(component.c_str(), &status) == 0)
        {
            // What mkdir of the next step would say.
            if (!last)
                error = ENOTDIR;
            return text + " : '" + component + "' is not a directory";
        }
        struct stat link {};
        if (::lstat(component.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        {
            if (!last)
                error = ENOENT;
            return text + " : '" + component + "' is a symbolic link whose target does not exist";
        }
        return text;
    }
    return last ? text : text + " : '" + component + "' cannot be created";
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
    for (std::size_t i = 0; i < components.size(); ++i)
    {
        prefix.append(components[i]);
        const std::string& text = prefix.text();
        // A directory that cannot be read may still take a new entry.
        if (isDirectory(text))
            continue;
        if (::mkdir(text.c_str(), 0770) == 0)
            continue;
        int error = errno;
        // Another process may have made it between the two calls.
        if (error == EEXIST && isDirectory(text))
            continue;
        const std::string reason = cannotCreate(path, text, i + 1 == components.size(), error);
        throw SystemException(reason, error);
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
