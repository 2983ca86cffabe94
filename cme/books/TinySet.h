// Lookup in the selection's lists of texts, searched linearly: they hold few
// elements and are consulted only when a security is created or the
// selection changes.
//
// Thread safety: none.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace Quarn::CME::Telq
{

// Lookup of a text in a list of texts: exact, case-sensitive.
struct TinyStrSet
{
    static bool contains(const std::vector<std::string>& list, const std::string& text)
    {
        return std::find(list.begin(), list.end(), text) != list.end();
    }
};

}
