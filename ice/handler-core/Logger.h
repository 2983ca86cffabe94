// The synchronous loggers: the base of every logger (GenericBaseLogger), the
// logger that hands each line to one output (GenericLogger), the logger that
// discards everything (NullLogger) and the logger with its own fan-out
// (GenericMulticastLogger).
//
// Writing a record: in mode 1 the logger's mutex is taken, the formatter
// (one per logger, reused) builds the line, and the commit hands it to the
// output. The commit is the last, explicit step of log() and forceLog(): an
// exception from it or from an output reaches the caller with the lock
// released. An exception while the parts are streamed cancels the record
// (nothing reaches the outputs), releases the lock and reaches the caller.
//
// Loggers in mode 1 may be shared by any number of threads; level() and the
// level tests read a value fixed at construction.
#pragma once

#include "ice/handler-core/LogFormatter.h"
#include "ice/handler-core/LogMessage.h"
#include "ice/handler-core/LogOutput.h"
#include "ice/handler-core/Synchronized.h"
#include "time/DateTime.h"

#include <memory>
#include <string>

namespace Quarn
{
namespace Logging
{

template <typename LogTraits, typename Formatter> class GenericBaseLogger : private Synchronized
{
public:
    using Output = GenericLogOutput<LogTraits>;
    using LogEntry = typename LogTraits::LogEntry;

    // `level`: the most detailed level written. The output is not owned (it
    // may be null for a logger that has none yet).
    GenericBaseLogger(int mode, LogLevel level, const Formatter& formatter, Output* output)
        : Synchronized(mode)
        , level_(level)
        , formatter_(formatter)
        , output_(nullptr)
        , outputIsNull_(true)
    {
        setOutput(output);
    }

    virtual ~GenericBaseLogger() = default;

    GenericBaseLogger(const GenericBaseLogger&) = delete;
    GenericBaseLogger& operator=(const GenericBaseLogger&) = delete;

    LogLevel level() const noexcept { return level_; }
    // Whether this logger writes records of the level (signed comparison).
    bool isEnabled(LogLevel level) const noexcept { return level_ >= level; }
    int mode() const noexcept { return Synchronized::mode(); }
    Output* output() const noexcept { return output_; }
    // The formatter, for inspection (its watch, its capacity); it is changed
    // by every record.
    const Formatter& formatter() const noexcept { return formatter_; }

    // Writes one record when the logger's level is at least the message's.
    // A zero `time` (the default DateTime) means now, from the formatter's
    // watch. Throws what formatting, the commit or the output throws; the
    // record is then not written (or, for an output failure, not complete
    // there) and the lock is released.
    template <typename Chain> void log(const Chain& message, const Time::DateTime& time = Time::DateTime())
    {
        if (level_ >= message.head().level)
            forceLog(message, time);
    }

    // The same without the level test, for call sites that made it.
    template <typename Chain> void forceLog(const Chain& message, const Time::DateTime& time = Time::DateTime())
    {
        Lock lock(*this);
        FormatterGuard guard(*this, lock, formatter_);
        formatter_.reset();
        formatter_.setTimestamp(time);
        const LogMsg& head = message.head();
        formatter_.appendMsg(head.level, head.source);
        message.streamParts(formatter_);
        guard.commit();
    }

protected:
    using Lock = Synchronized::ReleasableLock;

    // Hands the finished line on. Called with the lock held (in mode 1); may
    // release it early through `lock`.
    virtual void commitMsg(Formatter& formatter, Lock& lock) = 0;
    // Drops a record whose formatting failed; must not throw.
    virtual void cancelMsg(Formatter& formatter, Lock& lock) noexcept = 0;

    void setOutput(Output* output) noexcept
    {
        output_ = output;
        outputIsNull_ = output == nullptr || dynamic_cast<NullLogOutput*>(output) != nullptr;
    }

    // Whether writing to the output can be skipped altogether.
    bool outputIsNull() const noexcept { return outputIsNull_; }

    // Cancels the record unless it was committed. The commit itself runs in
    // commit(), never in the destructor.
    class FormatterGuard
    {
    public:
        FormatterGuard(GenericBaseLogger& logger, Lock& lock, Formatter& formatter) noexcept
            : logger_(logger)
            , lock_(lock)
            , formatter_(formatter)
            , committed_(false)
        {
        }

        ~FormatterGuard()
        {
            if (!committed_)
                logger_.cancelMsg(formatter_, lock_);
        }

        FormatterGuard(const FormatterGuard&) = delete;
        FormatterGuard& operator=(const FormatterGuard&) = delete;

        void commit()
        {
            committed_ = true;
            logger_.commitMsg(formatter_, lock_);
        }

    private:
        GenericBaseLogger& logger_;
        Lock& lock_;
        Formatter& formatter_;
        bool committed_;
    };

    const LogLevel level_;
    Formatter formatter_;

private:
    Output* output_;
    bool outputIsNull_;
};

struct DefaultLoggerTraits
{
    using LogTraits = DefaultLogTraits;
    using Formatter = DefaultLogFormatter;
};

// The logger type every component is handed.
using Logger = GenericBaseLogger<DefaultLogTraits, DefaultLogFormatter>;
using LogOutput = GenericLogOutput<DefaultLogTraits>;

// Hands each line to its one output, on the logging thread.
template <typename LoggerTraits>
class GenericLogger : public GenericBaseLogger<typename LoggerTraits::LogTraits, typename LoggerTraits::Formatter>
{
    using Base = GenericBaseLogger<typename LoggerTraits::LogTraits, typename LoggerTraits::Formatter>;

public:
    using Formatter = typename LoggerTraits::Formatter;
    using LogEntry = typename Base::LogEntry;
    using Output = typename Base::Output;

