/*
 * Defines the tag table; each length must equal its text's character count.
 */
#include "ice/handler-core/LogLevel.h"

namespace Quarn
{
namespace Logging
{

const LevelName levelNames[6] = {
    {" <FATAL> ", 9},
    {" <ERROR> ", 9},
    {" <WARNING> ", 11},
    {" ", 1},
    {" <TRACE> ", 9},
    {" <DEBUG> ", 9},
};

}
}
