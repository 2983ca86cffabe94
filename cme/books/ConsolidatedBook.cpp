#include "cme/books/ConsolidatedBook.h"

namespace Quarn::CME::Telq
{

namespace
{

const DirectPriceLevel s_nullDirect {};
const ImpliedPriceLevel s_nullImplied {};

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

}
