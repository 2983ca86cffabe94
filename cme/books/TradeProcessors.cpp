/*
 * Throws for order IDs left without a trade, or trades left without order IDs.
 */
#include "cme/books/TradeProcessors.h"

#include <stdexcept>

namespace Quarn::CME::Telq
{

void throwBadTradeSummaryMapping()
{
    throw std::runtime_error(
        "Cannot successfully match trade summaries with order details. Probably, data is incomplete or corrupted. ");
}

}
