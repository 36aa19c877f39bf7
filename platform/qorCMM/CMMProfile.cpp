// CMMProfile.cpp (qorCMM)

#include "CMMProfile.h"

#include <algorithm>
#include <cstring>

namespace qorCMM {

namespace {

// Turns ICC bytes into reference-counted profile objects and answers questions about them.
// FromBytes checks the size and the tag claims, copies the bytes and lets _read open a Little CMS
// handle and fill the cached fields; FromHandle serialises a handle and then goes the same way.
// The bytes stay unchanged after that, so Open can make further handles from them, while the
// shared handle is read again only by BlackPoint, under the mutex. A new profile starts with one
// reference, and the last Release deletes it and closes the handle.
void logError(cmsContext, cmsUInt32Number, const char*)
{
    // Little CMS reports bad input here; the calls report failure through their results.
}

// Each entry is the CRC remainder of one byte value, worked out low bit first. For n = 128 seven
// shifts bring c down to 1, and the eighth step gives 0xEDB88320.
struct CrcTable
{
    uint32_t entries[256];
    CrcTable()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};

std::string asciiInfo(cmsHPROFILE handle)
{
    char buffer[512] = {};
    // One byte less than the buffer is offered, so the last byte stays free for the terminator.
    cmsUInt32Number n = cmsGetProfileInfoASCII(handle, cmsInfoDescription, "en", "US", buffer,
                                               sizeof(buffer) - 1);
    if (n == 0)
        return std::string();
    buffer[sizeof(buffer) - 1] = 0;
    return std::string(buffer);
}

// The description as UTF-8, through the wide form when the tag has one.
std::string descriptionOf(cmsHPROFILE handle)
{
    wchar_t wide[512] = {};
    // The size counts bytes, not characters, and leaves the last wide character zero.
    cmsUInt32Number n = cmsGetProfileInfo(handle, cmsInfoDescription, "en", "US", wide,
                                          sizeof(wide) - sizeof(wchar_t));
    if (n == 0)
        return asciiInfo(handle);
    std::string out;
    for (size_t i = 0; i < 511 && wide[i] != 0; ++i) {
        uint32_t c = static_cast<uint32_t>(wide[i]);
        // Surrogate halves and values above 0x10FFFF have no UTF-8 form and become U+FFFD, the
        // replacement character.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// False when a tag claims more than the bytes can hold: a multi-localised text whose record
// count and record size need more bytes than its tag has within the data. Little CMS would
// allocate every claimed record before it finds the data short.
bool claimsFit(const uint8_t* data, size_t size)
{
    const uint32_t kMluc = 0x6D6C7563;     // 'mluc'
    // The tag count follows the 128-byte header, and a table entry takes 12 bytes: signature,
    // offset, length. The claimed count is capped at the entries the data has room for. The
    // subtraction needs size to be at least 132, which FromBytes checks first.
    const uint64_t count = std::min<uint64_t>(bigEndian32(data + 128), (size - 132) / 12);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + 132 + size_t(i) * 12;
        const uint64_t offset = bigEndian32(entry + 4);
        const uint64_t length = bigEndian32(entry + 8);
        // A tag without room for the 16 bytes up to the end of its record size is passed over here
        // and left to Little CMS.
        if (offset + 16 > size)
            continue;
        const uint8_t* tag = data + offset;
        if (bigEndian32(tag) != kMluc)
            continue;
        const uint64_t held = std::min<uint64_t>(length, size - offset);
        const uint64_t records = bigEndian32(tag + 8), recordSize = bigEndian32(tag + 12);
        // With 100 bytes held, 8 records of 12 bytes need 112 and are refused. The product of two
        // 32-bit values plus 16 still fits in 64 bits.
        if (records > 0 && 16 + records * recordSize > held)
            return false;
    }
    return true;
}

} // namespace

uint32_t CRC32(const void* data, size_t size, uint32_t crc)
{
    static const CrcTable table;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // This complement undoes the one on return, so the result for one block can be passed as crc
    // for the next and gives the same value as one call over both.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table.entries[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

cmsContext NewContext()
{
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (context)
        cmsSetLogErrorHandlerTHR(context, logError);
    return context;
}

cmsContext ModuleContext()
{
    static const cmsContext context = NewContext();
    return context;
}

CMMProfile* CMMProfile::FromBytes(const void* data, size_t size, const std::string& profilePath)
{
    // The smallest profile is a header and a tag count.
    if (!data || size < 132 || size > 0x7FFFFFFF)
        return nullptr;
    if (!claimsFit(static_cast<const uint8_t*>(data), size))
        return nullptr;
    CMMProfile* profile = new CMMProfile();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The copy comes before _read, which opens the handle over these member bytes.
    profile->bytes.assign(p, p + size);
    if (!profile->_read(profilePath)) {
        // Drops the only reference, so the destructor also closes a handle that _read opened
        // before it failed.
        profile->Release();
        return nullptr;
    }
    return profile;
}

CMMProfile* CMMProfile::FromHandle(cmsHPROFILE source, const std::string& profilePath)
{
    cmsUInt32Number size = 0;
    // The call without a buffer only asks for the size; the second one fills the buffer. The
    // source handle stays the caller's to close.
    if (!source || !cmsSaveProfileToMem(source, nullptr, &size) || size == 0)
        return nullptr;
    std::vector<uint8_t> data(size);
    if (!cmsSaveProfileToMem(source, data.data(), &size))
        return nullptr;
    return FromBytes(data.data(), size, profilePath);
}

// Adds no reference: a caller that keeps the profile must call Retain.
CMMProfile* CMMProfile::FromInterface(const void* h)
{
    CMMProfile* profile = static_cast<CMMProfile*>(const_cast<void*>(h));
    if (!profile || profile->magic != kMagic)
        return nullptr;
    return profile;
}

CMMProfile::~CMMProfile()
{
    magic = 0;
    if (handle)
        cmsCloseProfile(handle);
}

CMMProfile* CMMProfile::Retain()
{
    references.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void CMMProfile::Release()
{
    // The release half publishes this thread's writes and the acquire half lets the deleting
    // thread see those of the others.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool CMMProfile::_read(const std::string& profilePath)
{
    handle = cmsOpenProfileFromMemTHR(ModuleContext(), bytes.data(),
                                      static_cast<cmsUInt32Number>(bytes.size()));
    if (!handle)
        return false;
    colorSpace = static_cast<uint32_t>(cmsGetColorSpace(handle));
    deviceClass = static_cast<uint32_t>(cmsGetDeviceClass(handle));
    pcs = static_cast<uint32_t>(cmsGetPCS(handle));
    channels = cmsChannelsOfColorSpace(cmsGetColorSpace(handle));
    // A device link keeps its output space in the PCS field, so a CMYK-to-CMYK link gives 4 here.
    outputChannels = deviceClass == cmsSigLinkClass ? cmsChannelsOfColorSpace(cmsGetPCS(handle))
                                                    : channels;
    // Unknown spaces and counts outside 1..15 end here, so a finished profile has both counts
    // within that range.
    if (channels <= 0 || channels > 15 || outputChannels <= 0 || outputChannels > 15)
        return false;
    headerIntent = static_cast<int>(cmsGetHeaderRenderingIntent(handle));
    description = descriptionOf(handle);
    path = profilePath;
    checksum = CRC32(bytes.data(), bytes.size());
    return true;
}

int CMMProfile::SpaceCode() const
{
    switch (colorSpace) {
    case cmsSigRgbData: return 0;
    case cmsSigGrayData: return 1;
    case cmsSigLabData: return 2;
    case cmsSigCmykData: return 4;
    case cmsSigHsvData: return 9;
    case cmsSigHlsData: return 10;
    case cmsSigXYZData: return 11;
    default: break;
    }
    if (channels == 3)
        return 3;
    // Other spaces of five to eight channels use their channel count as code, which stays clear of
    // 9 to 11 above. Two channels, or four that are not CMYK, give -1.
    if (channels >= 5 && channels <= 8)
        return channels;
    return -1;
}

int CMMProfile::ClassCode() const
{
    switch (deviceClass) {
    case cmsSigInputClass: return 0x10000;
    case cmsSigDisplayClass: return 0x20000;
    case cmsSigOutputClass: return 0x40000;
    case cmsSigLinkClass: return 0x80000;
    case cmsSigAbstractClass: return 0x100000;
    case cmsSigColorSpaceClass: return 0x200000;
    case cmsSigNamedColorClass: return 0x400000;
    default: return 0xFF0000;
    }
}

bool CMMProfile::BlackPoint(float* xyz)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Detection runs once per profile, and a failure is remembered like a success.
    if (!blackPointKnown) {
        cmsCIEXYZ point = {0, 0, 0};
        blackPointValid = cmsDetectBlackPoint(&point, handle, INTENT_RELATIVE_COLORIMETRIC, 0);
        blackPoint[0] = static_cast<float>(point.X);
        blackPoint[1] = static_cast<float>(point.Y);
        blackPoint[2] = static_cast<float>(point.Z);
        blackPointKnown = true;
    }
    std::memcpy(xyz, blackPoint, sizeof(blackPoint));
    return blackPointValid;
}

cmsHPROFILE CMMProfile::Open(cmsContext context) const
{
    return cmsOpenProfileFromMemTHR(context, bytes.data(),
                                    static_cast<cmsUInt32Number>(bytes.size()));
}

} // namespace qorCMM
