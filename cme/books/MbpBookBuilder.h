// The builders that change a market-by-price book side.
//
// Design: one builder, MbpBookBuilderOf<Book, Policy>, whose refresh policy
// (BookRefreshPolicy.h) decides what an update that does not fit the side
// does: StrictMbpBookBuilder fails on any inconsistency between an entry and
// the side; MbpBookNaturalRefresher repairs what it can (it grows a side with
// undefined holes, ignores deletions of levels it does not hold). The book
// updater picks the builder of the session's policy at compile time and calls
// it directly. Builders are stateless process-wide singletons.
//
// Every operation takes the book's depth and the side to change, touches only
// the levels at and after the entry's position, allocates nothing, and
// returns true when the change was applied. Price levels are 1-based on the
// wire; index = MDPriceLevel - 1 in 8 bits, so level 0 becomes index 255,
// which every bound check refuses.
//
// Writing an entry into a level: MDEntryPx, MDEntrySize and NumberOfOrders
// (direct levels only) are written when present; an absent field leaves the
// slot's old content. The level is defined when at least one was present,
// and the write fails when none was.
//
// Thread safety: the builders have no state and may be shared by any number
// of threads.
#pragma once

#include "cme/books/BookRefreshPolicy.h"
#include "cme/books/MbpBook.h"
#include "cme/protocol/IncrementalRefreshMessages.h"
#include "cme/protocol/SnapshotMessages.h"

#include <cstdint>
#include <type_traits>

namespace Quarn::CME::Telq
{

// The builder of one refresh policy (BookRefreshPolicy.h). The two
// policies differ only in where a level may go (place), in a change of a
// level the side does not hold and in an erase of one:
//
//                     StrictRefresh                 NaturalRefresh
//   place (add)       within the depth, at most     any index within the
//                     right after the last level;   depth; levels skipped
//                     a full side drops its last    over stay undefined
//   change            a level the side holds        any level within the
//                                                   depth (the side grows)
//   erase             a level the side holds        any index within the
//                                                   depth; true when absent
template <typename Book, typename Policy>
class MbpBookBuilderOf final
{
public:
    using Side = typename Book::Side;
    using Level = typename Book::LevelType;

    static const MbpBookBuilderOf& instance()
    {
        static const MbpBookBuilderOf builder {};
        return builder;
    }

    bool add(std::uint8_t depth, Side& levels, const SnapshotFullRefresh52::Entry& entry) const
    {
        return addSnapshot(depth, levels, entry);
    }
    QUARN_CME_ALWAYS_INLINE bool add(std::uint8_t depth, Side& levels,
                                     const IncrementalRefreshBook46::Entry& entry) const
    {
        return addAt(depth, levels, levelIndex(entry), entry);
    }
    bool add(std::uint8_t depth, Side& levels, const SnapshotFullRefresh38::Entry& entry) const
    {
        return addSnapshot(depth, levels, entry);
    }
    QUARN_CME_ALWAYS_INLINE bool add(std::uint8_t depth, Side& levels,
                                     const IncrementalRefreshBook32::Entry& entry) const
    {
        return addAt(depth, levels, levelIndex(entry), entry);
    }

    bool change(std::uint8_t depth, Side& levels, const IncrementalRefreshBook46::Entry& entry) const
    {
        return changeAt(depth, levels, entry);
    }
    bool change(std::uint8_t depth, Side& levels, const IncrementalRefreshBook32::Entry& entry) const
    {
        return changeAt(depth, levels, entry);
    }

    // Removes the level at index (0 is price level 1).
    QUARN_CME_ALWAYS_INLINE bool erase(std::uint8_t depth, Side& levels, unsigned char index) const
    {
        if constexpr (Policy::repairs)
        {
            if (index >= depth)
                return false;
            if (index < levels.size())
                levels.erase(index);
            return true;
        }
        else
        {
            if (index >= levels.size())
                return false;
            levels.erase(index);
            return true;
        }
    }

    // Erase when MDEntryPx and MDEntrySize are both absent, else add.
    template <typename Entry>
    bool overlay(std::uint8_t depth, Side& levels, const Entry& entry) const
    {
        Decimal price;
        std::int32_t size = 0;
        if (!entry.entryPx(price) && !entry.entrySize(size))
            return erase(depth, levels, levelIndex(entry));
        return add(depth, levels, entry);
    }

    // The 0-based index of an incremental entry's MDPriceLevel, in 8 bits.
    template <typename Entry>
    static unsigned char levelIndex(const Entry& entry) noexcept
    {
        return static_cast<unsigned char>(entry.priceLevel() - 1);
    }

