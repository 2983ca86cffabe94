// Arbitrary bytes as the server's replies of one product-definition pass,
// read and decoded from memory. The first byte picks the mode: bit 0 replay
// (the bytes come as recorded TCP lines, split into entries of 1 to 8 bytes
// by bits 1 to 3) or live, bit 4 strip information. The pass must end with
// exactly one "done" line, and a failed pass must have reported an error:
// anything else, an escaping exception or a sanitizer report is a finding.
#include "ice/handler/ProductDefinitionSession.h"
#include "ice/handler/SessionTransport.h"

#include "ice/handler/tests/support/MemoryTransport.h"
#include "ice/handler/tests/support/SessionRecorder.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Quarn::ICE::iMpact::MarketData;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned mode = bytes[0];
    const std::string replies(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    SecurityDbProcessor::Settings settings;
    settings.timeout = std::chrono::milliseconds(0);
    TcpServerSettings server;
    server.ip = "10.0.0.1";
    server.port = 1;
    server.getStripInfoMessages = (mode & 0x10) != 0;
    MarketSubscription futures(4, MarketSubType::NonImplied, SecurityType::Futures, BookDepth::FOD);
    MarketSubscription options(5, MarketSubType::NonImplied, SecurityType::Options, BookDepth::TOP5PL);
    options.marketIds = {1, 2, 3};
    settings.servers["default"] = {server, {futures, options}};

    ListenerHolder holder;
    Testing::SessionRecorder recorder;
    recorder.attach(holder);
    recorder.decline(2);
    Quarn::Logging::LogFacility facility("Handler");
    std::atomic<bool> stop(false);
    Testing::MemoryTransport transport((mode & 1) != 0 ? std::string() : replies);
    ReplayQueue queue;
    if ((mode & 1) != 0)
    {
        const std::size_t piece = 1 + ((mode >> 1) & 7);
        for (std::size_t at = 0; at < replies.size(); at += piece)
            queue.push(replies.substr(at, piece));
    }
    ProductDefinitionSession session(
        settings, holder, nullptr, facility, recorder, transport, (mode & 1) != 0 ? &queue : nullptr, stop);
    session.run();

    std::size_t done = 0;
    bool failed = false;
    bool reported = false;
    for (const std::string& line : recorder.lines())
    {
        if (line.compare(0, 5, "done ") == 0)
        {
            ++done;
            failed = line == "done false";
        }
        reported = reported || line.compare(0, 14, "error Generic ") == 0;
    }
    if (done != 1 || (failed && !reported))
        std::abort();
    return 0;
}
