#include "system/ReadinessSet.h"

#include "system/SystemException.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using Quarn::Networking::ReadinessSet;

// Pipes whose read ends are watched.
class Pipes
{
public:
    explicit Pipes(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            int ends[2] = {-1, -1};
            if (::pipe(ends) != 0)
                throw std::runtime_error("pipe");
            read_.push_back(ends[0]);
            write_.push_back(ends[1]);
        }
    }
    ~Pipes()
    {
        for (int descriptor : read_)
            ::close(descriptor);
        for (int descriptor : write_)
            ::close(descriptor);
    }
    Pipes(const Pipes&) = delete;
    Pipes& operator=(const Pipes&) = delete;

    int reader(std::size_t i) const { return read_[i]; }
    void fill(std::size_t i) { ASSERT_EQ(1, ::write(write_[i], "x", 1)); }

private:
    std::vector<int> read_;
    std::vector<int> write_;
};

// The tags a wait hands out.
std::set<std::size_t> readyTags(ReadinessSet& set, int timeoutMs)
{
    std::set<std::size_t> tags;
    const int count = set.wait(timeoutMs);
    for (int i = 0; i < count; ++i)
        tags.insert(reinterpret_cast<std::size_t>(set.tag(static_cast<std::size_t>(i))));
    return tags;
}

TEST(ReadinessSet, AWaitHandsOutOnlyTheReadyDescriptors)
{
    struct Case
    {
        const char* name;
        std::vector<std::size_t> filled;
        std::vector<std::size_t> removed;
        std::set<std::size_t> expected;
    };
    const Case cases[] = {
        {"nothing ready", {}, {}, {}},
        {"one of many", {17}, {}, {18}},
        {"several", {0, 5, 39}, {}, {1, 6, 40}},
        {"a removed one is not reported", {3, 4}, {3}, {5}},
        {"all removed", {2}, {2}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        constexpr std::size_t s_count = 40;
        Pipes pipes(s_count);
        ReadinessSet set;
        // Tag i + 1: the null tag stays free for the owner's own use.
        for (std::size_t i = 0; i < s_count; ++i)
            set.add(pipes.reader(i), reinterpret_cast<void*>(i + 1), false);
        for (std::size_t i : c.filled)
            pipes.fill(i);
        for (std::size_t i : c.removed)
            set.remove(pipes.reader(i));
        EXPECT_EQ(readyTags(set, c.expected.empty() ? 0 : 1000), c.expected);
        // Level-triggered: what was not read is handed out again.
        EXPECT_EQ(readyTags(set, 0), c.expected);
    }
}

TEST(ReadinessSet, AnUnwatchableDescriptorIsNamed)
{
    ReadinessSet set;
    try
    {
        set.add(-1, nullptr, false);
        FAIL() << "no exception";
    }
    catch (const Quarn::System::SystemException& e)
    {
        EXPECT_NE(std::string(e.what()).find("ReadinessSet::add. Cannot watch descriptor -1"), std::string::npos)
            << e.what();
    }
    // Removing what is not watched is harmless.
    set.remove(-1);
    set.remove(12345);
    EXPECT_EQ(0, set.wait(0));
}

}
