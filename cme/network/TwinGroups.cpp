/*
 * Rebuilds a worker's view of the registry so that feeds sharing a receiver lie next to each other
 * in one array. When the version has moved, refresh clears the old copy's slots, takes a new copy,
 * counts the joined feeds per receiver and then places them, as a counting sort does.
 */
#include "cme/network/TwinGroups.h"

#include "cme/network/FeedRegistry.h"

namespace Quarn::CME::Telq
{

TwinGroups::TwinGroups()
{
    feeds_.reserve(EngineFeed::maxCount);
    members_.reserve(EngineFeed::maxCount);
    groups_.reserve(EngineFeed::maxCount);
    sorted_.reserve(EngineFeed::maxCount);
    marks_.reserve(EngineFeed::maxCount);
    for (EngineFeed*& feed : bySlot_)
        feed = nullptr;
    for (std::int32_t& group : groupOf_)
        group = -1;
}

bool TwinGroups::refresh(FeedRegistry& registry)
{
    if (!registry.changedSince(version_))
        return false;
    // Must come before the copy, while feeds_ still names the slots that the old one filled.
    for (const std::shared_ptr<EngineFeed>& feed : feeds_)
    {
        bySlot_[feed->slot()] = nullptr;
        groupOf_[feed->slot()] = -1;
    }
    registry.copy(feeds_, version_);
    members_.clear();
    groups_.clear();
    for (const std::shared_ptr<EngineFeed>& pointer : feeds_)
    {
        EngineFeed& feed = *pointer;
        bySlot_[feed.slot()] = &feed;
        if (feed.group() != nullptr)
            members_.push_back(&feed);
    }
    // Twins side by side; registry order within a receiver. The receivers
    // are read once: a drop meanwhile raises the version again.
    sorted_.clear();
    for (EngineFeed* feed : members_)
    {
        SharedReceiver* const receiver = feed->group();
        // The feed may have left its receiver since the test in the loop above.
        if (receiver == nullptr)
            continue;
        std::size_t g = 0;
        while (g < groups_.size() && groups_[g].receiver != receiver)
            ++g;
        if (g == groups_.size())
            groups_.push_back(Group {receiver, 0, 0});
        ++groups_[g].count;
        groupOf_[feed->slot()] = static_cast<std::int32_t>(g);
        sorted_.push_back(feed);
    }
    // Counts of 2 and 1 give the groups first 0 and 2; count then restarts at zero as the fill
    // position and climbs back to its old value.
    std::uint32_t first = 0;
    for (Group& group : groups_)
    {
        group.first = first;
        first += group.count;
        group.count = 0;
    }
    members_.assign(sorted_.size(), nullptr);
    for (EngineFeed* feed : sorted_)
    {
        Group& group = groups_[static_cast<std::size_t>(groupOf_[feed->slot()])];
        members_[group.first + group.count++] = feed;
    }
    sorted_.clear();
    // Once newSweep has run, sweep_ is above 0, so a mark of 0 leaves every new group unmarked.
    marks_.assign(groups_.size(), 0);
    return true;
}

}
