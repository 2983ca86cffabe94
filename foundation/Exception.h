// The main in-house exception family.
//
// Quarn::Exception composes its text through the virtual explain() and carries
// the throw-site frames that catching functions add on the way out. Every
// class here is part of the public interface of both libraries.
//
// Thread safety: what() rewrites a per-object cache, so one exception object
// must not be rendered from two threads at once; distinct objects are
// independent.
#pragma once

#include "foundation/Export.h"

#include <exception>
#include <string>
#include <vector>

namespace Quarn
{

// One throw-site frame: the bare function name, the base name of its source
// file (may be empty) and the line (negative: no line).
struct QUARN_API ExceptionInfo
{
    // Both texts are required; a null pointer fails as std::string does.
    ExceptionInfo(const char* function, const char* file, int line);
    ExceptionInfo(const std::string& function, const std::string& file, int line);

    std::string function;
    std::string file;
    int line;
};

// Adds a frame for the enclosing function to a caught Quarn::Exception `e`.
#define QUARN_EXCEPTION_FRAME() ::Quarn::ExceptionInfo(__func__, ::Quarn::detail::baseName(__FILE__), __LINE__)

namespace detail
{
// The part of a path after its last '/'.
constexpr const char* baseName(const char* path) noexcept
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
    {
        if (*p == '/')
            base = p + 1;
    }
    return base;
}
}

class QUARN_API Exception : public std::exception
{
public:
    Exception();
    // Copies the frames; the cached text starts empty.
    Exception(const Exception& other);
    // Assignment leaves this base untouched: the target keeps its own frames
    // and cached text, and each derived class copies only its own fields.
    Exception& operator=(const Exception& other);
    ~Exception() override;

    // The explain() text, then one "\n    at <function>[ in \"<file>\"[#<line>]]"
    // line per frame, latest first. Never throws: falls back to
    // "Unknown exception." when the text cannot be built. The pointer stays
    // valid until the next what() on this object or its destruction.
    const char* what() const noexcept override;

    // Appends this class's own text to `text`.
    virtual void explain(std::string& text) const;

    // The explain() text alone, without frames.
    std::string toString() const;

    // Frames in the order they were added. A function that wants to appear in
    // the trace catches Quarn::Exception by reference, appends its frame and
    // rethrows the same object.
    std::vector<ExceptionInfo> frames;

private:
    mutable std::string text_;
};

class QUARN_API DomainException : public Exception
{
public:
    explicit DomainException(const std::string& message);
    DomainException(const DomainException& other);
    DomainException& operator=(const DomainException& other);
    ~DomainException() override;

    void explain(std::string& text) const override;
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

class QUARN_API BadArgumentException : public Exception
{
public:
    // Message "Bad argument [name=<name>]."
    explicit BadArgumentException(const std::string& name);
    // The message as given; no argument name.
    BadArgumentException(const ExceptionInfo& frame, const std::string& message);
    // Message "Bad argument <name>=<value>[. <details>]"; value as printf "%g".
    BadArgumentException(const ExceptionInfo& frame, const std::string& name, double value, const std::string& details);
    BadArgumentException(const ExceptionInfo& frame, const std::string& name, int value, const std::string& details);
    BadArgumentException(const ExceptionInfo& frame, const std::string& name, unsigned int value, const std::string& details);
    BadArgumentException(const ExceptionInfo& frame, const std::string& name, const char* value, const std::string& details);
    BadArgumentException(const BadArgumentException& other);
    BadArgumentException& operator=(const BadArgumentException& other);
    ~BadArgumentException() override;

    void explain(std::string& text) const override;
    const std::string& message() const noexcept { return message_; }
    const std::string& argumentName() const noexcept { return argumentName_; }

private:
    std::string message_;
    std::string argumentName_;
};

class QUARN_API OutOfRangeException : public Exception
{
public:
    explicit OutOfRangeException(const std::string& name);
    OutOfRangeException(const OutOfRangeException& other);
    OutOfRangeException& operator=(const OutOfRangeException& other);
    ~OutOfRangeException() override;

    // "Value is out of a valid range [name=<name>]. "
    void explain(std::string& text) const override;
    const std::string& valueName() const noexcept { return valueName_; }

private:
    std::string valueName_;
};

class QUARN_API BadAllocationException : public Exception
{
public:
    BadAllocationException();
    BadAllocationException(const BadAllocationException& other);
    BadAllocationException& operator=(const BadAllocationException& other);
    ~BadAllocationException() override;
    void explain(std::string& text) const override;
};

// Base of the numeric failures; explains itself as the root does.
class QUARN_API NumericException : public Exception
{
public:
    NumericException();
    NumericException(const NumericException& other);
    NumericException& operator=(const NumericException& other);
    ~NumericException() override;
};

class QUARN_API BadNumberException : public NumericException
{
public:
    BadNumberException();
    BadNumberException(const BadNumberException& other);
    BadNumberException& operator=(const BadNumberException& other);
    ~BadNumberException() override;
    void explain(std::string& text) const override;
};

class QUARN_API OverflowException : public NumericException
{
public:
    OverflowException();
    OverflowException(const OverflowException& other);
    OverflowException& operator=(const OverflowException& other);
    ~OverflowException() override;
    void explain(std::string& text) const override;
};

class QUARN_API UnderflowException : public NumericException
{
public:
    UnderflowException();
    UnderflowException(const UnderflowException& other);
    UnderflowException& operator=(const UnderflowException& other);
    ~UnderflowException() override;
    void explain(std::string& text) const override;
};

class QUARN_API DivideByZeroException : public NumericException
{
public:
    DivideByZeroException();
    DivideByZeroException(const DivideByZeroException& other);
    DivideByZeroException& operator=(const DivideByZeroException& other);
    ~DivideByZeroException() override;
    void explain(std::string& text) const override;
};

namespace Platform
{

// An operating-system error number with a message.
class QUARN_API Error : public Exception
{
public:
    // Takes the calling thread's errno before anything else can change it.
    explicit Error(const std::string& message);
    Error(int errorNumber, const std::string& message);
    Error(const Error& other);
    Error& operator=(const Error& other);
    ~Error() override;

    // The message, the system text of the error number, a full stop (unless
    // the text already ends in one) and a blank, then "[errorCode=<n>]. ".
    void explain(std::string& text) const override;

    int errorNumber() const noexcept { return errorNumber_; }
    const std::string& message() const noexcept { return message_; }

private:
    int errorNumber_;
    std::string message_;
};

}

namespace NumericDetails
{

// Throws the exception matching a set of decimal-library status flags, testing
// in this order: 0x04 DivideByZeroException, 0x08 OverflowException,
// 0x10 UnderflowException, 0x01 BadNumberException, otherwise
// DomainException(text). Inexact (0x20) maps to nothing; callers mask it out.
[[noreturn]] QUARN_API void translateFlagsToException(unsigned int flags, const std::string& text);

}

}
