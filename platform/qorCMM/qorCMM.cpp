// qorCMM.cpp (qorCMM)
// The plain functions: check handles, then do the work; no exception leaves.

#include "qorCMM.h"

#include "CMMColorMath.h"
#include "CMMPixelFormat.h"
#include "CMMProfile.h"
#include "CMMProfileStore.h"
#include "CMMSpectrum.h"
#include "CMMTransform.h"
#include "CMMTransformCache.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace qorCMM;

namespace {

// Turns opaque C handles into objects, runs the matching class method and maps the outcome to a
// null handle or a status number. FromInterface vets each handle first, so a null one ends in the
// function's failure value. Much of the work then runs inside guarded, which turns an exception
// into that same value. Profile loading goes to CMMProfileStore, transforms are made directly or
// through a CMMTransformCache, and colours then pass through Convert. The plain conversions at the
// end need no handle and work straight on the caller's arrays.
template <class Result, class Body>
Result guarded(Result failure, Body body)       // no exception crosses the boundary
{
    try { return body(); }
    catch (...) { }
    return failure;
}

// Longest chain createTransform accepts; a longer one gives null before any profile pointer is
// read.
constexpr int kMaxChain = 16;

// Copies text into a buffer, cut at a character boundary to what the buffer holds.
int copyText(const std::string& text, void* out, long size, size_t limit)
{
    // Size 1 is the smallest that works: it leaves room for the terminating zero alone and gives
    // an empty text.
    if (!out || size < 1)
        return -1;
    size_t n = std::min(text.size(), std::min(static_cast<size_t>(size - 1), limit));
    // If the first byte left out is a UTF-8 continuation byte (10xxxxxx), the cut splits a
    // character, so n moves back to that character's lead byte. For C3 A9 and size 2, n starts at
    // 1, text[1] is A9, and n drops to 0: the text comes out empty rather than with a lone C3.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(out, text.data(), n);
    static_cast<char*>(out)[n] = 0;
    return 0;
}

int copyValue(const void* value, size_t valueSize, void* out, long size)
{
    // A value is copied whole or not at all. A larger buffer is accepted, and the bytes past
    // valueSize stay untouched.
    if (!out || size < static_cast<long>(valueSize))
        return -1;
    std::memcpy(out, value, valueSize);
    return 0;
}

// ICC headers number relative colorimetric 1 and saturation 2, while this module has them the
// other way round. A header value of 1 thus becomes 2, and 2 becomes 1; 0 and 3 keep their numbers
// and anything else falls back to perceptual.
int intentOfHeader(int icc)
{
    switch (icc) {
    case INTENT_PERCEPTUAL: return 0;
    case INTENT_RELATIVE_COLORIMETRIC: return 2;
    case INTENT_SATURATION: return 1;
    case INTENT_ABSOLUTE_COLORIMETRIC: return 3;
    default: return 0;
    }
}

qorCMMTransform createTransform(const void* const* profiles, const int* intents, int count,
                                unsigned long flags, int engine, qorCMMTransformCache cacheHandle)
{
    if (!profiles || count < 1 || count > kMaxChain)
        return nullptr;
    // These are borrowed pointers: no reference is taken here, so the caller's handles must stay
    // open until the call returns.
    std::vector<CMMProfile*> chain;
    for (int i = 0; i < count; ++i) {
        CMMProfile* profile = CMMProfile::FromInterface(profiles[i]);
        // One bad handle fails the whole chain; skipping it would shift the intents against the
        // profiles.
        if (!profile)
            return nullptr;
        chain.push_back(profile);
    }
    // Three profiles have two joints, so two intents are read; a single profile still reads one.
    // The caller's array must hold that many values, since its length can't be checked here.
    const int joints = count > 1 ? count - 1 : 1;
    std::vector<int> jointIntents(joints, 0);
    if (intents)
        jointIntents.assign(intents, intents + joints);
    // A cache handle that FromInterface rejects, null included, is no error: the transform is
    // simply made without a cache.
    if (CMMTransformCache* cache = CMMTransformCache::FromInterface(cacheHandle))
        return cache->Transform(chain, jointIntents, flags, engine);
    return CMMTransform::Create(chain, jointIntents, flags, engine);
}

} // namespace