    // Writes the present fields of an entry into a level; true when any was.
    template <typename Entry>
    static bool write(Level& level, const Entry& entry) noexcept
    {
        bool present = false;
        Decimal price;
        if (entry.entryPx(price))
        {
            level.price = price;
            present = true;
        }
        std::int32_t value = 0;
        if (entry.entrySize(value))
        {
            level.quantity = value;
            present = true;
        }
        if constexpr (std::is_same_v<Level, DirectPriceLevel>)
        {
            if (entry.numberOfOrders(value))
            {
                level.numberOfOrders = value;
                present = true;
            }
        }
        level.defined = present;
        return present;
    }

    // Makes room for a new level at index and sets `slot` to the slot to
    // write; false when the policy refuses the index.
    static bool place(std::uint8_t depth, Side& levels, unsigned char index, Level*& slot) noexcept
    {
        if constexpr (Policy::repairs)
        {
            if (index >= depth)
                return false;
            unsigned end = levels.size() + 1u;
            if (end < index + 1u)
                end = index + 1u;
            if (end > depth)
                end = depth;
            levels.resize(static_cast<unsigned char>(end), Level());
            slot = &levels.insertExtrude(index);
            return true;
        }
        else
        {
            const unsigned char size = levels.size();
            if (size < depth)
            {
                if (index > size)
                    return false;
                slot = &levels.insert(index);
                return true;
            }
            if (index >= depth)
                return false;
            if (size > depth)
                levels.resize(depth, Level());
            slot = &levels.insertExtrude(index);
            return true;
        }
    }

private:
    template <typename Entry>
    QUARN_CME_ALWAYS_INLINE bool addAt(std::uint8_t depth, Side& levels, unsigned char index, const Entry& entry) const
    {
        Level* slot = nullptr;
        if (!place(depth, levels, index, slot))
            return false;
        return write(*slot, entry);
    }

    // A snapshot's MDPriceLevel is signed and optional: null, 0 and negative
    // levels fail.
    template <typename Entry>
    bool addSnapshot(std::uint8_t depth, Side& levels, const Entry& entry) const
    {
        signed char level = 0;
        if (!entry.priceLevel(level) || level < 1)
            return false;
        return addAt(depth, levels, static_cast<unsigned char>(level - 1), entry);
    }

    template <typename Entry>
    QUARN_CME_ALWAYS_INLINE bool changeAt(std::uint8_t depth, Side& levels, const Entry& entry) const
    {
        const unsigned char index = levelIndex(entry);
        if constexpr (Policy::repairs)
        {
            if (index >= depth)
                return false;
            if (index >= levels.size())
                levels.resize(static_cast<unsigned char>(index + 1), Level());
        }
        else if (index >= levels.size())
        {
            return false;
        }
        return write(levels[index], entry);
    }
};

template <typename Book>
using StrictMbpBookBuilder = MbpBookBuilderOf<Book, StrictRefresh>;
template <typename Book>
using MbpBookNaturalRefresher = MbpBookBuilderOf<Book, NaturalRefresh>;

// Applies the MDUpdateAction of an incremental entry to one side of a book
// of `depth` with `builder`; false when it failed:
//
//   New, Change, Delete   add, change, erase at the entry's level
//   DeleteThru            the side becomes empty; never fails
//   DeleteFrom            erase(0) MDPriceLevel times, up to the first failure
//   Overlay               overlay
//   any other action      fails, nothing changes
//
// Builder is one of the two builders above. The first three are
// applyCommonMbpBookUpdate (inline, chosen by commonMbpBookUpdate), the
// others applyRareMbpBookUpdate.
template <typename Builder, typename Entry>
QUARN_CME_ALWAYS_INLINE bool applyCommonMbpBookUpdate(const Builder& builder, std::uint8_t depth,
                                                      typename Builder::Side& side, const Entry& entry,
                                                      UpdateAction::Enum action)
{
    // Without the jump table of a switch.
    if (action == UpdateAction::Change)
        return builder.change(depth, side, entry);
    if (action == UpdateAction::New)
        return builder.add(depth, side, entry);
    if (action == UpdateAction::Delete)
        return builder.erase(depth, side, builder.levelIndex(entry));
    return false;
}

template <typename Builder, typename Entry>
[[gnu::noinline]] bool applyRareMbpBookUpdate(const Builder& builder, std::uint8_t depth,
                                              typename Builder::Side& side, const Entry& entry)
{
    switch (entry.updateAction())
    {
    case UpdateAction::DeleteThru:
        side.clear();
        return true;
    case UpdateAction::DeleteFrom:
        for (unsigned i = 0; i < entry.priceLevel(); ++i)
        {
            if (!builder.erase(depth, side, 0))
                return false;
        }
        return true;
    case UpdateAction::Overlay:
        return builder.overlay(depth, side, entry);
    default:
        return false;
    }
}

// Whether an action is one of applyCommonMbpBookUpdate.
inline bool commonMbpBookUpdate(UpdateAction::Enum action) noexcept
{
    return static_cast<std::uint32_t>(action) <= UpdateAction::Delete;
}

}
