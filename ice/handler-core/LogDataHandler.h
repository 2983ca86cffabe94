// LogDataHandler: the subscriber the log player hands each record of a
// (source, tag) pair to (LogPlayer.h, which names it LogPlayer::DataHandler).
// Apart from the player so that the pairs that keep subscribers need
// nothing of the player.
//
// Thread safety: called on the replay thread.
#pragma once

#include <functional>
#include <string>

#include <sys/time.h>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

// Receives one record: source, tag, data bytes, recorded time.
using LogDataHandler
    = std::function<void(const std::string& source, int tag, const std::string& data, const timeval& time)>;

}
}
}