// ---- Profiles --------------------------------------------------------------------------------

QOR_API qorCMMProfile qorCMM_LoadProfileFromFile(const char* path)
{
    return guarded<qorCMMProfile>(nullptr, [&] { return CMMProfileStore::FromFile(path); });
}

QOR_API qorCMMProfile qorCMM_LoadProfileFromFileName(const char* fileName, long)
{
    return guarded<qorCMMProfile>(nullptr,
                                  [&] { return CMMProfileStore::FromFileName(fileName); });
}

QOR_API qorCMMProfile qorCMM_LoadProfileFromName(const char* name, long)
{
    return guarded<qorCMMProfile>(nullptr, [&] { return CMMProfileStore::FromName(name); });
}

QOR_API qorCMMProfile qorCMM_LoadProfileFromBuffer(const void* bytes, long size)
{
    // The return type is spelled out because the lambda returns both nullptr and a profile
    // pointer, from which no common type can be deduced.
    return guarded<qorCMMProfile>(nullptr, [&]() -> qorCMMProfile {
        // Tested while size is still signed: a negative long cast to size_t would become a huge
        // length.
        if (!bytes || size <= 0)
            return nullptr;
        return CMMProfile::FromBytes(bytes, static_cast<size_t>(size), std::string());
    });
}

QOR_API qorCMMProfile qorCMM_LoadStandardProfile(int id)
{
    return guarded<qorCMMProfile>(nullptr, [&] { return CMMProfileStore::Standard(id); });
}

QOR_API qorCMMProfile qorCMM_LoadMonitorProfile(void)
{
    return guarded<qorCMMProfile>(nullptr, [&] { return CMMProfileStore::Monitor(); });
}

QOR_API int qorCMM_GetMonitorProfileFile(char* buffer, long size)
{
    return guarded(-1, [&] {
        std::string path;
        if (!CMMProfileStore::MonitorFile(path))
            return -1;
        // Equality is refused too, because the terminating zero needs a byte: a 10-byte path needs
        // a buffer of 11. copyText therefore never shortens the path, which would name another
        // file.
        if (!buffer || size <= static_cast<long>(path.size()))
            return -2;
        return copyText(path, buffer, size, path.size());
    });
}

QOR_API qorCMMProfile qorCMM_RetainProfile(qorCMMProfile handle)
{
    CMMProfile* profile = CMMProfile::FromInterface(handle);
    return profile ? profile->Retain() : nullptr;
}

QOR_API qorCMMProfile qorCMM_DuplicateProfile(qorCMMProfile handle)
{
    return qorCMM_RetainProfile(handle);
}

QOR_API int qorCMM_CloseProfile(qorCMMProfile* handle)
{
    if (!handle)
        return -1;
    // A null handle skips the release yet still yields 0. As the caller's variable is cleared
    // afterwards, closing again through the same variable releases nothing.
    if (CMMProfile* profile = CMMProfile::FromInterface(*handle))
        profile->Release();
    *handle = nullptr;
    return 0;
}

QOR_API qorCMMProfile qorCMM_LockProfile(qorCMMProfile handle, int lock)
{
    return guarded<qorCMMProfile>(nullptr, [&]() -> qorCMMProfile {
        CMMProfile* profile = CMMProfile::FromInterface(handle);
        if (!profile)
            return nullptr;
        // The handle comes back with no extra reference for the caller, who still closes it just
        // once, whether or not it was locked.
        if (lock == 1)
            CMMProfileStore::Lock(profile);
        return handle;
    });
}

QOR_API qorCMMProfile qorCMM_GetProfileFromCache(uint32_t checksum)
{
    return guarded<qorCMMProfile>(nullptr, [&] { return CMMProfileStore::Cached(checksum); });
}

