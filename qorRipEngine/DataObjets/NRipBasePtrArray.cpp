// NRipBasePtrArray.cpp (qorRipEngine)

#include "NRipBasePtrArray.h"

#include "NRipBasePtr.h"

#include <memory>

// Keeps the list the owner of its holders: they are deleted with it, and copying makes new
// holders, so two lists may share objects but not holders.
NRipBasePtrArray::~NRipBasePtrArray()
{
    _release();
}

void NRipBasePtrArray::_release()
{
    for (NRipBasePtr* holder : *this)
        delete holder;
    clear();
}

void NRipBasePtrArray::CopyFrom(const NRipBasePtrArray& source)
{
    for (NRipBasePtr* holder : source) {
        if (!holder)
            continue;
        // The runtime class yields an empty holder of the source's own kind, which Clone then
        // fills.
        std::unique_ptr<NBaseObject> made(holder->GetRuntimeClass()->CreateObject());
        auto* copy = dynamic_cast<NRipBasePtr*>(made.get());
        if (!copy)
            continue;
        copy->Clone(holder);
        made.release();
        push_back(copy);
    }
}
