// WorkingDirectory: runs a test inside a directory and returns to the old
// working directory when the object goes. The working directory belongs to
// the whole process: use it in tests that start no threads of their own.
#pragma once

#include "system/Directory.h"

#include <stdexcept>
#include <string>
#include <unistd.h>

namespace Quarn
{
namespace Testing
{

class WorkingDirectory
{
public:
    explicit WorkingDirectory(const std::string& path)
        : previous_(System::Directory::current())
    {
        if (::chdir(path.c_str()) != 0)
            throw std::runtime_error("chdir " + path + " failed");
    }

    ~WorkingDirectory() { static_cast<void>(::chdir(previous_.c_str())); }

    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string previous_;
};

}
}
