// File-system queries: the kind of an entry, listing a directory by wildcard
// and removing a file or a whole directory tree.
//
// All operations are static and may be called from any thread; they share
// only the process's working directory. Failures of the system calls throw
// SystemException with errno as the failing call left it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn
{
namespace System
{

class FileSystem
{
public:
    enum EntryType : std::int32_t
    {
        // Also an entry of another kind: device, pipe, socket.
        NoEntry = 0,
        RegularFile = 1,
        Directory = 2,
        SymbolicLink = 3
    };

    // NoEntry for an empty path (no system call). Otherwise the kind of the
    // entry itself, a symbolic link not being followed. Throws
    // SystemException "Cannot retrieve attributes for filesystem entry '" +
    // path + "'" when the entry cannot be examined (a missing one included).
    static EntryType getEntryType(const std::string& path);

    // Appends to *names (neither emptied nor sorted) the names, not paths, of
    // the regular files and symbolic links directly inside the directory
    // whose names match the wildcard, in directory order. See
    // LinuxFileSystem::getEntries.
    static void getEntries(const std::string& directory, const std::string& wildcard, std::vector<std::string>* names);

    // Removes an entry of the given kind:
    // - RegularFile: unlinks it; a failure throws "Cannot delete file '" +
    //   path + "'" when throwOnError is set and is ignored otherwise.
    // - NoEntry, SymbolicLink: removes nothing; throws that same text when
    //   throwOnError is set.
    // - Directory: first the regular files and symbolic links directly
    //   inside are removed one by one as above (a link inside therefore
    //   throws when throwOnError is set, after the files listed before it
    //   are gone), then everything left in the tree is removed as far as the
    //   system allows (LinuxFileSystem::removeDirectory). A symbolic link is
    //   never followed: a path that is itself a link to a directory removes
    //   nothing and, with throwOnError, throws "Cannot delete directory '" +
    //   path + "'"; links inside the tree are removed, never what they name.
    static void removeEntry(const std::string& path, EntryType type, bool throwOnError);
};

// The Linux side of FileSystem.
class LinuxFileSystem
{
public:
    // Opens the directory as a path with a trailing separator (failure:
    // "opendir(\"" + that text + "\") failed"), queries its name length
    // limit ("pathconf(" + text + ") failed"), then appends the names of the
    // regular files and symbolic links that match the wildcard. An entry that
    // cannot be examined throws "getEntries(" + directory + "), ::lstat()
    // failed"; one that vanished since it was listed is skipped; a failing
    // read of the directory throws "readdir(\"" + text + "\") failed".
    static void getEntries(const std::string& directory, const std::string& wildcard, std::vector<std::string>* names);

    // Wildcard match of a whole name: '*' any run of characters (also an
    // empty one), '?' any one character, '[' set ']' one character of the
    // set, anything else itself (case-sensitive). A set lists characters and
    // ranges lo-hi, with lo 0 when the '-' opens the set; the name's
    // character is converted to upper case before it is compared with the
    // set as written, so [A-Z] matches letters of either case and [a-z]
    // matches none. A set fails when its ']', a '-' followed by ']' or the
    // end of the pattern is reached before a match; an empty set and a set
    // without its closing ']' match nothing. Both texts are NUL-terminated
    // (a null one matches nothing); the pattern is never read beyond its
    // end. Runs in time proportional to the product of the two lengths.
    static bool matchWildcard(const char* name, const char* pattern) noexcept;

    // Removes everything inside the directory and then the directory: the
    // entries that are not directories are unlinked, the subdirectories are
    // made accessible (mode 0700) and emptied the same way, in the order
    // found, then removed. Removal failures are ignored; failing to open a
    // directory throws "opendir(\"" + path + "\") failed" and failing to
    // examine an entry throws "Cannot obtain the information about '" +
    // entry path + "'". Symbolic links are removed, never followed: the
    // walk goes by descriptors opened without following links, so neither
    // mode changes nor removals reach another tree.
    static void removeDirectory(const std::string& path);
};

}
}
