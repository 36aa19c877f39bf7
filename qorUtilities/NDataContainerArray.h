// NDataContainerArray.h (qorUtilities)
// An owning list of data containers, in insertion order.

#pragma once

#include <list>

class NDataContainer;

class NDataContainerArray : public std::list<NDataContainer*>
{
public:
    NDataContainerArray() = default;
    NDataContainerArray(const NDataContainerArray&) = delete;
    NDataContainerArray& operator=(const NDataContainerArray&) = delete;
    virtual ~NDataContainerArray();

    // copy(other).
    virtual void Clone(NDataContainerArray& other);
    // release().
    virtual void Clear();

    // Deletes every container (null entries are skipped) and empties the list.
    void release();
    // Makes this list hold new deep copies of other's containers, each of its container's own
    // class; null entries stay null. A copy onto itself changes nothing. Throws
    // QorBadCastException, leaving this list unchanged, for a container that cannot be made
    // from its class record.
    void copy(NDataContainerArray& other);
};
