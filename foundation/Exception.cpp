/*
 * Builds the readable text of the in-house exceptions, including the throw-site frames listed
 * below it. Rendering starts in what(), which calls the virtual explain() of the object's own
 * class and then adds the frames; toString() stops after explain(). Derived classes keep their
 * text, or the parts of it, from construction on. Every explain() only appends, so a caller may
 * pass a string that already holds something. Copying carries the frames along, while assignment
 * replaces only the derived class's own fields. The last function turns numeric status flags into
 * one of these exceptions.
 */
#include "foundation/Exception.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace Quarn
{

ExceptionInfo::ExceptionInfo(const char* function_, const char* file_, int line_)
    : function(function_)
    , file(file_)
    , line(line_)
{
}

ExceptionInfo::ExceptionInfo(const std::string& function_, const std::string& file_, int line_)
    : function(function_)
    , file(file_)
    , line(line_)
{
}

Exception::Exception() = default;

Exception::Exception(const Exception& other)
    : std::exception(other)
    , frames(other.frames)
{
}

Exception& Exception::operator=(const Exception&)
{
    return *this;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    // explain() and the appends may allocate and throw. This function is noexcept, so an escaping
    // exception would end the process; the literal returned below needs no memory.
    try
    {
        // explain() appends, so without this a second call would repeat the text of the first.
        text_.clear();
        explain(text_);
        // Frames are added while the exception travels outwards, so walking backwards prints the
        // outermost function first: frames added by f and then by g print g above f.
        for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
        {
            text_ += "\n    at ";
            text_ += frame->function;
            if (!frame->file.empty())
            {
                text_ += " in \"";
                text_ += frame->file;
                text_ += '"';
                if (frame->line >= 0)
                {
                    text_ += '#';
                    text_ += std::to_string(frame->line);
                }
            }
        }
        return text_.c_str();
    }
    catch (...)
    {
        return "Unknown exception.";
    }
}

void Exception::explain(std::string& text) const
{
    text += "Unknown exception. ";
}

// Works on a local string, so a pointer from an earlier what() stays valid. Nothing is caught
// here: a failed allocation reaches the caller.
std::string Exception::toString() const
{
    std::string text;
    explain(text);
    return text;
}

// DomainException

DomainException::DomainException(const std::string& message)
    : message_(message)
{
}

DomainException::DomainException(const DomainException& other) = default;

// The base operator is not called, so what() then shows the new message followed by the target's
// old frames.
DomainException& DomainException::operator=(const DomainException& other)
{
    message_ = other.message_;
    return *this;
}

DomainException::~DomainException() = default;

void DomainException::explain(std::string& text) const
{
    text += message_;
}

// BadArgumentException

namespace
{
// Name "size", value "-1" and details "must be positive" give "Bad argument size=-1. must be
// positive"; without details the text ends right after the value, with no full stop.
std::string badArgumentText(const std::string& name, const std::string& value, const std::string& details)
{
    std::string message = "Bad argument ";
    message += name;
    message += '=';
    message += value;
    if (!details.empty())
    {
        message += ". ";
        message += details;
    }
    return message;
}

// %g keeps six significant digits, so 1234567 is reported as 1.23457e+06. Such texts are far
// shorter than the buffer.
std::string gText(double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%g", value);
    // A negative n means snprintf failed; it must not be converted to a huge length, so the text
    // becomes empty.
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}

// Takes no frame, so the trace stays empty until a catching function appends one.
BadArgumentException::BadArgumentException(const std::string& name)
    : message_("Bad argument [name=" + name + "].")
    , argumentName_(name)
{
}

BadArgumentException::BadArgumentException(const ExceptionInfo& frame, const std::string& message)
    : message_(message)
{
    // Starting the trace here lets what() name the throw site even when no function on the way out
    // adds a frame.
    frames.push_back(frame);
}

BadArgumentException::BadArgumentException(
    const ExceptionInfo& frame, const std::string& name, double value, const std::string& details)
    : message_(badArgumentText(name, gText(value), details))
    , argumentName_(name)
{
    frames.push_back(frame);
}

BadArgumentException::BadArgumentException(
    const ExceptionInfo& frame, const std::string& name, int value, const std::string& details)
    : message_(badArgumentText(name, std::to_string(value), details))
    , argumentName_(name)
{
    frames.push_back(frame);
}

BadArgumentException::BadArgumentException(
    const ExceptionInfo& frame, const std::string& name, unsigned int value, const std::string& details)
    : message_(badArgumentText(name, std::to_string(value), details))
    , argumentName_(name)
{
    frames.push_back(frame);
}

// A null value is shown as an empty one ("name="), because a std::string must not be built from a
// null pointer.
BadArgumentException::BadArgumentException(
    const ExceptionInfo& frame, const std::string& name, const char* value, const std::string& details)
    : message_(badArgumentText(name, value != nullptr ? std::string(value) : std::string(), details))
    , argumentName_(name)
{
    frames.push_back(frame);
}

BadArgumentException::BadArgumentException(const BadArgumentException& other) = default;

BadArgumentException& BadArgumentException::operator=(const BadArgumentException& other)
{
    message_ = other.message_;
    argumentName_ = other.argumentName_;
    return *this;
}

BadArgumentException::~BadArgumentException() = default;

void BadArgumentException::explain(std::string& text) const
{
    text += message_;
}

// OutOfRangeException

OutOfRangeException::OutOfRangeException(const std::string& name)
    : valueName_(name)
{
}

OutOfRangeException::OutOfRangeException(const OutOfRangeException& other) = default;

OutOfRangeException& OutOfRangeException::operator=(const OutOfRangeException& other)
{
    valueName_ = other.valueName_;
    return *this;
}

OutOfRangeException::~OutOfRangeException() = default;

void OutOfRangeException::explain(std::string& text) const
{
    text += "Value is out of a valid range [name=";
    text += valueName_;
    text += "]. ";
}

// Field-less classes: copying copies the base's frames, assignment copies nothing.

#define QUARN_PLAIN_EXCEPTION(Class, Base, Text)                                                                       \
    Class::Class() = default;                                                                                          \
    Class::Class(const Class& other) = default;                                                                        \
    Class& Class::operator=(const Class&) { return *this; }                                                             \
    Class::~Class() = default;                                                                                         \
    void Class::explain(std::string& text) const { text += Text; }

// Each line defines the five members its class declares in the header. A new class without fields
// needs that declaration and a line here, before the #undef.
QUARN_PLAIN_EXCEPTION(BadAllocationException, Exception, "Bad allocation. ")
QUARN_PLAIN_EXCEPTION(BadNumberException, NumericException, "Bad number. ")
QUARN_PLAIN_EXCEPTION(OverflowException, NumericException, "Operation overflow. ")
QUARN_PLAIN_EXCEPTION(UnderflowException, NumericException, "Operation underflow. ")
QUARN_PLAIN_EXCEPTION(DivideByZeroException, NumericException, "Division by zero. ")

#undef QUARN_PLAIN_EXCEPTION

NumericException::NumericException() = default;
NumericException::NumericException(const NumericException& other) = default;
NumericException& NumericException::operator=(const NumericException&)
{
    return *this;
}
NumericException::~NumericException() = default;

// Platform::Error

namespace Platform
{

// Members are initialised in declaration order, and errorNumber_ comes first, so errno is read
// before copying the message can allocate and change it. Keep that order in the header.
Error::Error(const std::string& message)
    : errorNumber_(errno)
    , message_(message)
{
}

Error::Error(int errorNumber, const std::string& message)
    : errorNumber_(errorNumber)
    , message_(message)
{
}

Error::Error(const Error& other) = default;

Error& Error::operator=(const Error& other)
{
    errorNumber_ = other.errorNumber_;
    message_ = other.message_;
    return *this;
}

Error::~Error() = default;

namespace
{
// strerror_r comes in two flavours; both overloads exist so whichever the C
// library declares is picked up.
[[maybe_unused]] const char* systemText(int result, const char* buffer)
{
    // This flavour reports success as 0 and puts the text in the buffer.
    return result == 0 ? buffer : "Unknown error";
}

[[maybe_unused]] const char* systemText(const char* result, const char*)
{
    // This flavour may return a text of its own and leave the buffer untouched, so the returned
    // pointer is the one to use.
    return result != nullptr ? result : "Unknown error";
}
}

// Nothing is put between the message and the system text, so the message brings its own separator:
// "open: " with error 2 on Linux gives "open: No such file or directory. [errorCode=2]. ".
void Error::explain(std::string& text) const
{
    text += message_;
    char buffer[256] = {};
    text += systemText(strerror_r(errorNumber_, buffer, sizeof buffer), buffer);
    // back() must not be called on an empty string.
    if (!text.empty())
    {
        if (text.back() != '.')
            text += '.';
        text += ' ';
    }
    text += "[errorCode=";
    text += std::to_string(errorNumber_);
    text += "]. ";
}

}

namespace NumericDetails
{

// Only the first match counts: 0x09 has both 0x08 and 0x01 set and throws OverflowException. Flags
// with none of the four bits, zero included, reach the final throw, the only one that uses text.
void translateFlagsToException(unsigned int flags, const std::string& text)
{
    if (flags & 0x04u)
        throw DivideByZeroException();
    if (flags & 0x08u)
        throw OverflowException();
    if (flags & 0x10u)
        throw UnderflowException();
    if (flags & 0x01u)
        throw BadNumberException();
    throw DomainException(text);
}

}

}
