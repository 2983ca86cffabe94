// RefPtr: an intrusive reference to a reference-counted object.
//
// The object keeps its own count and offers two members: addReference(),
// which adds one, and release(), which drops one and disposes of the object
// when it was the last. Copying a RefPtr adds a reference, destroying or
// resetting one releases it. Whether the count is atomic is the object's
// business; the RefPtr itself is unsynchronised, like any value: one RefPtr
// must not be changed by two threads at once.
#pragma once

#include <cstddef>
#include <utility>

namespace Quarn
{

template <typename T>
class RefPtr
{
public:
    RefPtr() noexcept = default;
    RefPtr(std::nullptr_t) noexcept {}

    // Holds `object` (may be null). With addReference false the RefPtr adopts
    // a reference the caller already owns, such as the one a newly made
    // object starts with.
    explicit RefPtr(T* object, bool addReference = true) noexcept
        : object_(object)
    {
        if (object_ != nullptr && addReference)
            object_->addReference();
    }

    RefPtr(const RefPtr& other) noexcept
        : RefPtr(other.object_)
    {
    }

    RefPtr(RefPtr&& other) noexcept
        : object_(other.object_)
    {
        other.object_ = nullptr;
    }

    ~RefPtr()
    {
        if (object_ != nullptr)
            object_->release();
    }

    RefPtr& operator=(const RefPtr& other) noexcept
    {
        RefPtr(other).swap(*this);
        return *this;
    }

    RefPtr& operator=(RefPtr&& other) noexcept
    {
        RefPtr(std::move(other)).swap(*this);
        return *this;
    }

    // Releases the held object, if any; the RefPtr is empty afterwards.
    void reset() noexcept { RefPtr().swap(*this); }

    // Releases the held object and holds `object` as the constructor does.
    void reset(T* object, bool addReference = true) noexcept { RefPtr(object, addReference).swap(*this); }

    // Gives up the held reference without releasing it; the caller owns it.
    T* detach() noexcept
    {
        T* object = object_;
        object_ = nullptr;
        return object;
    }

    void swap(RefPtr& other) noexcept { std::swap(object_, other.object_); }

    T* get() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    friend bool operator==(const RefPtr& a, const RefPtr& b) noexcept { return a.object_ == b.object_; }
    friend bool operator!=(const RefPtr& a, const RefPtr& b) noexcept { return a.object_ != b.object_; }

private:
    T* object_ = nullptr;
};

}
