// NDataContainerArray.cpp (qorUtilities)

#include "NDataContainerArray.h"

#include "NDataContainer.h"
#include "NException.h"

#include <memory>

// Makes a list of raw pointers own its containers: release deletes them, and copy fills a second
// list that replaces this one only once it is complete. Inherited std::list calls such as erase or
// pop_front delete nothing, so whoever removes an entry that way takes over its container.
NDataContainerArray::~NDataContainerArray()
{
    release();
}

void NDataContainerArray::Clone(NDataContainerArray& other)
{
    copy(other);
}

void NDataContainerArray::Clear()
{
    release();
}

void NDataContainerArray::release()
{
    for (NDataContainer* container : *this)
        delete container;
    clear();
}

void NDataContainerArray::copy(NDataContainerArray& other)
{
    if (&other == this)
        return;
    // Build the copies aside, so that a failure leaves this list as it was.
    NDataContainerArray copies;
    for (NDataContainer* container : other) {
        if (!container) {
            copies.push_back(nullptr);
            continue;
        }
        const NRuntimeClass* record = container->GetRuntimeClass();
        std::unique_ptr<NBaseObject> made(record->CreateObject());
        auto* target = dynamic_cast<NDataContainer*>(made.get());
        if (!target)
            throw QorBadCastException("Cannot copy data container", record->name, 0);
        made.release();
        copies.push_back(target);
        // The new container is already in copies, so if Clone throws, the destructor of copies
        // deletes it.
        target->Clone(*container);
    }
    release();
    // splice moves the nodes and leaves copies empty, so its destructor does not delete what this
    // list now owns.
    splice(end(), copies);
}
