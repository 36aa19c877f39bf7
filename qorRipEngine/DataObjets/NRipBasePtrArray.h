// NRipBasePtrArray.h (qorRipEngine)
// A pass's scope: an ordered list of holders that the list owns.

#pragma once

#include <list>

class NRipBasePtr;

class NRipBasePtrArray : public std::list<NRipBasePtr*>
{
public:
    NRipBasePtrArray() = default;
    NRipBasePtrArray(const NRipBasePtrArray&) = delete;
    NRipBasePtrArray& operator=(const NRipBasePtrArray&) = delete;
    virtual ~NRipBasePtrArray();

    // Deletes every holder (releasing shared objects) and leaves an empty list.
    void _release();
    // Appends to this list a holder of the same kind for every holder of `source`, in order.
    void CopyFrom(const NRipBasePtrArray& source);
};
