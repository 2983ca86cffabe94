// The names the system shows for the threads of this process (each
// thread's /proc/self/task/<tid>/comm): what ps, top and gdb show, to check
// the names the libraries give their threads.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace Quarn::Testing
{

inline std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (const dirent* entry = ::readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread that ended since the listing has no file left.
        if (std::getline(comm, name))
            names.push_back(name);
    }
    ::closedir(tasks);
    return names;
}

}
