// The CPUs to which the client wants the library's processing thread bound.
//
// Thread safety: a plain value without internal locking; one object must not
// be changed while another thread reads it.
#pragma once

#include "foundation/Export.h"

#include <set>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

// An ordered set of distinct CPU numbers; empty means no affinity requested.
// Copies are deep.
class QUARN_API ThreadAffinity
{
public:
    ThreadAffinity();
    ThreadAffinity(const ThreadAffinity& other);
    ThreadAffinity& operator=(const ThreadAffinity& other);
    ~ThreadAffinity();

    bool empty() const noexcept;
    // True when `cpu` was not in the set yet.
    bool insert(int cpu);
    // True when `cpu` was in the set.
    bool erase(int cpu);
    void clear() noexcept;

    // Inserts every number into `cpus`, keeping what it holds.
    void copyTo(std::set<int>& cpus) const;

    // Appends the numbers in ascending order, in decimal, separated by ","
    // (the set {0, 2, 5} gives 0,2,5; an empty set nothing).
    void toString(std::string& text) const;

    // Reads the text form: pieces separated by ",", empty pieces skipped, each
    // piece trimmed of blanks, tabs and carriage returns and then a whole
    // decimal number (an optional sign, digits, within int). Throws
    // Quarn::DomainException "Cannot deserialize thread affinity from text
    // presentation [text=<text>]." for any other piece.
    static ThreadAffinity deserialize(const std::string& text);

private:
    std::set<int>* cpus_;
};

}
}
}
}
