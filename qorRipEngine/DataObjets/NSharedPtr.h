// NSharedPtr.h (qorRipEngine)
// Joint ownership of one object: a counter and the object, shared by every copy; the last copy
// deletes both.

#pragma once

#include "NBaseObject.h"
#include "NReferenceCounter.h"

#include <utility>

template <class T>
class NSharedPtr : public NBaseObject
{
public:
    explicit NSharedPtr(T* object = nullptr) : counter(new NReferenceCounter), object(object) {}
    NSharedPtr(const NSharedPtr& other) : NBaseObject(other), counter(other.counter),
                                          object(other.object)
    {
        if (counter)
            counter->duplicate();
    }
    ~NSharedPtr() override { release(); }

    NSharedPtr& operator=(const NSharedPtr& other) { return assign(other); }

    NSharedPtr& assign(const NSharedPtr& other)
    {
        if (&other != this) {
            NSharedPtr copy(other);
            std::swap(counter, copy.counter);
            std::swap(object, copy.object);
        }
        return *this;
    }

    // Gives up this share; the last one deletes the object and the counter. A released
    // pointer holds nothing, so a second release (or the destructor) does not count again.
    void release()
    {
        if (counter && counter->release() == 0) {
            delete object;
            delete counter;
        }
        object = nullptr;
        counter = nullptr;
    }

    T* get() const { return object; }
    // The number of shares, 0 once released.
    int referenceCount() const { return counter ? counter->count() : 0; }

private:
    NReferenceCounter* counter;
    T* object;
};
