/*
 * Defines the listener interfaces' virtual destructors out of line, which on ABIs that place a
 * vtable with the first non-inline virtual function keeps the vtables in the library.
 */
#include "ice/feeds/Listeners.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

ErrorListener::~ErrorListener() = default;
WarningListener::~WarningListener() = default;
HandlerStateChangeListener::~HandlerStateChangeListener() = default;
LogReplayListener::~LogReplayListener() = default;
OrderBookChangeListener::~OrderBookChangeListener() = default;
OrderBookUpdateListener::~OrderBookUpdateListener() = default;
OrderBookBundleUpdateListener::~OrderBookBundleUpdateListener() = default;
FeedListener::~FeedListener() = default;

}
}
}
}
