#include "cme/channel/tests/support/FakeExchange.h"

#include <cstring>

namespace Quarn::CME::Telq::Testing
{

namespace
{

std::uint32_t seqNumberOf(const std::vector<char>& packet)
{
    std::uint32_t seqNumber = 0;
    if (packet.size() >= sizeof seqNumber)
        std::memcpy(&seqNumber, packet.data(), sizeof seqNumber);
    return seqNumber;
}

}

FakeExchange::FakeExchange(Group feedA, Group feedB)
    : feedA_(std::move(feedA))
    , feedB_(std::move(feedB))
{
}

void FakeExchange::publish(const std::vector<std::vector<char>>& packets, const Faults& faults)
{
    const auto send = [this](const Group& group, const std::vector<char>& packet) {
        sender_.send(group.ip, group.port, std::string(packet.begin(), packet.end()));
    };
    const std::vector<char>* heldOnB = nullptr;
    for (const std::vector<char>& packet : packets)
    {
        const std::uint32_t seqNumber = seqNumberOf(packet);
        if (faults.lostOnA.count(seqNumber) == 0)
            send(feedA_, packet);
        if (faults.lostOnB.count(seqNumber) != 0)
            continue;
        if (heldOnB != nullptr)
        {
            send(feedB_, packet);
            send(feedB_, *heldOnB);
            heldOnB = nullptr;
            continue;
        }
        if (faults.swappedOnB.count({seqNumber, seqNumber + 1}) != 0)
        {
            heldOnB = &packet;
            continue;
        }
        send(feedB_, packet);
    }
    if (heldOnB != nullptr)
        send(feedB_, *heldOnB);
}

}
