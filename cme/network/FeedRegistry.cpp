#include "cme/network/FeedRegistry.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Quarn::CME::Telq
{

FeedRegistry::FeedRegistry(std::size_t sets)
    : used_(maxFeeds_, false)
    , generation_(maxFeeds_, 0)
{
    items_.reserve(maxFeeds_);
    slots_.reserve(maxFeeds_);
    for (std::size_t i = 0; i < sets; ++i)
        sets_.push_back(std::make_unique<Networking::ReadinessSet>());
    receiversOfSet_.assign(sets, 0);
    assignments_.reserve(maxFeeds_);
}

FeedRegistry::~FeedRegistry() = default;

void FeedRegistry::throwFull() const
{
    throw std::runtime_error("Cannot construct a new feed because feed engine reached its capacity limits "
                             "[maxFeedCount="
        + std::to_string(capacity()) + "]. ");
}

std::uint64_t FeedRegistry::nextKey(std::size_t& slot)
{
    if (items_.size() >= capacity())
        throwFull();
    slot = 0;
    while (used_[slot])
        ++slot;
    // A report still in a worker's hands for the slot's last feed carries
    // the old generation, and is told apart.
    return (static_cast<std::uint64_t>(++generation_[slot]) << 32) | slot;
}

void FeedRegistry::insert(std::shared_ptr<EngineFeed> feed, std::size_t slot)
{
    items_.push_back(std::move(feed));
    slots_.push_back(slot);
    used_[slot] = true;
    changed();
}

void FeedRegistry::remove(const EngineFeed& feed)
{
    std::shared_ptr<EngineFeed> removed;
    {
        Concurrency::MutexHold hold(mutex_);
        const auto found = std::find_if(items_.begin(), items_.end(),
            [&](const std::shared_ptr<EngineFeed>& item) { return item.get() == &feed; });
        if (found == items_.end())
            return;
        const auto index = found - items_.begin();
        removed = std::move(*found);
        items_.erase(found);
        used_[slots_[static_cast<std::size_t>(index)]] = false;
        slots_.erase(slots_.begin() + index);
        changed();
    }
    // The feed goes here unless a worker still holds it in its copy of the
    // registry, out of the registry's mutex in either case. A worker waiting
    // for reports would hold it (its socket, its buffers) until a packet of
    // another feed or a deadline woke it: nudged, it copies the registry
    // again at once and lets it go.
    const bool held = removed.use_count() > 1;
    removed.reset();
    if (held)
        for (const std::unique_ptr<Networking::ReadinessSet>& set : sets_)
            set->nudge();
}

std::vector<std::shared_ptr<EngineFeed>> FeedRegistry::takeAll()
{
    std::vector<std::shared_ptr<EngineFeed>> items;
    Concurrency::MutexHold hold(mutex_);
    items.swap(items_);
    slots_.clear();
    return items;
}

std::size_t FeedRegistry::released() const
{
    Concurrency::MutexHold hold(mutex_);
    const std::int32_t alive = alive_.load(std::memory_order_acquire);
    return alive > static_cast<std::int32_t>(items_.size()) ? static_cast<std::size_t>(alive) - items_.size() : 0;
}

std::size_t FeedRegistry::count() const
{
    Concurrency::MutexHold hold(mutex_);
    return items_.size();
}

void FeedRegistry::copy(std::vector<std::shared_ptr<EngineFeed>>& out, std::uint64_t& version) const
{
    Concurrency::MutexHold hold(mutex_);
    version = version_.load(std::memory_order_acquire);
    out.assign(items_.begin(), items_.end());
}

Networking::ReadinessSet& FeedRegistry::assign(const SharedReceiver* receiver)
{
    Concurrency::MutexHold hold(mutex_);
    for (Assignment& assignment : assignments_)
    {
        if (assignment.receiver == receiver)
        {
            ++assignment.feeds;
            return *sets_[assignment.set];
        }
    }
    const std::size_t set = static_cast<std::size_t>(
        std::min_element(receiversOfSet_.begin(), receiversOfSet_.end()) - receiversOfSet_.begin());
    ++receiversOfSet_[set];
    assignments_.push_back(Assignment {receiver, set, 1});
    return *sets_[set];
}

void FeedRegistry::unassign(const SharedReceiver* receiver) noexcept
{
    Concurrency::MutexHold hold(mutex_);
    for (std::size_t i = 0; i < assignments_.size(); ++i)
    {
        Assignment& assignment = assignments_[i];
        if (assignment.receiver != receiver)
            continue;
        if (--assignment.feeds == 0)
        {
            --receiversOfSet_[assignment.set];
            assignments_[i] = assignments_.back();
            assignments_.pop_back();
        }
        return;
    }
}

}