QOR_API int qorCMM_GetProfileInformation(qorCMMProfile handle, int item, void* out, long size)
{
    CMMProfile* profile = CMMProfile::FromInterface(handle);
    if (!profile)
        return -1;
    return guarded(-1, [&] {
        // Numbers are first put into locals of fixed width, so the bytes handed out match the
        // documented sizes whatever type the accessor returns. An unknown item gives -2, other
        // failures -1.
        switch (item) {
        case 0: {
            const int32_t channels = profile->Channels();
            return copyValue(&channels, 4, out, size);
        }
        case 1: {
            const int32_t code = profile->SpaceCode();
            return copyValue(&code, 4, out, size);
        }
        case 2: {
            const int64_t bytes = static_cast<int64_t>(profile->Bytes().size());
            return copyValue(&bytes, 8, out, size);
        }
        // Copies the pointer itself, not the ICC bytes. Item 2 gives the length that goes with it.
        case 3: {
            const void* address = profile->Bytes().data();
            return copyValue(&address, sizeof(address), out, size);
        }
        case 7: {
            float xyz[3];
            // The buffer is checked before BlackPoint is called, so no black point is worked out
            // for a caller who can't receive it.
            if (!out || size < 12 || !profile->BlackPoint(xyz))
                return -1;
            return copyValue(xyz, 12, out, size);
        }
        // The limit excludes the terminating zero, so a buffer of 256 bytes takes the longest
        // description handed out.
        case 8: return copyText(profile->Description(), out, size, 255);
        case 9: {
            const int32_t cls = profile->ClassCode();
            return copyValue(&cls, 4, out, size);
        }
        case 10: return copyText(profile->Path(), out, size, profile->Path().size());
        default: return -2;
        }
    });
}

QOR_API uint32_t qorCMM_ChecksumProfile(qorCMMProfile handle)
{
    CMMProfile* profile = CMMProfile::FromInterface(handle);
    return profile ? profile->Checksum() : 0;
}

QOR_API int qorCMM_CompareProfiles(qorCMMProfile first, qorCMMProfile second)
{
    CMMProfile* a = CMMProfile::FromInterface(first);
    CMMProfile* b = CMMProfile::FromInterface(second);
    // A handle that FromInterface rejects counts as null: two such handles compare equal, one
    // beside a real profile does not.
    if (!a || !b)
        return (!a && !b) ? 0 : 1;
    if (a == b)
        return 0;
    // Differing checksums settle the matter cheaply. Equal ones don't prove equality, since
    // different bytes can share a CRC-32, so the bytes are compared as well.
    return a->Checksum() == b->Checksum() && a->Bytes() == b->Bytes() ? 0 : 1;
}

QOR_API int qorCMM_SetWorkingProfile(qorCMMProfile handle, int space)
{
    return guarded(-1, [&] {
        CMMProfile* profile = CMMProfile::FromInterface(handle);
        // Null asks for the default profile, but a rejected handle also turns into a null pointer.
        // Without this test it would silently reset the working profile instead of failing.
        if (handle && !profile)
            return -1;
        return CMMProfileStore::SetWorking(profile, space) ? 0 : -1;
    });
}

QOR_API qorCMMProfile qorCMM_GetWorkingProfile(int space)
{
    return guarded<qorCMMProfile>(nullptr, [&] { return CMMProfileStore::Working(space); });
}

QOR_API int qorCMM_EnumerateProfiles(void*, long, qorCMM_EnumerateProc proc, void* user)
{
    if (!proc)
        return -1;
    return guarded(-1, [&] {
        CMMProfileStore::Enumerate([&](CMMProfile* profile, const std::string& path) {
            // Only a return of exactly 1 becomes true; other non-zero values let the walk go on.
            // Stopping early still counts as success, so the function returns 0.
            return proc(profile, path.c_str(), user) == 1;
        });
        return 0;
    });
}

