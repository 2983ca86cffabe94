// Arbitrary bytes as the first log file of a replay into a handler of
// channel 310 (direct books kept): whatever the head and the records hold, the
// replay reports issues and returns; it never crashes, hangs or throws.
#include "cme/base/Logger.h"
#include "cme/channel/Handler.h"
#include "cme/channel/HandlerListener.h"
#include "cme/channel/SecurityListener.h"
#include "tests/support/ScratchFile.h"

#include <cstddef>
#include <cstdint>

namespace
{

class Counter : public Quarn::CME::Telq::HandlerListener, public Quarn::CME::Telq::SecurityListener
{
public:
    void onWarning(Quarn::CME::Telq::Handler&, const Quarn::CME::Telq::IssueArgs&) override { ++issues; }
    void onError(Quarn::CME::Telq::Handler&, const Quarn::CME::Telq::IssueArgs&) override { ++issues; }
    std::uint64_t issues = 0;
};

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Quarn::CME::Telq;
    static Quarn::Testing::ScratchFile s_file;

    HandlerSettings settings;
    settings.channel = 310;
    Handler handler(settings);
    Counter counter;
    NullLogger quiet;
    handler.registerListener(counter);
    handler.registerSecurityListener(counter);
    handler.bindLogger(quiet);
    ReplaySettings replay;
    replay.logFiles.push_back(s_file.write(data, size));
    handler.replay(replay);
    return 0;
}
