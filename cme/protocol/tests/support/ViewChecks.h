// What the tests of the framing, the message views and their texts share:
// the texts of the framing failures, a typed view of a message's bytes, and
// the failure text of an action.
#pragma once

#include "cme/protocol/BinaryMessage.h"
#include "cme/protocol/Typify.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Quarn::CME::Telq::Testing
{

const std::string kHeaderError =
    "Cannot construct message instance. Memory block is too small to access SBE message header. ";
const std::string kGroupError = "Cannot construct repeating group. Memory block containing repeating group entries "
                                "is either too small or repeating group header defining group's dimensions is "
                                "corrupted. ";

inline std::string notEnoughData(const std::string& name)
{
    return "Cannot construct " + name + " because not enough data to decode its content. ";
}

template <typename Message>
Message view(const std::vector<char>& bytes)
{
    return typify<Message>(BinaryMessage(bytes.data(), static_cast<unsigned short>(bytes.size())));
}

// The error text an action throws, or "" when it throws nothing.
template <typename Action>
std::string failure(Action action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

}