QOR_API int qorCMM_DefaultColorSettings(qorCMMProfile source, qorCMMProfile destination,
                                        int* intent, int* blackPoint)
{
    CMMProfile* from = CMMProfile::FromInterface(source);
    CMMProfile* to = CMMProfile::FromInterface(destination);
    if (!from || !to)
        return -1;
    // Only the destination decides the result; the source merely has to be a valid handle. A
    // destination header of 1 (relative colorimetric) gives intent 2 and black point 1, while a
    // header of 2 (saturation) gives intent 1 and black point 0.
    const int value = intentOfHeader(to->HeaderIntent());
    if (intent)
        *intent = value;
    if (blackPoint)
        *blackPoint = value == 2 ? 1 : 0;
    return 0;
}

// ---- Engines -----------------------------------------------------------------------------------

QOR_API int qorCMM_IsEngineAvailable(int engine)
{
    return engine >= 0 && engine <= 2 ? 1 : 0;
}

QOR_API int qorCMM_MatchEngine(int engine, unsigned long)
{
    // Unlike IsEngineAvailable, which reports 0 for an unknown number, this always yields a usable
    // engine: 2 stays 2, and both -1 and 3 become 0.
    return engine >= 0 && engine <= 2 ? engine : 0;
}

// ---- Transforms ------------------------------------------------------------------------------

QOR_API qorCMMTransformCache qorCMM_CreateLRUTransformCache(int capacity)
{
    return guarded<qorCMMTransformCache>(nullptr, [&]() -> qorCMMTransformCache {
        // Refused before the cast to size_t, which would turn -1 into a practically unlimited
        // capacity. Zero is allowed and gives a cache that stores nothing.
        if (capacity < 0)
            return nullptr;
        return new CMMTransformCache(static_cast<size_t>(capacity));
    });
}

QOR_API int qorCMM_DeleteLRUTransformCache(qorCMMTransformCache* handle)
{
    if (!handle)
        return -1;
    // The cache is destroyed outright, not counted down, so no other copy of the handle may be
    // used afterwards. Its destructor gives up the cache's own references only; transforms that
    // callers still hold live on. Deleting null does nothing.
    delete CMMTransformCache::FromInterface(*handle);
    *handle = nullptr;
    return 0;
}

QOR_API qorCMMTransform qorCMM_CreateProfileColorTrans(const void* const* profiles,
                                                       const int* intents, int count,
                                                       unsigned long flags, int engine,
                                                       qorCMMTransformCache cache)
{
    return guarded<qorCMMTransform>(nullptr, [&] {
        return createTransform(profiles, intents, count, flags, engine, cache);
    });
}

QOR_API qorCMMTransform qorCMM_CreateProfileColorTrans2(const void* const* profiles,
                                                        const int* intents, int count,
                                                        unsigned long flags, int engine, int,
                                                        qorCMMTransformCache cache)
{
    return qorCMM_CreateProfileColorTrans(profiles, intents, count, flags, engine, cache);
}

QOR_API qorCMMTransform qorCMM_CreateProfileColorTransEx(const void* const* profiles,
                                                         const int* intents, int count,
                                                         int blackPoint, int engine)
{
    // Only blackPoint 1 sets flag 0x1; other non-zero values leave compensation off.
    return qorCMM_CreateProfileColorTrans(profiles, intents, count, blackPoint == 1 ? 1 : 0,
                                          engine, nullptr);
}

QOR_API qorCMMTransform qorCMM_CreateDirectColorTrans(void*)
{
    return guarded<qorCMMTransform>(nullptr, [] { return CMMTransform::CreateDirect(); });
}

QOR_API qorCMMTransform qorCMM_RetainTransform(qorCMMTransform handle)
{
    CMMTransform* transform = CMMTransform::FromInterface(handle);
    return transform ? transform->Retain() : nullptr;
}

