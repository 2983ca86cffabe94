// A fresh directory under /tmp for one test, removed with everything in it
// when the object goes (without following symbolic links, and without the
// code under test), plus small helpers to lay out files and links in it.
#pragma once

#include <string>

namespace Quarn
{
namespace Testing
{

class TempDirectory
{
public:
    TempDirectory();
    ~TempDirectory();

    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // The directory, without a trailing separator.
    const std::string& path() const noexcept { return path_; }
    // path() + "/" + relative.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Creates (or replaces) a file holding exactly content.
    void writeFile(const std::string& relative, const std::string& content) const;
    void makeDirectory(const std::string& relative) const;
    // A symbolic link at relative whose content is target.
    void makeLink(const std::string& target, const std::string& relative) const;

private:
    std::string path_;
};

// The whole content of a file, read with plain POSIX calls.
std::string readWholeFile(const std::string& path);
// True when lstat finds the entry.
bool entryExists(const std::string& path);
// The permission bits as lstat reports them.
unsigned modeOf(const std::string& path);

}
}
