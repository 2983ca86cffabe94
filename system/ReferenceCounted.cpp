#include "system/ReferenceCounted.h"

namespace Quarn
{
namespace System
{

RefCountedObjectST::~RefCountedObjectST() = default;

RefCountedObjectMT::~RefCountedObjectMT() = default;

void intrusive_ptr_release(const RefCountedObjectST* object) noexcept
{
    if (--object->references_ == 0)
        delete object;
}

void intrusive_ptr_release(const RefCountedObjectMT* object) noexcept
{
    // Release publishes this holder's writes to the object; acquire on the
    // last release makes every holder's writes visible to the destructor.
    if (object->references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
}

}
}