QOR_API qorCMMTransform qorCMM_DuplicateTransform(qorCMMTransform handle)
{
    CMMTransform* transform = CMMTransform::FromInterface(handle);
    if (!transform)
        return nullptr;
    // Guarded because making the copy may throw, for instance when memory runs out; the caller
    // then gets null.
    return guarded<qorCMMTransform>(nullptr, [&] { return transform->Duplicate(); });
}

QOR_API uint32_t qorCMM_ChecksumTransform(qorCMMTransform handle)
{
    CMMTransform* transform = CMMTransform::FromInterface(handle);
    return transform ? transform->Checksum() : 0;
}

QOR_API int qorCMM_LockTransform(qorCMMTransform handle)
{
    CMMTransform* transform = CMMTransform::FromInterface(handle);
    if (!transform)
        return -1;
    transform->Lock();
    return 0;
}

QOR_API int qorCMM_UnlockTransform(qorCMMTransform handle, int lockResult)
{
    CMMTransform* transform = CMMTransform::FromInterface(handle);
    // Passing on a failed LockTransform result stops here, so a transform that was never locked is
    // not unlocked.
    if (!transform || lockResult != 0)
        return -1;
    transform->Unlock();
    return 0;
}

QOR_API int qorCMM_CloseTransform(qorCMMTransform* handle, void*)
{
    if (!handle)
        return -1;
    if (CMMTransform* transform = CMMTransform::FromInterface(*handle))
        transform->Release();
    *handle = nullptr;
    return 0;
}

QOR_API int qorCMM_ConvertColors(qorCMMTransform handle, const void* source, int sourceFormat,
                                 void* destination, int destinationFormat, long count,
                                 const void* gamutColor)
{
    CMMTransform* transform = CMMTransform::FromInterface(handle);
    if (!transform)
        return -1;
    return guarded(-1, [&] {
        // Convert's own codes pass through unchanged; an exception is reported as -1, the same
        // value as a null handle.
        return transform->Convert(source, sourceFormat, destination, destinationFormat, count,
                                  static_cast<const uint8_t*>(gamutColor));
    });
}

// ---- Plain conversions -----------------------------------------------------------------------

QOR_API int qorCMM_ConvertLab2Lab(const void* source, int sourceFormat, void* destination,
                                  int destinationFormat, long count)
{
    const CMMPixelFormat* in = CMMPixelFormat::Find(sourceFormat);
    const CMMPixelFormat* out = CMMPixelFormat::Find(destinationFormat);
    // Formats are checked before buffers, so a call with both wrong returns -2.
    if (!in || !out || !in->IsLab() || !out->IsLab())
        return -2;
    if (!source || !destination || count < 0)
        return -1;
    return guarded(-1, [&] {
        const uint8_t* src = static_cast<const uint8_t*>(source);
        uint8_t* dst = static_cast<uint8_t*>(destination);
        // Declared outside the overlap test because src may point into it until the last colour is
        // converted.
        std::vector<uint8_t> copy;
        // Pixel by pixel in place is safe when the output is no wider than the input.
        if (dst != src || out->PixelSize() > in->PixelSize()) {
            // Work out both byte ranges to see whether writing could destroy input not yet read.
            // Two Lab8 colours expanded in place to Lab float take 6 bytes in and 24 out: the
            // first result covers bytes 0 to 11, and so the second colour at bytes 3 to 5.
            const size_t inBytes = static_cast<size_t>(count) * in->PixelSize();
            const size_t outBytes = static_cast<size_t>(count) * out->PixelSize();
            // The ranges are half open, so buffers that merely touch do not overlap and need no
            // copy.
            if (src < dst + outBytes && dst < src + inBytes) {
                copy.assign(src, src + inBytes);
                src = copy.data();
            }
        }
        // The direct LabS packing gets the first try, as it rounds in integer steps and the route
        // through doubles could give other bits. False means the pair is not its case, and the
        // loop below does the work.
        if (CMMPixelFormat::PackLabS(*in, src, *out, dst, count))
            return 0;
        double lab[3];
        // Each colour is read whole into lab before its result is written, and the index must rise
        // for work in place. From Lab16 to Lab8, colour 2 is read from bytes 12 to 17 and written
        // to 6 to 8, short of the next input at 18.
        for (long i = 0; i < count; ++i) {
            in->Read(src + i * in->PixelSize(), lab);
            out->Write(lab, dst + i * out->PixelSize());
        }
        return 0;
    });
}

