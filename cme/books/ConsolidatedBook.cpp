/*
 * Merges a direct and an implied book into one consolidated book, each side on its own, as a
 * two-way merge by price. A carriage walks each source side past undefined levels, and the
 * consolidator tracks the target level being filled, so equal prices from both sources share one
 * level. Both source sides must run from best to worst price. The target stores pointers to the
 * source levels, not copies, so those levels must outlive its use and stay in place.
 */
#include "cme/books/ConsolidatedBook.h"

namespace Quarn::CME::Telq
{

namespace
{

// Shared placeholders for the part a consolidated level lacks, so its direct and implied pointers
// are never null.
const DirectPriceLevel s_nullDirect {};
const ImpliedPriceLevel s_nullImplied {};

// The merge state of one target side.
struct Consolidator
{
    ConsolidatedBook::Side& side;
    unsigned char depth;
    // The consolidated level being filled; 255 before the first one.
    unsigned char index = 255;
    Decimal price;
};

// One source side: the current position always rests on a defined level or
// at the end.
template <typename Level>
struct ConsolidatingCarriage
{
    ConsolidatingCarriage(const Level* first, const Level* last) noexcept
        : current(first)
        , end(last)
    {
        skipHoles();
    }

    bool exhausted() const noexcept { return current == end; }

    void advance() noexcept
    {
        ++current;
        skipHoles();
    }

    void skipHoles() noexcept
    {
        while (current != end && !current->defined)
            ++current;
    }

    const Level* current;
    const Level* end;
};

void setPart(ConsolidatedPriceLevel& level, const DirectPriceLevel& part) noexcept
{
    level.direct = &part;
}

void setPart(ConsolidatedPriceLevel& level, const ImpliedPriceLevel& part) noexcept
{
    level.implied = &part;
}

// One merge step: the carriage's level joins the level being filled when it
// has the same price, else starts the next one; false when the side is full.
template <typename Level>
bool consolidateAndAdvance(Consolidator& consolidator, ConsolidatingCarriage<Level>& carriage) noexcept
{
    const Level& level = *carriage.current;
    // Comparing with the last price alone is enough because the merge delivers equal prices one
    // after the other.
    if (consolidator.index == 255 || level.price != consolidator.price)
    {
        // The sum wraps from 255 to 0, so the first level needs no case of its own. A depth is at
        // most 255, so index 255 is refused below and never becomes a real level.
        const unsigned char next = static_cast<unsigned char>(consolidator.index + 1);
        if (next >= consolidator.depth)
            return false;
        consolidator.index = next;
        // The new level starts with both parts on the placeholders; setPart then replaces one, and
        // the other stays unless the second source has the same price.
        consolidator.side.resize(static_cast<unsigned char>(next + 1), ConsolidatedPriceLevel::null());
        consolidator.price = level.price;
    }
    setPart(consolidator.side[consolidator.index], level);
    carriage.advance();
    return true;
}

template <typename Level>
void feedRest(Consolidator& consolidator, ConsolidatingCarriage<Level>& carriage) noexcept
{
    while (!carriage.exhausted() && consolidateAndAdvance(consolidator, carriage))
    {
    }
}

// bidSide: the higher price is better; else the lower one.
void consolidateSide(ConsolidatedBook::Side& target, unsigned char depth, const DirectBook::Side& direct,
                     const ImpliedBook::Side& implied, bool bidSide) noexcept
{
    // Drops the pointers left by the previous merge before new levels are added.
    target.clear();
    ConsolidatingCarriage<DirectPriceLevel> directCarriage(direct.begin(), direct.end());
    ConsolidatingCarriage<ImpliedPriceLevel> impliedCarriage(implied.begin(), implied.end());
    Consolidator consolidator {target, depth, 255, Decimal()};
    while (!directCarriage.exhausted() && !impliedCarriage.exhausted())
    {
        const Decimal& directPrice = directCarriage.current->price;
        const Decimal& impliedPrice = impliedCarriage.current->price;
        // On equal prices the test is false and the implied level goes first; the direct one joins
        // it in a later step. With depth 2, direct bids 101, 100 and implied bids 101, 99 give 101
        // with both parts, then 100 direct only; 99 is refused.
        const bool directFirst = bidSide ? impliedPrice < directPrice : directPrice < impliedPrice;
        const bool stepped = directFirst ? consolidateAndAdvance(consolidator, directCarriage)
                                         : consolidateAndAdvance(consolidator, impliedCarriage);
        // The refused level is the better of the two heads, so nothing left in either source can
        // belong to the last level.
        if (!stepped)
            return;
    }
    // At least one carriage is at its end here, so at most one of these calls adds levels.
    feedRest(consolidator, directCarriage);
    feedRest(consolidator, impliedCarriage);
}

}

ConsolidatedPriceLevel::ConsolidatedPriceLevel() noexcept
    : direct(&s_nullDirect)
    , implied(&s_nullImplied)
{
}

const ConsolidatedPriceLevel& ConsolidatedPriceLevel::null() noexcept
{
    static const ConsolidatedPriceLevel level;
    return level;
}

// The target's own depth limits both sides, whatever the depths of the sources.
void consolidate(ConsolidatedBook& target, const DirectBook& direct, const ImpliedBook& implied)
{
    consolidateSide(target.bids, target.depth, direct.bids, implied.bids, true);
    consolidateSide(target.offers, target.depth, direct.offers, implied.offers, false);
}

// Built once on the first call; later calls return the same object, so its address can be kept.
const DirectBook& nullDirectBook() noexcept
{
    static const DirectBook book(nullptr, 0);
    return book;
}

const ImpliedBook& nullImpliedBook() noexcept
{
    static const ImpliedBook book(nullptr, 0);
    return book;
}

}
