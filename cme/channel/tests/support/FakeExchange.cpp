/*
 * Sends scripted packets over two multicast feeds, either once with chosen losses and swaps or
 * round after round from a background thread. The one-shot path reads each packet's sequence
 * number and looks it up in the fault sets to decide what each feed gets. The looping path shares
 * only its stop flag and round count with other threads, both under one mutex.
 */
#include "cme/channel/tests/support/FakeExchange.h"

#include <chrono>
#include <cstring>

namespace Quarn::CME::Telq::Testing
{

namespace
{

std::uint32_t seqNumberOf(const std::vector<char>& packet)
{
    // A packet shorter than four bytes counts as number 0.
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
        // Checked before any swap, so a packet held back stays held until the next one that does
        // go out on B.
        if (faults.lostOnB.count(seqNumber) != 0)
            continue;
        if (heldOnB != nullptr)
        {
            send(feedB_, packet);
            send(feedB_, *heldOnB);
            heldOnB = nullptr;
            continue;
        }
        // With the pair {3, 4}, packets 2, 3, 4, 5 reach B as 2, 4, 3, 5.
        if (faults.swappedOnB.count({seqNumber, seqNumber + 1}) != 0)
        {
            heldOnB = &packet;
            continue;
        }
        send(feedB_, packet);
    }
    // A held packet with no successor on B still goes out, last.
    if (heldOnB != nullptr)
        send(feedB_, *heldOnB);
}

// The thread member is declared last, so the rest is constructed before run() uses it.
FakeExchange::Loop::Loop(Group feedA, Group feedB, std::vector<std::vector<char>> packets, int pauseMs)
    : feedA_(std::move(feedA))
    , feedB_(std::move(feedB))
    , packets_(std::move(packets))
    , pauseMs_(pauseMs)
    , thread_([this] { run(); })
{
}

FakeExchange::Loop::~Loop()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
}

std::size_t FakeExchange::Loop::rounds()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return rounds_;
}

void FakeExchange::Loop::run()
{
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stop_)
    {
        // Sending without the lock keeps rounds() and the destructor from blocking on it; stop_ is
        // read again only after the whole round.
        hold.unlock();
        for (const std::vector<char>& packet : packets_)
        {
            const std::string bytes(packet.begin(), packet.end());
            sender_.send(feedA_.ip, feedA_.port, bytes);
            sender_.send(feedB_.ip, feedB_.port, bytes);
        }
        hold.lock();
        ++rounds_;
        // Pacing of the publisher, not synchronisation: the round ends early
        // when the loop is stopped.
        stopped_.wait_for(hold, std::chrono::milliseconds(pauseMs_), [this] { return stop_; });
    }
}

}
