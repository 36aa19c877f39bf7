// CMMHandles.h (qormatch_model)
// Owning holders of colour-module handles: a transform or profile made for one call is
// released when its holder goes.

#pragma once

#include "qorCMM.h"

#include <utility>

// Two move-only holders of the same shape, one for transforms and one for profiles. Null means
// empty, and a destructor closes its handle unless it is null. Since copying is barred and a
// moved-from holder is left null, a handle has one holder to close it.
class OwnedTransform
{
public:
    OwnedTransform() = default;
    explicit OwnedTransform(qorCMMTransform handle) : mHandle(handle) {}
    OwnedTransform(OwnedTransform&& other) noexcept : mHandle(std::exchange(other.mHandle, nullptr)) {}
    OwnedTransform& operator=(OwnedTransform&& other) noexcept
    {
        // The swap closes nothing: the handle held before goes to other and is released when other
        // is destroyed. Assigning a holder to itself changes nothing.
        std::swap(mHandle, other.mHandle);
        return *this;
    }
    OwnedTransform(const OwnedTransform&) = delete;
    OwnedTransform& operator=(const OwnedTransform&) = delete;
    ~OwnedTransform()
    {
        if (mHandle)
            qorCMM_CloseTransform(&mHandle, nullptr);
    }

    // The handle is lent: the caller must not close it, nor use it once this holder is gone.
    qorCMMTransform get() const { return mHandle; }
    explicit operator bool() const { return mHandle != nullptr; }

private:
    qorCMMTransform mHandle = nullptr;
};

class OwnedProfile
{
public:
    OwnedProfile() = default;
    explicit OwnedProfile(qorCMMProfile handle) : mHandle(handle) {}
    OwnedProfile(OwnedProfile&& other) noexcept : mHandle(std::exchange(other.mHandle, nullptr)) {}
    OwnedProfile& operator=(OwnedProfile&& other) noexcept
    {
        std::swap(mHandle, other.mHandle);
        return *this;
    }
    OwnedProfile(const OwnedProfile&) = delete;
    OwnedProfile& operator=(const OwnedProfile&) = delete;
    ~OwnedProfile()
    {
        if (mHandle)
            qorCMM_CloseProfile(&mHandle);
    }

    qorCMMProfile get() const { return mHandle; }
    explicit operator bool() const { return mHandle != nullptr; }

private:
    qorCMMProfile mHandle = nullptr;
};
