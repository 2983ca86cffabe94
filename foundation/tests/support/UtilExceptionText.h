// Runs a callable and returns the reason of the Quarn::Util::Exception it
// throws, or a marker text when it throws nothing, so that error texts can be
// compared in table-driven tests.
#pragma once

#include "foundation/UtilException.h"

#include <string>

namespace Quarn
{
namespace Testing
{

constexpr const char* noException_ = "<no exception>";

template <typename F>
std::string utilExceptionText(F&& f)
{
    try
    {
        f();
    }
    catch (const Quarn::Util::Exception& e)
    {
        return e.toString();
    }
    return noException_;
}

}
}
