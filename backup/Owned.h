// A system resource that is released on every path: a descriptor, a handle, a listing, memory.
#pragma once

#include <utility>

// TResource names the kind: its type (TValue), the value that holds nothing (Empty) and how it is
// released (Release), which goes through the platform's table of calls like every other call.
template <typename TResource> class TOwned
{
public:
    using TValue = typename TResource::TValue;

    TOwned() = default;
    explicit TOwned(TValue value) : value_(value) {}
    TOwned(TOwned&& other) noexcept : value_(other.release()) {}
    TOwned& operator=(TOwned&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~TOwned() { reset(); }

    explicit operator bool() const { return value_ != TResource::Empty(); }
    TValue get() const { return value_; }
    // Where a call that makes the resource stores it; whatever was held is released first.
    TValue* out()
    {
        reset();
        return &value_;
    }
    // Gives the resource up to whoever releases it instead.
    TValue release() { return std::exchange(value_, TResource::Empty()); }
    void reset(TValue value = TResource::Empty())
    {
        if (value_ != TResource::Empty())
            TResource::Release(value_);
        value_ = value;
    }

private:
    TValue value_ = TResource::Empty();
};
