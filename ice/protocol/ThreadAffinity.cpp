#include "ice/protocol/ThreadAffinity.h"

#include "foundation/Exception.h"
#include "foundation/NumericTraits.h"

#include <exception>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

bool isTrimmed(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r';
}

// A trimmed piece that is not a whole number is refused rather than read
// leniently: "x" or a blank piece must not silently bind CPU 0.
bool parseCpu(const char* first, const char* last, int& cpu) noexcept
{
    while (first != last && isTrimmed(*first))
        ++first;
    while (last != first && isTrimmed(*(last - 1)))
        --last;
    return Int32Traits::parse(first, static_cast<std::size_t>(last - first),
                              NumberParseFlags::AllowPlus | NumberParseFlags::AllowMinus, cpu);
}

// Inserts the number of every non-empty piece; false at the first piece that
// is not a whole number.
bool readCpus(const std::string& text, ThreadAffinity& affinity)
{
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t stop = text.find(',', start);
        if (stop == std::string::npos)
            stop = text.size();
        if (stop != start)
        {
            int cpu = 0;
            if (!parseCpu(text.data() + start, text.data() + stop, cpu))
                return false;
            affinity.insert(cpu);
        }
        start = stop + 1;
    }
    return true;
}

}

ThreadAffinity::ThreadAffinity()
    : cpus_(new std::set<int>())
{
}

ThreadAffinity::ThreadAffinity(const ThreadAffinity& other)
    : cpus_(new std::set<int>(*other.cpus_))
{
}

ThreadAffinity& ThreadAffinity::operator=(const ThreadAffinity& other)
{
    if (this != &other)
        *cpus_ = *other.cpus_;
    return *this;
}

ThreadAffinity::~ThreadAffinity()
{
    delete cpus_;
}

bool ThreadAffinity::empty() const noexcept
{
    return cpus_->empty();
}

bool ThreadAffinity::insert(int cpu)
{
    return cpus_->insert(cpu).second;
}

bool ThreadAffinity::erase(int cpu)
{
    return cpus_->erase(cpu) != 0;
}

void ThreadAffinity::clear() noexcept
{
    cpus_->clear();
}

void ThreadAffinity::copyTo(std::set<int>& cpus) const
{
    cpus.insert(cpus_->begin(), cpus_->end());
}

void ThreadAffinity::toString(std::string& text) const
{
    const char* separator = "";
    for (int cpu : *cpus_)
    {
        text += separator;
        Int32Traits::toString(cpu, text);
        separator = ",";
    }
}

ThreadAffinity ThreadAffinity::deserialize(const std::string& text)
{
    ThreadAffinity affinity;
    try
    {
        if (readCpus(text, affinity))
            return affinity;
    }
    catch (const std::exception&)
    {
        // Only an allocation can fail here; it gets the same report.
    }
    throw DomainException("Cannot deserialize thread affinity from text presentation [text=" + text + "].");
}

}
}
}
}
