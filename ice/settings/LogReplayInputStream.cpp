/*
 * Defines the stream interface's virtual destructor in a single translation unit.
 */
#include "ice/settings/LogReplayInputStream.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

LogReplayInputStream::~LogReplayInputStream() = default;

}
}
}
}
