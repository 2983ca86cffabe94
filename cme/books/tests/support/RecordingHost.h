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
//   onTrade $7 rptSeq=3 orders=[11/5,12/2]
//   onOpeningPrice $7 IncrementalRefreshSessionStatistics51.Entry rptSeq=4
//   onStatus $7 SecurityStatus30
//   onRecovery $7 SnapshotFullRefresh52
//
// Log records go to `log` as "<Category> <source> <text>". Tests compare the
// lines taken after each step with a table.
#pragma once

#include "cme/base/HandlerSettings.h"
#include "cme/base/Logger.h"
#include "cme/base/MemoryPool.h"
#include "cme/books/SecurityManager.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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
    Logger* boundLogger_ = &logger_;
    std::string logSource_ = "7";
    std::vector<std::string> lines_;
    // Run after every line is recorded, when set.
    std::function<void()> onRecord_;
};

class RecordingHost final : private RecordingHostState, public SecurityManager<RecordingHost>
{
public:
    // A host over `pool`, or over a pool of its own when null. The manager is
    // configured with `session`.
    explicit RecordingHost(const HandlerSettings& handler = HandlerSettings(),
                           const SessionSettings& session = SessionSettings(), MemoryPool* pool = nullptr);

    // The lines recorded since the last call.
    std::vector<std::string> takeLines();
    RecordingLogger& recordingLogger() noexcept { return logger_; }
    // The logger handed to the manager from now on (the recording one
    // before).
    void bindLogger(Logger& logger) noexcept { boundLogger_ = &logger; }
    // Runs `hook` after every line recorded from now on.
    void afterEachLine(std::function<void()> hook) { onRecord_ = std::move(hook); }
    SessionSettings& session() noexcept { return sessionSettings_; }

    // Host contract.
    const HandlerSettings& handlerSettings() const noexcept { return handlerSettings_; }
    const SessionSettings& sessionSettings() const noexcept { return sessionSettings_; }
    MemoryPool& memoryPool() noexcept { return *pool_; }
    Logger& logger() noexcept { return *boundLogger_; }
    const std::string& logSource() const noexcept { return logSource_; }

    // The manager's relays reach the operations below, without a handler.
    template <typename Call>
    void relay(Call&& call)
    {
        call(*this);
    }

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
    template <typename Book>
    void onBookUpdate(const Security& security, const Book& book)
    {
        if (!silent)
            record("onBookUpdate", security, bookName(book));
    }
    template <typename Message, typename Entry>
    void onBookAtomicUpdate(const Security& security, const SecurityDataArgs<Message, Entry>& args)
    {
        if (!silent)
            record("onBookAtomicUpdate", security, entryText(args.entry));
    }

    // Book updates and book entries are not recorded while set, so that the
    // host takes no memory for them.
    bool silent = false;
    template <typename Book>
    void onBookUpdateError(const Security& security, const BookUpdateErrorArgs<Book>& args)
    {
        record("onBookUpdateError", security, args.details);
    }
    void onUnknownEntry(char type) { recordLine(std::string("onUnknownEntry type=") + type); }

    template <typename Message, typename Entry>
    void onTrade(const Security& security, const TradeSummaryArgs<Message, Entry>& args)
    {
        std::string orders;
        for (const TradeOrderIds::Details& details : args.orderIds)
            orders += (orders.empty() ? "" : ",") + std::to_string(details.orderId) + "/" + std::to_string(details.lastQty);
        record("onTrade", security, "rptSeq=" + std::to_string(args.entry.rptSeq()) + " orders=[" + orders + "]");
    }

