/*
 * Gives the shared discarding output its one definition, with static lifetime.
 */
#include "ice/handler-core/LogOutput.h"

namespace Quarn
{
namespace Logging
{

NullLogOutput NullLogOutput::instance;

}
}
