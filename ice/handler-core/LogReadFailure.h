// LogReadFailure: a failure to open or read recorded log input, or input
// that breaks the log reader's bounds. Thrown by the file source
// (LogFileSource.h) and the log reader (LogReader.h, which names it
// LogReader::IOFailure), caught by the log player and the replay.
//
// Thread safety: an exception value; copies are independent.
#pragma once

#include "foundation/Exception.h"

#include <string>

namespace Quarn
{
namespace HandlerCore
{
namespace Common
{

class LogReadFailure : public DomainException
{
public:
    explicit LogReadFailure(const std::string& message);
    // The failure to open the file at `path`, `errorNumber` being the
    // errno of the open: "can't open file \"<path>\": <its text>".
    static LogReadFailure cannotOpen(const std::string& path, int errorNumber);

    // For a failure to open a file: its path and the errno of the open;
    // for every other failure: empty and 0.
    const std::string& unopenedPath() const noexcept { return unopenedPath_; }
    int openErrorNumber() const noexcept { return openErrorNumber_; }

private:
    std::string unopenedPath_;
    int openErrorNumber_ = 0;
};

}
}
}
