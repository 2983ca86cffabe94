/*
 * Joins a log source's dotted name once, at construction.
 */
#include "ice/handler-core/LogFacility.h"

namespace Quarn
{
namespace Logging
{

// Reads the parameter because parent_ is initialised later; "c" under "a.b" gives "a.b.c".
LogFacility::LogFacility(const std::string& name, const LogFacility* parent)
    : name_(name)
    , qualifiedName_(parent == nullptr ? name : parent->qualifiedName() + "." + name)
    , parent_(parent)
    , level_(LogLevels::Debug)
{
}

}
}
