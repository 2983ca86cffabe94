// LogFacility: a named source of log records.
//
// Every component logs under a facility; its qualified name (the parent's
// qualified name, ".", its own name) is what a log line shows between the
// brackets. A facility also filters: a record of level L is written only when
// both the facility's level and the logger's level are at least L.
//
// The names are fixed at creation and may be read from any thread. The level
// is a plain value meant to be set before the component starts logging.
#pragma once

#include "ice/handler-core/LogLevel.h"
#include "ice/handler-core/LogMessage.h"

#include <string>

namespace Quarn
{
namespace Logging
{

class LogFacility
{
public:
    // A facility at level 5 (DEBUG). The parent is not owned and must outlive
    // this facility; null for a top-level facility.
    explicit LogFacility(const std::string& name, const LogFacility* parent = nullptr);

    LogFacility(const LogFacility&) = delete;
    LogFacility& operator=(const LogFacility&) = delete;

    const std::string& name() const noexcept { return name_; }
    // parent's qualified name + "." + name, or name without a parent.
    const std::string& qualifiedName() const noexcept { return qualifiedName_; }
    const LogFacility* parent() const noexcept { return parent_; }

    // The most detailed level this source emits.
    LogLevel level() const noexcept { return level_; }
    void setLevel(LogLevel level) noexcept { level_ = level; }

    // Whether this facility emits records of the level.
    bool isEnabled(LogLevel level) const noexcept { return level_ >= level; }

    // The head of a record of the level from this facility: the level itself
    // when the facility emits it, LogLevels::suppressed_ otherwise; the source
    // is the qualified name. Parts are appended with <<.
    LogMsg msg(LogLevel level) const noexcept
    {
        return LogMsg(level_ >= level ? level : static_cast<LogLevel>(LogLevels::suppressed_), qualifiedName_.c_str());
    }

private:
    std::string name_;
    std::string qualifiedName_;
    const LogFacility* parent_;
    LogLevel level_;
};

}
}
