// shielded: calls into receivers and listeners from the feed engine's
// workers. What they throw is theirs, and the worker's pass goes on.
#pragma once

namespace Quarn::CME::Telq
{

template <typename Call>
void shielded(Call call) noexcept
{
    try
    {
        call();
    }
    catch (...)
    {
    }
}

}
