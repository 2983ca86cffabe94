#include "ice/protocol/ThreadAffinity.h"

#include "foundation/Exception.h"
#include "foundation/NumericTraits.h"
#include "foundation/StringUtils.h"

#include <exception>
#include <vector>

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

// Inserts the number of every non-empty piece; false at the first piece that
// is not a whole number once trimmed. Such a piece is refused rather than read
// leniently: "x" or a blank piece must not silently bind CPU 0.
bool readCpus(const std::string& text, ThreadAffinity& affinity)
{
    std::vector<std::string> pieces;
    Util::split(text, ',', &pieces, true);
    for (std::string& piece : pieces)
    {
        Util::trimWhiteSpace(&piece);
        int cpu = 0;
        if (!Int32Traits::parse(
                piece.data(), piece.size(), NumberParseFlags::AllowPlus | NumberParseFlags::AllowMinus, cpu))
            return false;
        affinity.insert(cpu);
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