QOR_API int qorCMM_ChromaticAdaptation(const float* sourceXYZ, const float* sourceWhite,
                                       float* destinationXYZ, const float* destinationWhite,
                                       long count)
{
    if (!sourceXYZ || !sourceWhite || !destinationXYZ || !destinationWhite || count < 0)
        return -1;
    const double from[3] = { sourceWhite[0], sourceWhite[1], sourceWhite[2] };
    const double to[3] = { destinationWhite[0], destinationWhite[1], destinationWhite[2] };
    // Both whites need a positive Y; otherwise the call fails before anything is written.
    if (from[1] <= 0.0 || to[1] <= 0.0)
        return -1;
    double m[9];
    // The matrix depends on the whites alone, so one serves the whole array. It is stored row by
    // row: m[0] to m[2] yield the new X.
    CMMColorMath::BradfordMatrix(from, to, m);
    for (long i = 0; i < count; ++i) {
        // All three inputs are taken before the first output is stored; with one buffer for both,
        // the new X would otherwise feed into Y and Z.
        const double x = sourceXYZ[3 * i], y = sourceXYZ[3 * i + 1], z = sourceXYZ[3 * i + 2];
        destinationXYZ[3 * i] = static_cast<float>(m[0] * x + m[1] * y + m[2] * z);
        destinationXYZ[3 * i + 1] = static_cast<float>(m[3] * x + m[4] * y + m[5] * z);
        destinationXYZ[3 * i + 2] = static_cast<float>(m[6] * x + m[7] * y + m[8] * z);
    }
    return 0;
}

// The result comes first here but last in CMMColorMath, so the arguments swap places in the call.
// With either pointer null nothing is written, and the void return gives no sign of it. The five
// conversions below work the same way.
QOR_API void qorCMM_ConvertRgb2Hsl(double* hsl, const double* rgb)
{
    if (hsl && rgb)
        CMMColorMath::RgbToHsl(rgb, hsl);
}

QOR_API void qorCMM_ConvertHsl2Rgb(double* rgb, const double* hsl)
{
    if (rgb && hsl)
        CMMColorMath::HslToRgb(hsl, rgb);
}

QOR_API void qorCMM_ConvertRgb2XYZ(double* xyz, const double* rgb)
{
    if (xyz && rgb)
        CMMColorMath::RgbToXyz(rgb, xyz);
}

// Because the result is clipped to 0..1, colours outside sRGB do not survive a trip to RGB and
// back through ConvertRgb2XYZ.
QOR_API void qorCMM_ConvertXYZ2Rgb(double* rgb, const double* xyz)
{
    if (rgb && xyz)
        CMMColorMath::XyzToRgb(xyz, rgb);
}

// Lab here is relative to D50, so L 100 with a and b 0 gives the D50 white with Y 1.0, not 100.
QOR_API void qorCMM_ConvertLab2XYZ_D50(double* xyz, const double* lab)
{
    if (xyz && lab)
        CMMColorMath::LabToXyz(lab, xyz);
}

QOR_API void qorCMM_ConvertXYZ2Lab_D50(double* lab, const double* xyz)
{
    if (lab && xyz)
        CMMColorMath::XyzToLab(xyz, lab);
}

QOR_API int qorCMM_ConvertSpecToLab(const double* spectrum, int count, int firstNm, int lastNm,
                                    int illuminant, int, int, int observer, double* lab)
{
    // Arguments go to ToLab as they come, and its false result becomes -1. The two unnamed
    // integers are dropped, so observer is the eighth argument, not the sixth.
    return CMMSpectrum::ToLab(spectrum, count, firstNm, lastNm, illuminant, observer, lab) ? 0 : -1;
}
