// Intrusive reference-counted bases for objects held by boost::intrusive_ptr.
//
// RefCountedObjectST counts with plain arithmetic and must stay on one
// thread. RefCountedObjectMT counts with atomic read-modify-write operations:
// references may be taken and dropped on any thread, and the thread whose
// release brings the count to zero deletes the object through its virtual
// destructor. A new object has count 0; the first intrusive_ptr makes it 1.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quarn
{
namespace System
{

class RefCountedObjectST
{
public:
    RefCountedObjectST() noexcept = default;
    virtual ~RefCountedObjectST();

    // A count belongs to one object: copies would share nothing sensible.
    RefCountedObjectST(const RefCountedObjectST&) = delete;
    RefCountedObjectST& operator=(const RefCountedObjectST&) = delete;

private:
    friend void intrusive_ptr_add_ref(const RefCountedObjectST* object) noexcept;
    friend void intrusive_ptr_release(const RefCountedObjectST* object) noexcept;

    mutable std::int64_t references_ = 0;
};

class RefCountedObjectMT
{
public:
    RefCountedObjectMT() noexcept = default;
    virtual ~RefCountedObjectMT();

    RefCountedObjectMT(const RefCountedObjectMT&) = delete;
    RefCountedObjectMT& operator=(const RefCountedObjectMT&) = delete;

private:
    friend void intrusive_ptr_add_ref(const RefCountedObjectMT* object) noexcept;
    friend void intrusive_ptr_release(const RefCountedObjectMT* object) noexcept;

    // Every holder of a reference writes it; the releaser that reads the old
    // value 1 owns the deletion.
    mutable std::atomic<std::int64_t> references_ {0};
};

inline void intrusive_ptr_add_ref(const RefCountedObjectST* object) noexcept
{
    ++object->references_;
}

// Deletes the object when this was its last reference.
void intrusive_ptr_release(const RefCountedObjectST* object) noexcept;

inline void intrusive_ptr_add_ref(const RefCountedObjectMT* object) noexcept
{
    // Taking a reference needs no ordering: the taker already holds one.
    object->references_.fetch_add(1, std::memory_order_relaxed);
}

// Deletes the object when this was its last reference, on whichever thread
// drops it.
void intrusive_ptr_release(const RefCountedObjectMT* object) noexcept;

}
}
