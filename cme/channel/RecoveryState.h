// The states of a recovery engine (instrument, market, and each market
// engine), and what taking a packet led to.
#pragma once

#include "cme/channel/HandlerListener.h"

#include <cstdint>
#include <utility>

namespace Quarn::CME::Telq
{

struct RecoveryState
{
    enum Enum : std::int32_t
    {
        // Packets are processed.
        Running = 0,
        // The end is being reported; Idle once the report returns, unless
        // the report began a new recovery.
        Completing = 1,
        // No recovery; packets are ignored.
        Idle = 2
    };
};

// What a recovery's step led to, returned to the channel, which reports an
// end: the recovery runs on (or was not running), or it ended as `end`
// says. The recovery stays Completing until the channel has reported the
// end (endReported of the recovery).
class RecoveryOutcome
{
public:
    static RecoveryOutcome running() noexcept { return RecoveryOutcome(); }
    static RecoveryOutcome ended(RecoveryCompletionStatus::Enum status, std::string details = std::string())
    {
        return RecoveryOutcome(RecoveryCompletionArgs(status, std::move(details)));
    }

    bool ended() const noexcept { return ended_; }
    // The end; Succeeded without details while running.
    const RecoveryCompletionArgs& end() const noexcept { return end_; }

private:
    RecoveryOutcome() noexcept : end_(RecoveryCompletionStatus::Succeeded) {}
    explicit RecoveryOutcome(RecoveryCompletionArgs end) : ended_(true), end_(std::move(end)) {}

    bool ended_ = false;
    RecoveryCompletionArgs end_;
};

}