    template <typename Message, typename Entry>
    void onTrade(const Security& security, const SecurityDataArgs<Message, Entry>& args)
    {
        record("onTrade", security, entryText(args.entry));
    }

#define QUARN_RECORDING_ENTRY_RELAY(operation)                                                                         \
    template <typename Message, typename Entry>                                                                        \
    void operation(const Security& security, const SecurityDataArgs<Message, Entry>& args)                            \
    {                                                                                                                  \
        record(#operation, security, entryText(args.entry));                                                           \
    }
    QUARN_RECORDING_ENTRY_RELAY(onOpeningPrice)
    QUARN_RECORDING_ENTRY_RELAY(onHighTradePrice)
    QUARN_RECORDING_ENTRY_RELAY(onLowTradePrice)
    QUARN_RECORDING_ENTRY_RELAY(onHighestBid)
    QUARN_RECORDING_ENTRY_RELAY(onLowestOffer)
    QUARN_RECORDING_ENTRY_RELAY(onSettlementPrice)
    QUARN_RECORDING_ENTRY_RELAY(onClearedVolume)
    QUARN_RECORDING_ENTRY_RELAY(onOpenInterest)
    QUARN_RECORDING_ENTRY_RELAY(onFixingPrice)
    QUARN_RECORDING_ENTRY_RELAY(onLimitsAndBanding)
    QUARN_RECORDING_ENTRY_RELAY(onElectronicVolume)
    QUARN_RECORDING_ENTRY_RELAY(onQuoteRequest)
#undef QUARN_RECORDING_ENTRY_RELAY

    template <typename Message>
    void onStatus(const Security& security, const MessageArgs<Message>&)
    {
        record("onStatus", security, Message::name_);
    }
    void onGroupStatus(const MessageArgs<SecurityStatus30>& args)
    {
        recordLine("onGroupStatus " + args.message.securityGroup().str());
    }
    template <typename Message>
    void onRecovery(const Security& security, const MessageArgs<Message>&)
    {
        record("onRecovery", security, Message::name_);
    }

private:
    static const char* bookName(const MboBook&) { return "Mbo"; }
    static const char* bookName(const DirectBook&) { return "Direct"; }
    static const char* bookName(const ImpliedBook&) { return "Implied"; }
    static const char* bookName(const ConsolidatedBook&) { return "Consolidated"; }

    template <typename Entry>
    static std::string entryText(const Entry& entry)
    {
        std::string text = Entry::name_;
        if constexpr (hasRptSeq<Entry>(0))
            text += " rptSeq=" + std::to_string(entry.rptSeq());
        return text;
    }
    template <typename Entry>
    static constexpr auto hasRptSeq(int) -> decltype(std::declval<Entry>().rptSeq(), true)
    {
        return true;
    }
    template <typename Entry>
    static constexpr bool hasRptSeq(long)
    {
        return false;
    }
    template <typename OrderIdEntry, typename Entry>
    static std::string entryText(const IncrementalRefreshBookCombinedEntry<OrderIdEntry, Entry>& combined)
    {
        return "order=" + std::to_string(combined.orderIdEntry.orderId()) + " " + bookEntryText(combined.entry);
    }
    static std::string entryText(const SnapshotFullRefresh52::Entry& entry) { return snapshotEntryText(entry); }
    static std::string entryText(const SnapshotFullRefresh38::Entry& entry) { return snapshotEntryText(entry); }
    template <typename Entry>
    static std::string snapshotEntryText(const Entry& entry)
    {
        signed char level = 0;
        std::string text = std::string("type=") + char(entry.entryType());
        if (entry.priceLevel(level))
            text += " level=" + std::to_string(int(level));
        return text;
    }
    static std::string entryText(const SnapshotFullRefreshOrderBook53::Entry& entry) { return snapshotOrderText(entry); }
    static std::string entryText(const SnapshotFullRefreshOrderBook44::Entry& entry) { return snapshotOrderText(entry); }
    template <typename Entry>
    static std::string snapshotOrderText(const Entry& entry)
    {
        return "order=" + std::to_string(entry.orderId()) + " type=" + char(entry.entryType());
    }
    static std::string entryText(const IncrementalRefreshOrderBook47::Entry& entry) { return orderEntryText(entry); }
    static std::string entryText(const IncrementalRefreshOrderBook43::Entry& entry) { return orderEntryText(entry); }
    template <typename Entry>
    static std::string orderEntryText(const Entry& entry)
    {
        unsigned long id = 0;
        entry.orderId(id);
        return "order=" + std::to_string(id) + " type=" + char(entry.entryType())
            + " action=" + std::to_string(int(entry.updateAction()));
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
    void recordLine(std::string line);
};

}
