#include "system/FileSystem.h"

#include "system/Path.h"
#include "system/SystemException.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn
{
namespace System
{

namespace
{

struct DirCloser
{
    void operator()(DIR* stream) const noexcept { ::closedir(stream); }
};

using DirStream = std::unique_ptr<DIR, DirCloser>;

FileSystem::EntryType entryTypeOf(const struct stat& attributes) noexcept
{
    if (S_ISREG(attributes.st_mode))
        return FileSystem::RegularFile;
    if (S_ISDIR(attributes.st_mode))
        return FileSystem::Directory;
    if (S_ISLNK(attributes.st_mode))
        return FileSystem::SymbolicLink;
    return FileSystem::NoEntry;
}

bool isDotOrDotDot(const char* name) noexcept
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The path without trailing separators (a lone "/" stays), so that a
// symbolic link named with a trailing separator is seen as the link itself
// rather than resolved to what it names.
std::string withoutTrailingSeparators(const std::string& path)
{
    std::size_t length = path.size();
    while (length > 1 && (path[length - 1] == Path::slash_ || path[length - 1] == Path::backSlash_))
        --length;
    return path.substr(0, length);
}

// One set of a wildcard, from just after its '['. On a match sets *next to
// the pattern after the closing ']'.
bool matchSet(const char* set, char c, const char** next) noexcept
{
    if (*set == ']')
        return false;
    // The name's character alone is converted: a lower-case letter written
    // in the set never matches a letter.
    const signed char ch = static_cast<signed char>(std::toupper(static_cast<unsigned char>(c)));
    signed char previous = 0;
    const char* p = set;
    for (;;)
    {
        const char s = *p;
        if (s == '\0' || s == ']')
            return false;
        if (s == '-')
        {
            const char high = p[1];
            if (high == ']' || high == '\0')
                return false;
            const bool inRange = previous <= ch && ch <= static_cast<signed char>(high);
            previous = static_cast<signed char>(high);
            p += 2;
            if (inRange)
                break;
        }
        else
        {
            previous = static_cast<signed char>(s);
            ++p;
            if (static_cast<signed char>(s) == ch)
                break;
        }
    }
    while (*p != ']')
    {
        if (*p == '\0')
            return false;
        ++p;
    }
    *next = p + 1;
    return true;
}

// One pattern token other than '*' against one character of the name.
bool matchToken(const char* pattern, char c, const char** next) noexcept
{
    switch (*pattern)
    {
    case '\0':
        return false;
    case '?':
        *next = pattern + 1;
        return true;
    case '[':
        return matchSet(pattern + 1, c, next);
    default:
        if (*pattern != c)
            return false;
        *next = pattern + 1;
        return true;
    }
}

// Opens a subdirectory of the directory behind parentFd without following a
// link put in its place, making it readable and writable for its owner.
int openSubdirectory(int parentFd, const char* name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parentFd, name, flags);
    if (fd < 0 && errno == EACCES)
    {
        // Unreadable: change the mode of exactly the directory found, through
        // a handle that does not follow links, then open it again.
        const int pathFd = ::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (pathFd < 0)
            return -1;
        const std::string procPath = "/proc/self/fd/" + std::to_string(pathFd);
        (void)::chmod(procPath.c_str(), 0700);
        ::close(pathFd);
        fd = ::openat(parentFd, name, flags);
    }
    if (fd >= 0)
        (void)::fchmod(fd, 0700);
    return fd;
}

// Empties the directory open as fd (the descriptor is taken over and
// closed); path names it in error texts.
void clearDirectory(int fd, const std::string& path)
{
    DirStream stream(::fdopendir(fd));
    if (!stream)
    {
        const int error = errno;
        ::close(fd);
        throw SystemException("opendir(\"" + path + "\") failed", error);
    }
    const int dirFd = ::dirfd(stream.get());

    std::vector<std::string> directories;
    while (const dirent* entry = ::readdir(stream.get()))
    {
        if (isDotOrDotDot(entry->d_name))
            continue;
        struct stat attributes;
        if (::fstatat(dirFd, entry->d_name, &attributes, AT_SYMLINK_NOFOLLOW) != 0)
            throw SystemException("Cannot obtain the information about '" + path + "/" + entry->d_name + "'", errno);
        if (S_ISDIR(attributes.st_mode))
            directories.emplace_back(entry->d_name);
        else
            (void)::unlinkat(dirFd, entry->d_name, 0);
    }

    for (const std::string& name : directories)
    {
        const std::string entryPath = path + "/" + name;
        const int child = openSubdirectory(dirFd, name.c_str());
        if (child < 0)
            throw SystemException("opendir(\"" + entryPath + "\") failed", errno);
        clearDirectory(child, entryPath);
        (void)::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    }
}

std::string deleteText(const char* kind, const std::string& path)
{
    return std::string("Cannot delete ") + kind + " '" + path + "'";
}

void removeDirectoryTree(const std::string& path, bool throwOnError)
{
    struct stat attributes;
    if (::lstat(withoutTrailingSeparators(path).c_str(), &attributes) == 0 && S_ISLNK(attributes.st_mode))
    {
        if (throwOnError)
            throw SystemException(deleteText("directory", path), ENOTDIR);
        return;
    }

    Path directory(path, false);
    directory.appendSlash();
    const std::string& prefix = directory.text();

    std::vector<std::string> names;
    LinuxFileSystem::getEntries(prefix, Path::wildcard(), &names);
    for (const std::string& name : names)
    {
        const std::string entryPath = prefix + name;
        if (::lstat(entryPath.c_str(), &attributes) != 0)
            throw SystemException("Cannot retrieve attributes for filesystem entry '" + entryPath + "'", errno);
        FileSystem::removeEntry(entryPath, entryTypeOf(attributes), throwOnError);
    }

    LinuxFileSystem::removeDirectory(path);
}

}

FileSystem::EntryType FileSystem::getEntryType(const std::string& path)
{
    if (path.empty())
        return NoEntry;
    struct stat attributes;
    if (::lstat(path.c_str(), &attributes) != 0)
        throw SystemException("Cannot retrieve attributes for filesystem entry '" + path + "'", errno);
    return entryTypeOf(attributes);
}

void FileSystem::getEntries(const std::string& directory, const std::string& wildcard, std::vector<std::string>* names)
{
    LinuxFileSystem::getEntries(directory, wildcard, names);
}

void FileSystem::removeEntry(const std::string& path, EntryType type, bool throwOnError)
{
    switch (type)
    {
    case RegularFile:
        if (::unlink(path.c_str()) == 0)
            return;
        if (throwOnError)
            throw SystemException(deleteText("file", path), errno);
        return;
    case Directory:
        removeDirectoryTree(path, throwOnError);
        return;
    default:
        // Nothing to remove: no system call failed, so the thread's current
        // error number is what the text carries.
        if (throwOnError)
            throw SystemException(deleteText("file", path), errno);
        return;
    }
}

void LinuxFileSystem::getEntries(const std::string& directory, const std::string& wildcard,
                                 std::vector<std::string>* names)
{
    Path path(directory);
    path.appendSlash();
    const std::string& text = path.text();

    DirStream stream(::opendir(text.c_str()));
    if (!stream)
        throw SystemException("opendir(\"" + text + "\") failed", errno);
    if (::pathconf(text.c_str(), _PC_NAME_MAX) == -1)
        throw SystemException("pathconf(" + text + ") failed", errno);
    const int dirFd = ::dirfd(stream.get());

    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr)
        {
            if (errno != 0)
                throw SystemException("readdir(\"" + text + "\") failed", errno);
            break;
        }
        struct stat attributes;
        if (::fstatat(dirFd, entry->d_name, &attributes, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // Removed since the directory was read: no longer one of its entries.
            if (errno == ENOENT)
                continue;
            throw SystemException("getEntries(" + directory + "), ::lstat() failed", errno);
        }
        if (!S_ISREG(attributes.st_mode) && !S_ISLNK(attributes.st_mode))
            continue;
        if (matchWildcard(entry->d_name, wildcard.c_str()))
            names->emplace_back(entry->d_name);
    }
}

bool LinuxFileSystem::matchWildcard(const char* name, const char* pattern) noexcept
{
    if (name == nullptr || pattern == nullptr)
        return false;

    // Greedy matching with a return to the last star: every token other than
    // '*' takes exactly one character, so on a mismatch it is enough to let
    // the last star take one character more.
    const char* n = name;
    const char* p = pattern;
    const char* afterStar = nullptr;
    const char* starName = nullptr;
    while (*n != '\0')
    {
        if (*p == '*')
        {
            while (*p == '*')
                ++p;
            afterStar = p;
            starName = n;
            continue;
        }
        const char* next = nullptr;
        if (matchToken(p, *n, &next))
        {
            p = next;
            ++n;
            continue;
        }
        if (afterStar == nullptr)
            return false;
        p = afterStar;
        n = ++starName;
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

void LinuxFileSystem::removeDirectory(const std::string& path)
{
    const std::string target = withoutTrailingSeparators(path);
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw SystemException("opendir(\"" + path + "\") failed", errno);
    clearDirectory(fd, target);
    (void)::rmdir(target.c_str());
}

}
}
