// WColorSampler.h (qorOlderLayer)
// The colour sampler of one image operation: fills the sampler filter's record from a
// coloration and runs the filter over pairs of bands.

#pragma once

#include <cstdint>

class CColoration;
class CColorSamplerIF;
struct TColorSamplerData;

namespace qorTypes { struct TImageRect; }

class WColorSampler
{
public:
    WColorSampler();
    virtual ~WColorSampler();

    virtual int SetColoration(CColoration* coloration);
    // 0, or -108 when the coloration has no item storage or more items than the record holds.
    virtual int DoParameters(int kind, short mode, void* channelMap, short* outMode,
                             void** profileBytes, int* profileSize);
    virtual int DoPrepare();
    // The filter's result, or -1 for bands of unequal size.
    virtual int DoFilter(qorTypes::TImageRect* source, qorTypes::TImageRect* destination);
    virtual int DoConvertRGB2Lab(qorTypes::TImageRect* source, qorTypes::TImageRect* destination);
    virtual int DoFinish();
    virtual void InitColorSampler();
    virtual void DisposeColorSampler();

    TColorSamplerData* Data();

private:
    void _profileBytes(const char* profileName, void** bytes, int* size);

    CColoration* mColoration = nullptr;
    CColorSamplerIF* mFilter = nullptr;
};
