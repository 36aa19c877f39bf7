// CMMProfile.h (qorCMM)
// One ICC profile: its bytes, checksum, description, path and space, counted by reference.

#pragma once

#include <lcms2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qorCMM {

class CMMProfile
{
public:
    // A profile over a copy of the bytes; null when Little CMS cannot read them.
    static CMMProfile* FromBytes(const void* bytes, size_t size, const std::string& path);
    // A profile over Little CMS's handle, whose bytes are written once; null on failure.
    static CMMProfile* FromHandle(cmsHPROFILE handle, const std::string& path);
    // The profile a handle of the interface stands for, or null.
    static CMMProfile* FromInterface(const void* handle);

    CMMProfile* Retain();
    void Release();

    const std::vector<uint8_t>& Bytes() const { return bytes; }
    uint32_t Checksum() const { return checksum; }
    const std::string& Description() const { return description; }
    const std::string& Path() const { return path; }
    // Signatures as numbers: they come from the bytes and may lie outside lcms's enumerations.
    uint32_t ColorSpace() const { return colorSpace; }
    uint32_t DeviceClass() const { return deviceClass; }
    // The space colours leave the profile in at the end of a chain: a device link's output
    // space, else the profile's own space.
    uint32_t OutputSpace() const { return deviceClass == cmsSigLinkClass ? pcs : colorSpace; }
    int OutputChannels() const { return outputChannels; }
    int Channels() const { return channels; }
    int HeaderIntent() const { return headerIntent; }
    // The module's space code (0 RGB, 1 grey, 2 Lab, 3 other three-channel, 4 CMYK, ...).
    int SpaceCode() const;
    int ClassCode() const;
    bool BlackPoint(float* xyz);
    // A new Little CMS handle on the bytes, in the given context; the caller closes it.
    cmsHPROFILE Open(cmsContext context) const;

private:
    CMMProfile() = default;
    ~CMMProfile();
    bool _read(const std::string& profilePath);

    static constexpr uint32_t kMagic = 0x514F5250;     // tells our handles from stray pointers
    uint32_t magic = kMagic;
    std::atomic<int> references{1};
    std::vector<uint8_t> bytes;
    uint32_t checksum = 0;
    std::string description;
    std::string path;
    uint32_t colorSpace = cmsSigRgbData;
    uint32_t deviceClass = cmsSigDisplayClass;
    uint32_t pcs = cmsSigLabData;
    int outputChannels = 0;
    int channels = 0;
    int headerIntent = 0;
    std::mutex mutex;                  // guards handle and the black point
    cmsHPROFILE handle = nullptr;
    bool blackPointKnown = false;
    bool blackPointValid = false;
    float blackPoint[3] = {0, 0, 0};
};

// CRC-32 with zlib's polynomial.
uint32_t CRC32(const void* data, size_t size, uint32_t crc = 0);
// The module's own Little CMS context (errors are recorded, never printed).
cmsContext ModuleContext();
cmsContext NewContext();

} // namespace qorCMM
