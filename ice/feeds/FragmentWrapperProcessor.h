// FragmentWrapperProcessor: rebuilds a multicast message that the exchange
// split into 'Z' fragment wrappers (internal).
//
// A message is rebuilt from its fragments in order: the fragment at offset 0
// starts it (always, dropping any partial message) and sizes the buffer to
// the announced total length; each further fragment must continue exactly
// where the bytes received so far end and must announce the same total. The
// message is complete when every one of its bytes has arrived. A fragment
// that leaves a hole or overlaps, or that announces another total, discards
// the partial message, so a lost fragment can never complete a message with
// stale or zero bytes; the fragments up to the next offset 0 are ignored.
//
// The buffer keeps its capacity between messages.
//
// Thread safety: none; owned by one feed and used on its thread.
#pragma once

#include "ice/protocol/FragmentWrapper.h"

#include "ice/handler-core/LogFacility.h"
#include "ice/handler-core/Logger.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

class FragmentWrapperProcessor
{
public:
    // `facility` (the owning feed's) and `logger` may be null; neither is
    // owned.
    FragmentWrapperProcessor(const Logging::LogFacility* facility, Logging::Logger* logger);

    FragmentWrapperProcessor(const FragmentWrapperProcessor&) = delete;
    FragmentWrapperProcessor& operator=(const FragmentWrapperProcessor&) = delete;

    // Decodes one 'Z' message (`data` at its type character, `size` the
    // bytes that may be read) and returns whether the message it belongs to
    // is now complete. Writes "Process <wrapper>." at DEBUG. Throws the
    // decoder's Error for a wrapper too short for its head or its bytes,
    // changing nothing.
    bool process(const char* data, std::size_t size);

    // The rebuilt message (its type character first) and its size; valid
    // after process returned true, until the next process or reset.
    const char* payload() const noexcept { return rebuildBuffer_.data(); }
    std::size_t payloadSize() const noexcept { return rebuildBuffer_.size(); }

    // Drops any partial message.
    void reset() noexcept
    {
        inProgress_ = false;
        received_ = 0;
    }

    const FragmentWrapper& lastFragment() const noexcept { return lastFragment_; }

private:
    const Logging::LogFacility* facility_;
    Logging::Logger* logger_;
    FragmentWrapper lastFragment_;
    std::vector<char> rebuildBuffer_;
    // A message is being rebuilt and its first `received_` bytes are in.
    bool inProgress_;
    std::size_t received_;
};

}
}
}
}
