/*
 * Turns the manager's relays and log records into text that tests compare, and supplies the memory
 * pool and settings the manager runs on. Relays pass their line through record() or recordLine()
 * into one list, which takeLines() empties.
 */
#include "cme/books/tests/support/RecordingHost.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace Quarn::CME::Telq::Testing
{

LogEntry* RecordingLogger::addEntry(LogSeverity::Enum severity)
{
    if (severity > level)
        return nullptr;
    category_ = LogCategory::Info;
    // The logger is its own single entry, so text from the previous record has to be cleared here.
    source_.clear();
    message_.clear();
    return this;
}

void RecordingLogger::commit()
{
    std::string line;
    toStr(line, category_);
    records.push_back(line + " " + source_ + " " + message_);
}

void* CountingPool::allocate(unsigned long size)
{
    if (failNext)
    {
        failNext = false;
        throw std::bad_alloc();
    }
    sizes.push_back(size);
    // aligned_alloc expects a multiple of the alignment, so the size is rounded up: 20 becomes 32.
    void* block = std::aligned_alloc(16, (size + 15) / 16 * 16);
    if (block == nullptr)
        throw std::bad_alloc();
    ++live;
    return block;
}

void CountingPool::deallocate(void* block)
{
    if (block == nullptr)
        return;
    --live;
    std::free(block);
}

RecordingHostState::RecordingHostState(const HandlerSettings& handler, const SessionSettings& session,
                                       MemoryPool* pool)
    : handlerSettings_(handler)
    , sessionSettings_(session)
    , ownPool_(pool == nullptr ? makeMemoryPool(16, 16, 256, 2) : nullptr)
    , pool_(pool == nullptr ? ownPool_ : pool)
{
}

RecordingHostState::~RecordingHostState()
{
    // Releases only the pool made here; one passed in stays with the caller.
    if (ownPool_ != nullptr)
        ownPool_->release();
}

RecordingHost::RecordingHost(const HandlerSettings& handler, const SessionSettings& session, MemoryPool* pool)
    : RecordingHostState(handler, session, pool)
    , SecurityManager<RecordingHost>(handlerSettings_, *pool_)
{
    configure(sessionSettings_);
}

std::vector<std::string> RecordingHost::takeLines()
{
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
}

void RecordingHost::record(const char* operation, const Security& security, const std::string& detail)
{
    std::string line = operation;
    line += ' ';
    logId(line, security);
    if (!detail.empty())
        line += ' ' + detail;
    recordLine(std::move(line));
}

void RecordingHost::recordLine(std::string line)
{
    // Stored before the hook runs, so the hook already finds the line in the list.
    lines_.push_back(std::move(line));
    if (onRecord_)
        onRecord_();
}

}
