// CVantelIF.h (separation)
// The separation pixel engine: RGB light values in, ink light values out (65535 no ink), as
// the settings object describes; 16-bit core, 8-bit path and an 8-bit band filter.

#pragma once

#include "qorTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class CVantel;
class CVantelCacheContainer;
class CVantelColorSubstItem;
class CVantelColorAdditionItem;
class CVantelMaskItem;
namespace mu { class Parser; }

// Progress report: percent done and the caller's data word; the result is ignored.
using VantelNotifyFn = int (*)(double percent, unsigned long data);

// A reusable work buffer that grows only.
class CVantelDummyBuffer
{
public:
    size_t GetSize() const { return data.size(); }
    uint8_t* GetPtr() { return data.empty() ? nullptr : data.data(); }
    // 0, or -1 when no buffer results.
    int SetSize(size_t n);

private:
    std::vector<uint8_t> data;
};

class CVantelIF
{
public:
    static constexpr int kMaxChannels = 16;

    CVantelIF();
    ~CVantelIF();

    void SetContainer(CVantel* settings);
    CVantel* GetContainer() const { return settings; }
    void SetCacheContainer(CVantelCacheContainer* cache) { this->cache = cache; }
    CVantelCacheContainer* GetCacheContainer() const { return cache; }

    // `count` pixels of 16-bit R, G, B into min(channels, 16) 16-bit values each. `total` and
    // `progress` (pixels done before this call, advanced by `count`) drive `notify`. 0, or -1
    // without settings, hue-mask or contact container.
    int RGB16ToMultichannel(const uint16_t* src, uint16_t* dst, long total, long count,
                            long* progress, VantelNotifyFn notify, unsigned long data);
    // `total` pixels of 8-bit R, G, B into `channels` bytes each, in chunks through the 16-bit
    // core; `count` is not used. The last chunk's result.
    int RGBToMultichannel(const uint8_t* src, uint8_t* dst, long total, long count,
                          long* progress, VantelNotifyFn notify, unsigned long data);
    // The rectangle `dstRect` of `dstBand` from the 8-bit RGB of `srcBand` starting at
    // `srcRect`'s corner (both rectangles band-relative).
    int Filter(const qorTypes::TImageRect* srcBand, qorTypes::TImageRect* dstBand,
               const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect, void* data)
    {
        return FilterByte(srcBand, dstBand, srcRect, dstRect, data);
    }
    int FilterByte(const qorTypes::TImageRect* srcBand, qorTypes::TImageRect* dstBand,
                   const qorTypes::VRect* srcRect, const qorTypes::VRect* dstRect, void* data);
    int FilterVec() { return 0; }

    // The level (0 to 65535) of a channel's hue mask at `hue` (0 to 1).
    double GetMaskValue(int64_t channel, double hue) const;
    // The value of the formula truncated, 0 when none is set; throws the parser's error.
    static int64_t ExecuteTransition(const CVantelColorSubstItem& item);

private:
    int _CachedBytes(const uint8_t* src, uint8_t* dst, long total, long* progress,
                     VantelNotifyFn notify, unsigned long data, int n);
    static double _MaskLevel(CVantelMaskItem& item, double hue);
    int _Pixel(uint16_t R, uint16_t G, uint16_t B, int n);
    void _HueMasks(int n, uint16_t mx, double lo, double hi, double hue);
    void _Contacts(int n, uint16_t mx);
    void _SubstituteAndAdd(int n);
    void SubstituteColor16FromCMY(int i, int64_t cur, const CVantelColorSubstItem& s, int n);
    void AddColor16ToCMY(int64_t cur, const CVantelColorAdditionItem& a, int n);
    void _Combined(int64_t cur, const CVantelColorSubstItem& s, const CVantelColorAdditionItem& a,
                   int n);
    void _SecondColors(int n);
    void _LightMasks(int n);

    CVantel* settings = nullptr;
    CVantelDummyBuffer work;
    CVantelCacheContainer* cache = nullptr;
    uint16_t W[kMaxChannels] = {};
    uint16_t P[kMaxChannels] = {};
    uint16_t memo[3] = {};
    bool memoValid = false;
};
