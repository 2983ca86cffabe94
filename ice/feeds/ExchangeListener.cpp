/*
 * Generates the listener's do-nothing callback bodies from the callback table, so a client
 * overrides only what it needs.
 */
#include "ice/feeds/ExchangeListener.h"

#include "ice/feeds/ExchangeCallbacks.h"

namespace Quarn
{
namespace ICE
{
namespace iMpact
{
namespace MarketData
{

namespace
{

// Takes the arguments by const reference, which marks them as used and cannot change the accept
// flag.
template <typename... Arguments> void ignore(const Arguments&...) noexcept
{
}

}

ExchangeListener::~ExchangeListener() = default;

// Every callback does nothing; the accept flag stays as it came.
#define QUARN_ICE_DEFAULT_CALLBACK(Class, Form)                                                                        \
    void ExchangeListener::on##Class(QUARN_ICE_CALLBACK_PARAMETERS_##Form(Class))                                      \
    {                                                                                                                  \
        ignore(QUARN_ICE_CALLBACK_ARGUMENTS_##Form);                                                                       \
    }
// A table entry without a matching declaration in the class fails to compile here.
QUARN_ICE_EXCHANGE_CALLBACKS(QUARN_ICE_DEFAULT_CALLBACK)
#undef QUARN_ICE_DEFAULT_CALLBACK

}
}
}
}
