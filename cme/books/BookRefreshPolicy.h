// The two ways a book builder meets an update that does not fit the book,
// as policies of one builder design (MbpBookBuilderOf, MboBookBuilderOf).
// The session's gap-and-error handling picks one for the whole channel:
// StrictRefresh unless it is ContinueProcessing.
//
//   StrictRefresh    fails on any inconsistency between an update and the
//                    side; the caller then reports the book and, by the
//                    same setting, throws.
//   NaturalRefresh   repairs what it can: a market-by-price side grows
//                    with undefined holes, deletions of what the side does
//                    not hold are ignored, a change of an order the side
//                    does not hold adds it.
#pragma once

namespace Quarn::CME::Telq
{

struct StrictRefresh
{
    static constexpr bool repairs = false;
};

struct NaturalRefresh
{
    static constexpr bool repairs = true;
};

}
