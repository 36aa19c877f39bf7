// CMMTransform.h (qorCMM)
// A colour transform: a chain of profiles with intents and flags, or the direct formulas. The
// Little CMS transform for a pair of pixel formats is made at its first use and kept; duplicates
// share the ones made, so that every thread converting through one chain uses one of each.

#pragma once

#include <lcms2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qorCMM {

class CMMProfile;
class CMMPixelFormat;

class CMMTransform
{
public:
    enum Result { kOk = 0, kBadArgument = -1, kBadFormat = -2, kNoJoin = -3, kRefused = -4 };

    // Null when a profile is missing or Little CMS cannot join the chain.
    static CMMTransform* Create(const std::vector<CMMProfile*>& profiles,
                               const std::vector<int>& intents, unsigned long flags, int engine);
    static CMMTransform* CreateDirect();
    static CMMTransform* FromInterface(const void* handle);

    CMMTransform* Retain();
    void Release();
    CMMTransform* Duplicate() const;
    uint32_t Checksum() const { return checksum; }
    // Exclusive use for a caller; direct transforms are shared and need none.
    void Lock();
    void Unlock();

    int Convert(const void* source, int sourceFormat, void* destination, int destinationFormat,
                long count, const uint8_t* gamutColor);

    // The key of equal chains, for the transform cache.
    static std::vector<uint8_t> Key(const std::vector<CMMProfile*>& profiles,
                                    const std::vector<int>& intents, unsigned long flags,
                                    int engine);

private:
    struct Link
    {
        cmsHTRANSFORM handle = nullptr;
        std::pair<int, int> key;
        bool nativeIn = false;
        bool nativeOut = false;
        bool gamut = false;
    };

    // What the format-pair transforms of one chain need: shared by duplicates unless the
    // transform checks the gamut (the alarm colour belongs to the Little CMS context).
    struct Links
    {
        ~Links();

        std::mutex mutex;                   // guards everything below
        cmsContext context = nullptr;
        std::map<CMMProfile*, cmsHPROFILE> opened;     // one reference each
        std::vector<CMMProfile*> defaults;  // end profiles put in for other formats
        std::map<std::pair<int, int>, std::unique_ptr<Link>> made;
        uint8_t alarm[3] = {0, 0, 0};
        bool alarmSet = false;
    };

    CMMTransform() = default;
    ~CMMTransform();
    bool _init(const std::vector<CMMProfile*>& profiles, const std::vector<int>& intents,
               unsigned long flags, int engine);
    static std::shared_ptr<Links> _recentLinks(const std::vector<uint8_t>& key,
                                               std::shared_ptr<Links> made);
    Link* _link(const CMMPixelFormat& in, const CMMPixelFormat& out);
    cmsHTRANSFORM _build(CMMProfile* first, CMMProfile* last, uint32_t inType, uint32_t outType);
    CMMProfile* _end(const CMMPixelFormat& format, CMMProfile* profile, bool output);
    uint32_t _native(const CMMPixelFormat& format, CMMProfile* profile, bool output);
    cmsHPROFILE _opened(CMMProfile* profile);
    void _setAlarm(const uint8_t* color);
    int _direct(const uint8_t* in, const CMMPixelFormat& inFormat, uint8_t* out,
                const CMMPixelFormat& outFormat, long count);
    int _profiled(const uint8_t* in, const CMMPixelFormat& inFormat, uint8_t* out,
                  const CMMPixelFormat& outFormat, long count, const uint8_t* gamutColor);

    static constexpr uint32_t kMagic = 0x514F5254;
    uint32_t magic = kMagic;
    std::atomic<int> references{1};
    bool direct = false;
    std::vector<CMMProfile*> chain;         // one reference each
    std::vector<int> intents;               // one per joint
    unsigned long flags = 0;
    int engine = 0;
    uint32_t checksum = 0;

    std::mutex userLock;
    std::shared_ptr<Links> links;
    // The link this transform used last: read without the lock, since a made link never
    // changes and lives as long as the links.
    std::atomic<Link*> lastLink{nullptr};
};

} // namespace qorCMM
