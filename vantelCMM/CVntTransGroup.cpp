// CVntTransGroup.cpp (vantelCMM)

#include "CVntTransGroup.h"

#include <algorithm>
#include <cstring>

// Runs its members in order on a private copy of the pixel, then blends the channels they declare
// as outputs into the caller's pixel by the group's own method. addTransform takes ownership and
// merges the member's channel lists into the group's, so a member must know its channels before it
// is added. The private copy is a field, so one group cannot process two pixels at once.
CVntTransGroup::CVntTransGroup(vntMaskMethod method)
    : CVntTransform(method), pixelBytes(int(sizeof privatePixel)), transforms(nullptr),
      nTransforms(0), capacity(0)
{
    memset(privatePixel, 0, sizeof privatePixel);
}

CVntTransGroup::~CVntTransGroup()
{
    for (int i = nTransforms - 1; i >= 0; --i)
        delete transforms[i];
    delete[] transforms;
}

void CVntTransGroup::grow(int n)
{
    // The first add allocates 11 slots; the eleventh finds 10 + 1 not below 11 and moves to 22.
    if (nTransforms + n < capacity)
        return;
    // Doubling keeps adding many members linear overall.
    const int newCapacity = std::max(2 * capacity, nTransforms + n + 10);
    CVntTransform** bigger = new CVntTransform*[newCapacity];
    std::copy(transforms, transforms + nTransforms, bigger);
    delete[] transforms;
    transforms = bigger;
    capacity = newCapacity;
}

int CVntTransGroup::addTransform(CVntTransform* transform)
{
    grow(1);
    transforms[nTransforms++] = transform;
    int ids[kVntPixelChannels];
    const int nIn = transform->getInputChannels(ids);
    for (int i = 0; i < nIn; ++i)
        _addInput(ids[i]);
    const int nOut = transform->getOutputChannels(ids);
    for (int i = 0; i < nOut; ++i)
        _addOutput(ids[i]);
    return 0;
}

void CVntTransGroup::_replace(int i, CVntTransform* transform)
{
    // The old member's channels stay in the group's lists, since ids are only added here.
    delete transforms[i];
    transforms[i] = transform;
    int ids[kVntPixelChannels];
    const int nIn = transform->getInputChannels(ids);
    for (int k = 0; k < nIn; ++k)
        _addInput(ids[k]);
    const int nOut = transform->getOutputChannels(ids);
    for (int k = 0; k < nOut; ++k)
        _addOutput(ids[k]);
}

int CVntTransGroup::doProcessPixel(int* pixel)
{
    // The whole pixel is copied because members may read channels that an earlier member wrote.
    memcpy(privatePixel, pixel, sizeof privatePixel);
    for (int i = 0; i < nTransforms; ++i)
        transforms[i]->doProcessPixel(privatePixel);
    for (int i = nOutputs - 1; i >= 0; --i)
        blend(pixel[outputIds[i]], privatePixel[outputIds[i]]);
    return 0;
}
