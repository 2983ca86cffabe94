// A watch whose time the test sets, and which can be made to fail.
#pragma once

#include "cme/protocol/Watch.h"

#include <stdexcept>

namespace Quarn::Testing
{

class ManualWatch : public CME::Telq::WatchService
{
public:
    // 2024-01-02 10:11:12.123456789 UTC.
    static constexpr std::uint64_t start_ = 1704190272123456789ull;

    const char* id() const override { return "Manual Watch"; }

    CME::Telq::Timestamp now() override
    {
        if (failing)
            throw std::runtime_error("The watch has stopped. ");
        return time;
    }

    CME::Telq::Timestamp time {start_};
    bool failing = false;
};

}
