// NReferenceCounter.h (qorRipEngine)
// The share count of objects held by NSharedPtr; every change happens under its own mutex.

#pragma once

#include "NMutex.h"

#include <cstdint>

class NReferenceCounter : public NMutex
{
public:
    NReferenceCounter() = default;
    ~NReferenceCounter() override;

    void duplicate();
    // The count after the release; 0 means the last share is gone.
    int release();
    int count();

private:
    int32_t mCount = 1;
};
