// Internal code exported by mistake, linked into a copy of the CME library
// so that the export check can be shown to catch it: a class and a function
// of the library's namespace that no public header declares, marked
// QUARN_API as a slip in an internal header would mark them.
#include "foundation/Export.h"

namespace Quarn::CME::Telq
{

class QUARN_API PlantedChannelState
{
public:
    virtual ~PlantedChannelState();
    int next();

private:
    int count_ = 0;
};

PlantedChannelState::~PlantedChannelState() = default;

int PlantedChannelState::next()
{
    return ++count_;
}

QUARN_API int plantedSequenceGap(int expected, int received)
{
    return received - expected;
}

}
