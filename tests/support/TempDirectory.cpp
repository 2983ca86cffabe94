/*
 * Builds a uniquely named directory for a test, fills it through paths relative to it, and removes
 * the whole tree in the destructor. Set-up helpers throw with the errno text when a call fails,
 * whereas removal ignores failures because it runs in a destructor.
 */
#include "tests/support/TempDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn
{
namespace Testing
{

namespace
{

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Called by nftw for each entry. FTW_DEPTH delivers a directory after its contents, as FTW_DP, so
// rmdir finds it empty. A non-zero return stops the walk.
int removeOne(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_DP)
    {
        ::chmod(path, 0700);
        return ::rmdir(path);
    }
    return ::unlink(path);
}

}

TempDirectory::TempDirectory()
{
    char pattern[] = "/tmp/quarn-system-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        fail("mkdtemp");
    // mkdtemp has replaced the X characters in pattern with the name it created.
    path_ = pattern;
}

TempDirectory::~TempDirectory()
{
    // FTW_PHYS: links are removed, never followed.
    ::nftw(path_.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDirectory::writeFile(const std::string& relative, const std::string& content) const
{
    const std::string file = *this / relative;
    // The mode applies only to a new file; a replaced one keeps its own. Parent directories must
    // exist already.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("open " + file);
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!written)
        fail("write " + file);
}

void TempDirectory::makeDirectory(const std::string& relative) const
{
    if (::mkdir((*this / relative).c_str(), 0755) != 0)
        fail("mkdir " + relative);
}

void TempDirectory::makeLink(const std::string& target, const std::string& relative) const
{
    // The target is stored as given and need not exist.
    if (::symlink(target.c_str(), (*this / relative).c_str()) != 0)
        fail("symlink " + relative);
}

std::string readWholeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path);
    std::string content;
    char piece[4096];
    for (;;)
    {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got <= 0)
            break;
        content.append(piece, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

bool entryExists(const std::string& path)
{
    struct stat attributes;
    // lstat looks at the link itself, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &attributes) == 0;
}

unsigned modeOf(const std::string& path)
{
    struct stat attributes;
    if (::lstat(path.c_str(), &attributes) != 0)
        fail("lstat " + path);
    // Drops the file type bits: 0100644 becomes 0644.
    return attributes.st_mode & 07777;
}

}
}
