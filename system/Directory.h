// Directory operations: the working and home directories, existence,
// creation of a whole path and removal of a tree.
//
// All operations are static and may be called from any thread; they share
// only the process's working directory. Failures of the system calls throw
// SystemException with errno as the failing call left it.
#pragma once

#include <string>

namespace Quarn
{
namespace System
{

class Directory
{
public:
    // The working directory. Throws "Directory::current() failed" (also for
    // a working directory of 1024 characters or more).
    static std::string current();

    // The home directory of the real user from the password database.
    // Throws "Directory::home() failed" when the user has no entry.
    static std::string home();

    // True when the path can be opened as a directory (a directory that
    // cannot be opened counts as absent).
    static bool exists(const std::string& path);

    // Creates the directory and every missing directory before it, mode
    // 0770 (less the process's umask); existing ones are kept, and one that
    // another process creates meanwhile counts as created. An empty path
    // creates nothing. Throws "Cannot create directory '" + path + "'"
    // naming the whole path when a directory along it cannot be created,
    // followed, when the step that fails is not the path itself, by " :
    // '<step>' cannot be created"; an entry in the way is named instead: "
    // : '<step>' is not a directory" (ENOTDIR, EEXIST for the path itself)
    // or " : '<step>' is a symbolic link whose target does not exist"
    // (ENOENT, EEXIST for the path itself).
    static void create(const std::string& path);

    // FileSystem::removeEntry(path, FileSystem::Directory, true).
    static void remove(const std::string& path);
};

// The Linux side of Directory.
class LinuxDirectory
{
public:
    // getcwd into a buffer of 1024 characters plus the terminator.
    static std::string current();
};

}
}
