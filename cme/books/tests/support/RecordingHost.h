// RecordingHost: a host of the security manager for tests. It holds the
// settings, a memory pool and a logger, and writes every relay the manager
// calls as one text line:
//
//   onDefinition $7 InstrumentDefinitionFuture54
//   onUndefined $7
//   onGap $7 rptSeq=9
//   onBookUpdate $7 Direct
//   onUnknownEntry type=X
//   onBookAtomicUpdate $7 type=0 action=1 level=5
//   onBookUpdateError $7 Atomic update can't be properly applied ...
//
// Log records go to `log` as "<Category> <source> <text>". Tests compare the
// lines taken after each step with a table.
#pragma once

#include "cme/books/SecurityManager.h"
#include "cme/channel/base/HandlerSettings.h"
#include "cme/channel/base/Logger.h"
#include "cme/channel/base/MemoryPool.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

// A logger that keeps every record as one line.
class RecordingLogger : public Logger, private LogEntry
{
public:
    LogEntry* addEntry(LogSeverity::Enum severity) override;

    // Records less important than this are not wanted. Default Debug (all).
    LogSeverity::Enum level = LogSeverity::Debug;
    std::vector<std::string> records;

private:
    void category(LogCategory::Enum category) override { category_ = category; }
    void source(const StrRef& source) override { source_ = source.str(); }
    std::string& message() override { return message_; }
    void commit() override;

    LogCategory::Enum category_ = LogCategory::Info;
    std::string source_;
    std::string message_;
};

// A pool over the heap that records the size of every block and can be made
// to fail.
class CountingPool : public MemoryPool
{
public:
    void release() override {}
    void* allocate(unsigned long size) override;
    void deallocate(void* block) override;

    // The next allocate() throws std::bad_alloc (once).
    bool failNext = false;
    std::vector<unsigned long> sizes;
    long live = 0;
};

// Settings, pool and logger live in a base constructed before the manager.
struct RecordingHostState
{
    RecordingHostState(const HandlerSettings& handler, const SessionSettings& session, MemoryPool* pool);
    ~RecordingHostState();

    HandlerSettings handlerSettings_;
    SessionSettings sessionSettings_;
    MemoryPool* ownPool_ = nullptr;
    MemoryPool* pool_;
    RecordingLogger logger_;
    std::string logSource_ = "7";
    std::vector<std::string> lines_;
};

class RecordingHost : private RecordingHostState, public SecurityManager<RecordingHost>
{
public:
    // A host over `pool`, or over a pool of its own when null. The manager is
    // configured with `session`.
    explicit RecordingHost(const HandlerSettings& handler = HandlerSettings(),
                           const SessionSettings& session = SessionSettings(), MemoryPool* pool = nullptr);

    // The lines recorded since the last call.
    std::vector<std::string> takeLines();
    RecordingLogger& recordingLogger() noexcept { return logger_; }
    SessionSettings& session() noexcept { return sessionSettings_; }

    // Host contract.
    const HandlerSettings& handlerSettings() const noexcept { return handlerSettings_; }
    const SessionSettings& sessionSettings() const noexcept { return sessionSettings_; }
    MemoryPool& memoryPool() noexcept { return *pool_; }
    Logger& logger() noexcept { return logger_; }
    const std::string& logSource() const noexcept { return logSource_; }

    template <typename Definition>
    void onDefinition(const Security& security, const MessageArgs<Definition>&)
    {
        record("onDefinition", security, Definition::name_);
    }
    void onUndefined(Security& security) { record("onUndefined", security, ""); }
    void onGap(const Security& security, unsigned int rptSeq)
    {
        record("onGap", security, "rptSeq=" + std::to_string(rptSeq));
    }
    void onBookUpdate(const Security& security, const MboBook&) { record("onBookUpdate", security, "Mbo"); }
    void onBookUpdate(const Security& security, const DirectBook&) { record("onBookUpdate", security, "Direct"); }
    void onBookUpdate(const Security& security, const ImpliedBook&) { record("onBookUpdate", security, "Implied"); }
    void onBookUpdate(const Security& security, const ConsolidatedBook&)
    {
        record("onBookUpdate", security, "Consolidated");
    }
    template <typename Message, typename Entry>
    void onBookAtomicUpdate(const Security& security, const SecurityDataArgs<Message, Entry>& args)
    {
        record("onBookAtomicUpdate", security, entryText(args.entry));
    }
    template <typename Book>
    void onBookUpdateError(const Security& security, const BookUpdateErrorArgs<Book>& args)
    {
        record("onBookUpdateError", security, args.details);
    }
    void onUnknownEntry(char type) { lines_.push_back(std::string("onUnknownEntry type=") + type); }

private:
    template <typename Entry>
    static std::string entryText(const Entry&)
    {
        return Entry::name_;
    }
    static std::string entryText(const IncrementalRefreshBook46::Entry& entry) { return bookEntryText(entry); }
    static std::string entryText(const IncrementalRefreshBook32::Entry& entry) { return bookEntryText(entry); }

    template <typename Entry>
    static std::string bookEntryText(const Entry& entry)
    {
        return std::string("type=") + char(entry.entryType()) + " action=" + std::to_string(int(entry.updateAction()))
            + " level=" + std::to_string(int(entry.priceLevel()));
    }

    void record(const char* operation, const Security& security, const std::string& detail);
};

}
