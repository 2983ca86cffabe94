// ScratchFile: one temporary file for a fuzz target or test that must hand
// bytes to code reading a path. Created empty under /tmp, rewritten by each
// write(), removed when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace Quarn
{
namespace Testing
{

class ScratchFile
{
public:
    ScratchFile()
    {
        char name[] = "/tmp/quarn-scratch-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        path_ = name;
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }

    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the content with `size` bytes at `data`; returns the path.
    const std::string& write(const std::uint8_t* data, std::size_t size)
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file != nullptr)
        {
            if (size != 0)
                std::fwrite(data, 1, size, file);
            std::fclose(file);
        }
        return path_;
    }

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

}
}
