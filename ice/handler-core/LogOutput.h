// Log outputs: the interface (GenericLogOutput), the output that discards
// everything (NullLogOutput) and the fan-out to a list of outputs
// (GenericMulticastLogOutput).
//
// An output is called by one thread at a time: under a synchronous logger's
// lock or from the asynchronous writer thread. The fan-out takes its own
// mutex only in mode 1.
#pragma once

#include "ice/handler-core/LogFormatter.h"
#include "ice/handler-core/Synchronized.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>
#include <vector>

namespace Quarn
{
namespace Logging
{

template <typename LogTraits> class GenericLogOutput
{
public:
    using LogEntry = typename LogTraits::LogEntry;

    GenericLogOutput() = default;
    GenericLogOutput(const GenericLogOutput&) = delete;
    GenericLogOutput& operator=(const GenericLogOutput&) = delete;

    // Names the output in error reports; valid until the output changes.
    virtual const char* id() const = 0;
    // Writes one record; throws when the output failed.
    virtual void write(const LogEntry& entry) = 0;
    virtual ~GenericLogOutput() = default;
};

class NullLogOutput : public GenericLogOutput<DefaultLogTraits>
{
public:
    const char* id() const override { return "NullLogOutput"; }
    void write(const LogEntry&) override { }

    // The one shared object every NullLogger writes to.
    static NullLogOutput instance;
};

// The fan-out: every record goes to each output of the list, in order. An
// output that throws is reported on standard error and removed from the list
// for good once the record has been offered to all the others; no exception
// leaves the fan-out. Outputs are not owned.
template <typename LogTraits> class GenericMulticastLogOutput : public GenericLogOutput<LogTraits>, public Synchronized
{
public:
    using Output = GenericLogOutput<LogTraits>;
    using LogEntry = typename LogTraits::LogEntry;

    explicit GenericMulticastLogOutput(int mode)
        : Synchronized(mode)
    {
    }

    // Appends the output unless it is in the list already (or null); under
    // the mutex in mode 1.
    void add(Output* output)
    {
        ReleasableLock lock(*this);
        if (output != nullptr && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end())
            outputs_.push_back(output);
    }

    // The fan-out, under the mutex in mode 1.
    void write(const LogEntry& entry) override
    {
        ReleasableLock lock(*this);
        writeNoLock(entry);
    }

    // The fan-out without locking.
    void writeNoLock(const LogEntry& entry)
    {
        bool anyFailed = false;
        for (Output* output : outputs_)
        {
            if (!writeOne(*output, entry))
            {
                failed_.push_back(output);
                anyFailed = true;
            }
        }
        if (anyFailed)
            removeFailed();
    }

    // The outputs in order; read only by whoever writes (under the lock in
    // mode 1).
    const std::vector<Output*>& outputs() const noexcept { return outputs_; }

private:
    static bool writeOne(Output& output, const LogEntry& entry) noexcept
    {
        try
        {
            output.write(entry);
            return true;
        }
        catch (const std::exception& e)
        {
            report(output, e.what());
        }
        catch (...)
        {
            report(output, nullptr);
        }
        return false;
    }

    // A standard exception names the output and the reason; any other
    // exception (reason null) gets the plain line.
    static void report(const Output& output, const char* reason) noexcept
    {
        try
        {
            if (reason != nullptr)
                std::cerr << "Error during attempt to write a log message to " << output.id() << ": " << reason
                          << std::endl;
            else
                std::cerr << "Error during attempt to write a log message." << std::endl;
        }
        catch (...)
        {
            // Standard error itself failed: there is nowhere left to report.
        }
    }

    void removeFailed() noexcept
    {
        for (Output* output : failed_)
        {
            outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
            try
            {
                std::cerr << "Removed invalid log output: " << output->id() << std::endl;
            }
            catch (...)
            {
                // As above.
            }
        }
        failed_.clear();
    }

    std::vector<Output*> outputs_;
    // The outputs that failed on the record being written; empty in between.
    std::vector<Output*> failed_;
};

}
}
