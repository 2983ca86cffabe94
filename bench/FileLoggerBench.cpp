// links: quarn_cme_base
// One packet record into a file logger: the log time, the header, the Base64
// text of a 400-byte packet, two writes and a flush. The file rolls over
// every 256 MiB; the files go with the temporary directory at the end.
#include "cme/base/FileLogger.h"
#include "cme/base/PacketRecord.h"
#include "cme/network/NetFeed.h"
#include "cme/network/SharedPacket.h"
#include "foundation/RefPtr.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{

using namespace Quarn::CME::Telq;

void packetRecord(benchmark::State& state)
{
    char directory[] = "/tmp/quarn-logger-bench-XXXXXX";
    if (::mkdtemp(directory) == nullptr)
    {
        state.SkipWithError("no temporary directory");
        return;
    }
    {
        FileLoggerSettings settings;
        settings.filename = std::string(directory) + "/" + makeLogFilename(310);
        settings.fileSizeLimit = 256ull << 20;
        FileLogger logger(settings);

        NetFeed feed;
        feed.id = "310IA";
        SharedPacketFactory factory(1420);
        Quarn::RefPtr<SharedPacket> packet(factory.construct(), false);
        const std::size_t size = static_cast<std::size_t>(state.range(0));
        for (std::size_t i = 0; i < size; ++i)
            packet->payload()[i] = static_cast<char>(i * 7);
        packet->setData(packet->payload(), size);
        packet->setSource(&feed);
        packet->setReceiveTime(UtcWatch::now());

        for (auto _ : state)
            logPacketRecord(logger, *packet, feed.id);
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    }
    std::filesystem::remove_all(directory);
}

}

BENCHMARK(packetRecord)->Arg(400);
