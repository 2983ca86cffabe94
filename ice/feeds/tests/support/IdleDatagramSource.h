// IdleDatagramSource: a datagram source without a thread of its own, for
// feeds driven by the test: it keeps who is attached to which address, and
// delivers only what a test hands it.
#pragma once

#include "ice/feeds/DatagramSource.h"

#include <map>
#include <string>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class IdleDatagramSource final : public DatagramSource
{
public:
    void attach(const std::string& address, Receiver& receiver) override { receivers_[address] = &receiver; }
    void detach(const std::string& address) override { receivers_.erase(address); }

    // The receiver attached to the address, or null.
    Receiver* receiver(const std::string& address) const
    {
        const auto found = receivers_.find(address);
        return found == receivers_.end() ? nullptr : found->second;
    }

private:
    std::map<std::string, Receiver*> receivers_;
};

}
}
}
}