    GenericLogger(int mode, LogLevel level, const Formatter& formatter, Output* output)
        : Base(mode, level, formatter, output)
    {
    }

protected:
    using Lock = typename Base::Lock;

    // Finishes the line and writes it; the line's buffer moves into the
    // record and back, never copied.
    void commitMsg(Formatter& formatter, Lock&) override
    {
        formatter.finish();
        if (this->outputIsNull())
            return;
        LogEntry entry;
        formatter.moveInto(entry);
        TextReturn back(formatter, entry.text);
        this->output()->write(entry);
    }

    void cancelMsg(Formatter&, Lock&) noexcept override { }

private:
    // Gives the buffer back to the formatter, also when the output throws.
    class TextReturn
    {
    public:
        TextReturn(Formatter& formatter, std::string& text) noexcept
            : formatter_(formatter)
            , text_(text)
        {
        }
        ~TextReturn() { formatter_.swapText(text_); }
        TextReturn(const TextReturn&) = delete;
        TextReturn& operator=(const TextReturn&) = delete;

    private:
        Formatter& formatter_;
        std::string& text_;
    };
};

// Formats and discards: its output is NullLogOutput::instance.
class NullLogger : public GenericLogger<DefaultLoggerTraits>
{
public:
    NullLogger(int mode, LogLevel level, const DefaultLogFormatter& formatter);
};

// A logger with its own fan-out output (mode 0, covered by the logger's
// lock), created with the logger and deleted with it. Outputs are added
// through multicastOutput() and are not owned.
template <typename LoggerTraits> class GenericMulticastLogger : public GenericLogger<LoggerTraits>
{
    using Base = GenericLogger<LoggerTraits>;

public:
    using Formatter = typename LoggerTraits::Formatter;

    class Output : public GenericMulticastLogOutput<typename LoggerTraits::LogTraits>
    {
    public:
        Output()
            : GenericMulticastLogOutput<typename LoggerTraits::LogTraits>(0)
        {
        }
        const char* id() const override { return "GenericMulticastLogger::Output"; }
    };

    GenericMulticastLogger(int mode, LogLevel level, const Formatter& formatter)
        : Base(mode, level, formatter, nullptr)
        , fanOut_(new Output())
    {
        this->setOutput(fanOut_.get());
    }

    // Adding outputs is part of setting the logger up: not concurrent with
    // logging.
    Output& multicastOutput() noexcept { return *fanOut_; }

private:
    std::unique_ptr<Output> fanOut_;
};

}
}
