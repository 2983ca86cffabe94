// Replays a fuzz target's seed corpus (every regular file of the folders or
// files named on the command line) through LLVMFuzzerTestOneInput, so the
// targets build and run under gcc and the sanitizers without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace
{
int replayFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}
}

int main(int argc, char** argv)
{
    int failures = 0;
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path root(argv[i]);
        if (std::filesystem::is_directory(root))
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            {
                if (entry.is_regular_file())
                {
                    failures += replayFile(entry.path());
                    ++replayed;
                }
            }
        }
        else if (std::filesystem::is_regular_file(root))
        {
            failures += replayFile(root);
            ++replayed;
        }
        else
        {
            std::fprintf(stderr, "no corpus at %s\n", root.c_str());
            ++failures;
        }
    }
    // The empty input is always worth one run.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("%zu corpus inputs replayed\n", replayed);
    return failures == 0 ? 0 : 1;
}
