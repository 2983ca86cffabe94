// TwinGroups: a worker's copy of the feed registry, its joined feeds grouped
// by receiver (a channel's A and B feeds of a kind, its "twins").
//
// The copy is taken again only when the registry has changed (its version),
// and keeps the feeds alive until the next copy. A group is numbered by its
// place in the copy; the numbers mean nothing after a refresh.
//
// Thread safety: one worker's own.
#pragma once

#include "cme/network/EngineFeed.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quarn::CME::Telq
{

class FeedRegistry;
class SharedReceiver;

class TwinGroups
{
public:
    // The feeds of one receiver: member(first .. first+count).
    struct Group
    {
        SharedReceiver* receiver;
        std::uint32_t first;
        std::uint32_t count;
    };

    TwinGroups();
    TwinGroups(const TwinGroups&) = delete;
    TwinGroups& operator=(const TwinGroups&) = delete;

    // Copies the registry and groups its feeds when it has changed; true
    // when it did (the group numbers changed).
    bool refresh(FeedRegistry& registry);
    // Lets the feeds of the last copy go.
    void clear() noexcept { feeds_.clear(); }

    const std::vector<std::shared_ptr<EngineFeed>>& feeds() const noexcept { return feeds_; }
    std::size_t size() const noexcept { return groups_.size(); }
    const Group& operator[](std::uint32_t index) const noexcept { return groups_[index]; }
    EngineFeed& member(const Group& group, std::uint32_t i) const noexcept { return *members_[group.first + i]; }
    EngineFeed* const* begin(const Group& group) const noexcept { return members_.data() + group.first; }
    EngineFeed* const* end(const Group& group) const noexcept { return members_.data() + group.first + group.count; }

    // The feed of a readiness key, with the number of its group; null when
    // the feed was disposed of (its slot empty, or used again) or is not
    // joined.
    EngineFeed* byKey(std::uint64_t key, std::uint32_t& group) const noexcept
    {
        const std::size_t slot = static_cast<std::size_t>(key & 0xffffffffu);
        EngineFeed* const feed = slot < EngineFeed::maxCount ? bySlot_[slot] : nullptr;
        if (feed == nullptr || feed->key() != key || groupOf_[slot] < 0)
            return nullptr;
        group = static_cast<std::uint32_t>(groupOf_[slot]);
        return feed;
    }
    // The group of a feed of the copy; -1 when it is not joined.
    std::int32_t groupOf(const EngineFeed& feed) const noexcept { return groupOf_[feed.slot()]; }

    bool anySignalled(const Group& group) const noexcept
    {
        for (EngineFeed* const* feed = begin(group); feed != end(group); ++feed)
            if ((*feed)->signalled())
                return true;
        return false;
    }
    bool anyHeld(const Group& group) const noexcept
    {
        for (EngineFeed* const* feed = begin(group); feed != end(group); ++feed)
            if ((*feed)->held())
                return true;
        return false;
    }
    void setHeld(const Group& group, bool held) const noexcept
    {
        for (EngineFeed* const* feed = begin(group); feed != end(group); ++feed)
            (*feed)->setHeld(held);
    }

    // Starts a sweep over the groups (a wake-up or a check), in which
    // markOnce is true once per group.
    void newSweep() noexcept { ++sweep_; }
    bool markOnce(std::uint32_t group) noexcept
    {
        if (marks_[group] == sweep_)
            return false;
        marks_[group] = sweep_;
        return true;
    }

private:
    std::vector<std::shared_ptr<EngineFeed>> feeds_;
    std::uint64_t version_ = 0;
    EngineFeed* bySlot_[EngineFeed::maxCount];
    std::int32_t groupOf_[EngineFeed::maxCount];
    std::vector<EngineFeed*> members_;
    std::vector<Group> groups_;
    std::vector<EngineFeed*> sorted_;
    // Per group: the sweep that last marked it.
    std::vector<std::uint64_t> marks_;
    std::uint64_t sweep_ = 0;
};

}
