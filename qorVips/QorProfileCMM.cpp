// QorProfileCMM.cpp (qorVips)
// Colour conversions through chains of ICC profiles in the colour-management module, into the
// profile attached to another image, attaching a profile, and conversion into a profile or an
// interpretation.

#include "QorOperations.h"

#include "QorHeader.h"

#include <qorCMM.h>

#include <vips/vips7compat.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{

// Converts pixels between colour spaces by sending them through chains of ICC profiles in the
// qorCMM module. The public functions gather profiles, intents and spaces and hand them to
// _profiles, which builds a Chain owned by the output image, chooses the pixel codes, sets the
// header and installs the generate callbacks. Each sequence borrows a transform from the chain's
// pool under its lock, and _generate packs, converts, inverts and writes back one region at a
// time. The checksum stored on an image under this item name links it to its profile in the
// module's cache, where a later conversion finds it.
const char* const kChecksumItem = "qor-icc-checksum";
// Written as 1 on outputs whose chain had a negative intent, and removed from the others.
const char* const kSkipItem = "qor-skip-icc";
// The limit includes the source profile, so with one present the caller's list can add seven.
const int kMaxProfiles = 8;
// Pixels each sequence's buffers hold from the start; _generate enlarges them when a region has
// more.
const long kStartPixels = 16384;

// Colour-space codes of the module.
enum Space { kRGB = 0, kGrey = 1, kLab = 2, kRGBLike = 3, kCMYK = 4, kNoFormat = 9, kHSL = 10,
             kXYZ = 11, kLCh = 12 };

// Depth requests in the caller's flags; _depth gives the larger one precedence when several are
// set.
const unsigned long kFlag8 = 1UL << 16;
const unsigned long kFlag16 = 1UL << 17;
const unsigned long kFlag32 = 1UL << 18;

// What a pixel-format code packs, and the header its output gets.
struct PixelCode
{
    int code;
    int channels;       // 0: the image's band count
    int bits;
    // As input, the fewest bands an image must have; as output, the band count written to the
    // header.
    int bands;
    VipsBandFormat format;
    VipsCoding coding;
    int type;
};

// The source of truth for both directions: _holds checks inputs against a row and _setHeader
// builds outputs from one. In each row with a non-zero channel count it equals the band count, so
// a converted pixel fills the output pixel exactly.
const PixelCode kCodes[] = {
    {2, 1, 8, 1, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_B_W},
    {3, 1, 16, 1, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_B_W},
    {8, 3, 8, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_RGB},
    {9, 3, 16, 3, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_RGB16},
    {11, 4, 8, 4, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_CMYK},
    {12, 4, 16, 4, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_CMYK},
    {14, 5, 8, 5, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND},
    {15, 5, 16, 5, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND},
    {17, 6, 8, 6, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND},
    {18, 6, 16, 6, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND},
    {20, 7, 8, 7, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND},
    {21, 7, 16, 7, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND},
    {23, 8, 8, 8, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND},
    {24, 8, 16, 8, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND},
    {25, 3, 32, 3, VIPS_FORMAT_FLOAT, VIPS_CODING_NONE, VIPS_INTERPRETATION_LAB},
    {26, 3, 8, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_LAB},
    {28, 4, 8, 4, VIPS_FORMAT_UCHAR, VIPS_CODING_LABQ, VIPS_INTERPRETATION_LAB},
    {29, 3, 16, 3, VIPS_FORMAT_SHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_LABS},
    {33, 0, 32, 3, VIPS_FORMAT_FLOAT, VIPS_CODING_NONE, QOR_INTERPRETATION_HSL},
    {34, 0, 8, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, QOR_INTERPRETATION_HSL},
    {35, 0, 16, 3, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, QOR_INTERPRETATION_HSL},
    {36, 0, 32, 3, VIPS_FORMAT_FLOAT, VIPS_CODING_NONE, VIPS_INTERPRETATION_LCH},
    {37, 0, 8, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_LCH},
    {38, 0, 32, 3, VIPS_FORMAT_FLOAT, VIPS_CODING_NONE, VIPS_INTERPRETATION_XYZ},
};

// Null for 0 and for unlisted codes, which is how _profiles learns that a combination has no pixel
// format.
const PixelCode* _code(int code)
{
    for (const PixelCode& c : kCodes)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Codes of five to eight channels run in steps of three from 14, the 8-bit form first and the
// 16-bit form next. The remainder test drops the gaps: 17 % 3 is 2 and 18 % 3 is 0, but 16 and 19
// leave 1.
bool _isInkCode(int code)
{
    return code == 11 || code == 12 || (code >= 14 && code <= 24 && code % 3 != 1);
}

// The profile chain of one output image, with its pool of transforms.
struct Chain
{
    // Open handles owned by the chain; the first count entries are closed by release().
    qorCMMProfile profiles[kMaxProfiles] = {};
    int intents[kMaxProfiles] = {2, 2, 2, 2, 2, 2, 2, 2};
    // Zero after release(), which makes _start create a direct colour transform instead of one
    // from profiles.
    int count = 0;
    unsigned long flags = 0;
    int engine = 0;
    // Set by any negative intent; transforms are then made directly, although the profiles stay
    // loaded.
    bool skip = false;
    int inCode = 0;
    int outCode = 0;
    int inChannels = 0;
    int outChannels = 0;
    // Decided once in _profiles before generation starts, then only read by the sequences.
    bool invertOut = false;     // ink outputs: the module's values are written inverted
    std::mutex lock;
    // Transforms outlive the sequences that use them and are closed only with the chain. busy runs
    // parallel to it, so both must grow together and only under lock.
    std::vector<qorCMMTransform> pool;
    std::vector<bool> busy;
    // Number handed to the module with each transform built from the profiles; duplicates do not
    // advance it.
    int made = 0;

    // Clearing the count and the vectors makes a second call harmless to the handles: _profiles
    // may release early, and the destructor releases again.
    void release()
    {
        for (int i = 0; i < count; ++i)
            qorCMM_CloseProfile(&profiles[i]);
        count = 0;
        for (qorCMMTransform& t : pool)
            qorCMM_CloseTransform(&t, nullptr);
        pool.clear();
        busy.clear();
    }
    ~Chain() { release(); }
};

// State of one libvips sequence. The region and buffers are its own, while the transform is on
// loan from the chain, with slot recording where to return it.
struct Sequence
{
    VipsRegion* region = nullptr;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    qorCMMTransform transform = nullptr;
    size_t slot = 0;
};

// Close callback of the output image, so the chain lives as long as pixels can still be generated
// from it.
int _closeChain(void* a, void*)
{
    delete static_cast<Chain*>(a);
    return 0;
}

// Bytes per band sample; 0 marks formats the conversion does not take, such as double or int, and
// callers turn that into an error.
int _sampleSize(int format)
{
    switch (format) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
        return 1;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
        return 2;
    case VIPS_FORMAT_FLOAT:
        return 4;
    default:
        return 0;
    }
}

int _space(qorCMMProfile profile)
{
    int32_t space = -1;
    if (qorCMM_GetProfileInformation(profile, 1, &space, sizeof(space)) != 0)
        return -1;
    return space;
}

// Null when the image carries no checksum. The returned handle has to be closed by the caller
// unless it is moved into a chain.
qorCMMProfile _attached(VipsImage* image)
{
    int checksum = 0;
    if (!vips_image_get_typeof(image, kChecksumItem) ||
        vips_image_get_int(image, kChecksumItem, &checksum))
        return nullptr;
    return qorCMM_GetProfileFromCache(uint32_t(checksum));
}

// The source profile by interpretation; false when the interpretation has no rule.
bool _sourceProfile(int type, qorCMMProfile* profile)
{
    *profile = nullptr;
    // XYZ, LCh and HSL return true with a null profile: they are accepted, but the chain then
    // begins with the first profile of the list.
    if (type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_GREY16)
        *profile = qorCMM_LoadProfileFromFile("@GRAY");
    else if (qor_is_lab(type))
        *profile = qorCMM_LoadProfileFromFile("@CIELAB");
    else if (type == VIPS_INTERPRETATION_CMYK)
        *profile = qorCMM_GetWorkingProfile(kCMYK);
    else if (qor_is_rgb(type))
        *profile = qorCMM_GetWorkingProfile(kRGB);
    else if (type != VIPS_INTERPRETATION_XYZ && type != VIPS_INTERPRETATION_LCH &&
             type != QOR_INTERPRETATION_HSL)
        return false;
    return true;
}

// The module reads the code's bands and sample size from every pixel; an image with fewer
// bands or smaller samples would be read past its end.
bool _holds(const VipsImage* in, const PixelCode& code)
{
    // For example, code 12 needs four bands of two bytes, so a three-band image fails here and a
    // four-band 8-bit one fails at the next test.
    if (in->Bands < code.bands) {
        vips_error("qor_profilecmm", "%s", "too few bands for the input format");
        return false;
    }
    if (_sampleSize(in->BandFmt) < _sampleSize(code.format)) {
        vips_error("qor_profilecmm", "%s", "unsupported input format");
        return false;
    }
    return true;
}

// The input's pixel-format code, or 0.
int _inputCode(const VipsImage* in, int bits, bool attached)
{
    const int type = in->Type, format = in->BandFmt;
    const bool u8 = bits == 8 && format == VIPS_FORMAT_UCHAR;
    const bool u16 = bits == 16 && format == VIPS_FORMAT_USHORT;
    // Multiband images say nothing about their inks, so they are accepted only with an attached
    // profile. Six bands at 16 bits give 14 + 3 * 1 + 1 = 18.
    if (type == VIPS_INTERPRETATION_MULTIBAND)
        return attached && in->Bands >= 5 && in->Bands <= 8
            ? 14 + 3 * (in->Bands - 5) + (bits == 16 ? 1 : 0) : 0;
    switch (type) {
    case VIPS_INTERPRETATION_B_W: return bits == 16 ? 3 : 2;
    case VIPS_INTERPRETATION_GREY16: return 3;
    case VIPS_INTERPRETATION_XYZ: return 38;
    case VIPS_INTERPRETATION_LAB:
        // Coding is tested before the band format, because packed LabQ also has 8-bit bands and
        // would otherwise be taken for plain 8-bit Lab.
        return in->Coding == VIPS_CODING_LABQ ? 28 : format == VIPS_FORMAT_FLOAT ? 25
            : format == VIPS_FORMAT_UCHAR ? 26 : 0;
    case VIPS_INTERPRETATION_LABQ: return 28;
    case VIPS_INTERPRETATION_LABS: return 29;
    case VIPS_INTERPRETATION_CMYK: return u8 ? 11 : u16 ? 12 : 0;
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB16: return u8 ? 8 : u16 ? 9 : 0;
    case VIPS_INTERPRETATION_LCH: return bits == 32 ? 36 : bits == 8 ? 37 : 0;
    default: break;
    }
    if (type == QOR_INTERPRETATION_HSL)
        return u8 ? 34 : bits == 32 && format == VIPS_FORMAT_FLOAT ? 33 : u16 ? 35 : 0;
    return 0;
}

// The output code of a space at a depth: requested (8, 16, 32) or following the input.
int _outputCode(int space, int depth, bool requested)
{
    // A 0 in these tables means refusal. An explicit 32-bit request for RGB is refused, while a
    // 32-bit input without a request falls back to the 16-bit code 9.
    const int column = depth == 8 ? 0 : depth == 16 ? 1 : 2;
    switch (space) {
    case kRGB:
    case kRGBLike: {
        const int codes[3] = {8, 9, requested ? 0 : 9};
        return codes[column];
    }
    case kGrey: {
        const int codes[3] = {2, 3, requested ? 0 : 3};
        return codes[column];
    }
    case kLab: {
        const int codes[3] = {28, 29, 25};
        return codes[column];
    }
    case kCMYK: {
        const int codes[3] = {11, 12, requested ? 0 : 12};
        return codes[column];
    }
    case 5:
    case 6:
    case 7:
    case 8: {
        // For these spaces the number equals the channel count: space 6 has base 17, giving 17 at
        // 8 bits and 18 at 16.
        const int base = 14 + 3 * (space - 5);
        const int codes[3] = {base, base + 1, requested ? 0 : base + 1};
        return codes[column];
    }
    case kHSL: {
        const int codes[3] = {34, 35, 33};
        return codes[column];
    }
    case kXYZ:
        // XYZ exists only as float, so an input of any depth maps to 38, but a request for 8 or 16
        // bits is refused.
        return requested && column != 2 ? 0 : 38;
    case kLCh: {
        // LCh has no 16-bit code: following a 16-bit input widens to float, whereas asking for 16
        // bits fails.
        const int codes[3] = {37, requested ? 0 : 36, 36};
        return codes[column];
    }
    default:
        return 0;
    }
}

// The flags win over the image's own depth. requested tells _outputCode whether it may substitute
// another depth or must refuse.
int _depth(unsigned long flags, int bits, bool* requested)
{
    *requested = true;
    if (flags & kFlag32)
        return 32;
    if (flags & kFlag16)
        return 16;
    if (flags & kFlag8)
        return 8;
    *requested = false;
    return bits;
}

// Called by libvips for each new sequence. It takes a free transform or makes one, and allocates
// the working buffers; null makes the generation fail.
void* _start(VipsImage* out, void* a, void* b)
{
    auto* in = static_cast<VipsImage*>(a);
    auto* chain = static_cast<Chain*>(b);
    auto* seq = new Sequence;
    seq->region = vips_region_new(in);
    {
        // Sequences of one output start and stop on different threads, so searching, growing and
        // marking the pool all happen inside this scope.
        std::lock_guard<std::mutex> guard(chain->lock);
        size_t slot = 0;
        while (slot < chain->pool.size() && chain->busy[slot])
            ++slot;
        if (slot == chain->pool.size()) {
            // Copies of the first transform skip the module's check of the chain, which
            // would otherwise run once per sequence under libvips' start lock.
            qorCMMTransform made = chain->count == 0 || chain->skip
                ? qorCMM_CreateDirectColorTrans(nullptr)
                : !chain->pool.empty() ? qorCMM_DuplicateTransform(chain->pool.front())
                : qorCMM_CreateProfileColorTrans2(
                      const_cast<const void* const*>(chain->profiles), chain->intents,
                      chain->count, chain->flags, chain->engine, ++chain->made, nullptr);
            // A transform that could not be made is not pooled; slot then still equals the pool
            // size, so the sequence keeps a null transform and fails below.
            if (made) {
                chain->pool.push_back(made);
                chain->busy.push_back(false);
            }
        }
        if (slot < chain->pool.size()) {
            chain->busy[slot] = true;
            seq->transform = chain->pool[slot];
            seq->slot = slot;
        }
    }
    const int inSize = _sampleSize(in->BandFmt), outSize = _sampleSize(out->BandFmt);
    // One message per cause. A missing region is left out, since vips_region_new reports its own
    // error.
    if (!inSize)
        vips_error("qor_profilecmm", "%s", "unsupported input format");
    else if (!outSize)
        vips_error("qor_profilecmm", "%s", "unsupported output format");
    else if (seq->region && !seq->transform)
        vips_error("qor_profilecmm", "%s", "cannot make the colour transform");
    if (!seq->region || !seq->transform || !inSize || !outSize) {
        if (seq->region)
            g_object_unref(seq->region);
        // Only the loan is given back; the transform itself stays in the pool for another
        // sequence.
        if (seq->transform) {
            std::lock_guard<std::mutex> guard(chain->lock);
            chain->busy[seq->slot] = false;
        }
        delete seq;
        return nullptr;
    }
    // Sized for typical regions so that few of them need a reallocation: three 8-bit channels take
    // 3 * 16384 = 49152 bytes.
    seq->in.resize(size_t(chain->inChannels) * kStartPixels * inSize);
    seq->out.resize(size_t(chain->outChannels) * kStartPixels * outSize);
    return seq;
}

// Returns the transform to the pool without closing it, so the next _start can reuse it. The
// sequence must not touch it after the flag is cleared.
int _stop(void* s, void*, void* b)
{
    auto* seq = static_cast<Sequence*>(s);
    auto* chain = static_cast<Chain*>(b);
    g_object_unref(seq->region);
    {
        std::lock_guard<std::mutex> guard(chain->lock);
        chain->busy[seq->slot] = false;
    }
    delete seq;
    return 0;
}

// Copies the first channels of every pixel of the region into a packed buffer.
void _pack(VipsRegion* region, const VipsRect& r, size_t stride, size_t pel, uint8_t* packed)
{
    // stride is the distance between pixels in the image and pel the bytes the module wants. An
    // 8-bit RGB image with a fourth band has stride 4 and pel 3, so the extra band is left behind.
    for (int y = 0; y < r.height; ++y) {
        // The address is taken anew for each row, because rows of a region need not follow one
        // another in memory.
        const VipsPel* p = VIPS_REGION_ADDR(region, r.left, r.top + y);
        if (stride == pel) {
            std::memcpy(packed, p, size_t(r.width) * pel);
            packed += size_t(r.width) * pel;
            continue;
        }
        for (int x = 0; x < r.width; ++x, p += stride, packed += pel)
            std::memcpy(packed, p, pel);
    }
}

// Every sample of a packed buffer inverted in place: 255 - v at 8 bits, 65535 - v at 16.
void _invert(void* packed, size_t samples, size_t sampleSize)
{
    // Any size other than 1 is treated as 16 bits, so callers may pass only 8- or 16-bit samples;
    // _profiles ensures this by enabling inversion for ink codes alone.
    if (sampleSize == 1) {
        auto* p = static_cast<uint8_t*>(packed);
        for (size_t i = 0; i < samples; ++i)
            p[i] = uint8_t(255 - p[i]);
    }
    else {
        auto* p = static_cast<uint16_t*>(packed);
        for (size_t i = 0; i < samples; ++i)
            p[i] = uint16_t(65535 - p[i]);
    }
}

// Counterpart of _pack. Bytes of a pixel beyond pel would be left unwritten, so output headers
// must match their pixel code.
void _unpack(VipsRegion* region, const VipsRect& r, size_t stride, size_t pel,
             const uint8_t* packed)
{
    for (int y = 0; y < r.height; ++y) {
        VipsPel* q = VIPS_REGION_ADDR(region, r.left, r.top + y);
        if (stride == pel) {
            std::memcpy(q, packed, size_t(r.width) * pel);
            packed += size_t(r.width) * pel;
            continue;
        }
        for (int x = 0; x < r.width; ++x, q += stride, packed += pel)
            std::memcpy(q, packed, pel);
    }
}

// Each output pixel depends only on the input pixel at the same position, so the input is prepared
// for exactly the output rectangle.
int _generate(VipsRegion* out, void* s, void*, void* b)
{
    auto* seq = static_cast<Sequence*>(s);
    const auto* chain = static_cast<const Chain*>(b);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(seq->region, &r))
        return -1;
    const VipsImage* in = seq->region->im;
    const size_t inSize = size_t(_sampleSize(in->BandFmt));
    const size_t outSize = size_t(_sampleSize(out->im->BandFmt));
    if (!inSize) {
        vips_error("qor_profilecmm", "%s", "unsupported input format");
        return -1;
    }
    const size_t pixels = size_t(r.width) * size_t(r.height);
    const size_t inPel = inSize * size_t(chain->inChannels);
    const size_t outPel = outSize * size_t(chain->outChannels);
    // The buffers only grow and are kept for later regions: 200 by 100 pixels is 20000, more than
    // the initial 16384, and enlarges them once.
    if (seq->in.size() < pixels * inPel)
        seq->in.resize(pixels * inPel);
    if (seq->out.size() < pixels * outPel)
        seq->out.resize(pixels * outPel);

    // Strides come from the image headers and inPel from the pixel code; they differ when the
    // image has bands the code does not read.
    const size_t inStride = VIPS_IMAGE_SIZEOF_PEL(in);
    const size_t outStride = VIPS_IMAGE_SIZEOF_PEL(out->im);
    const size_t inRow = size_t(r.width) * inPel, outRow = size_t(r.width) * outPel;
    // Regions holding exactly the packed samples convert in place, without copies.
    const bool packedIn = inStride == inPel &&
        (r.height == 1 || size_t(VIPS_REGION_LSKIP(seq->region)) == inRow);
    // A single row needs no line-skip test, since there is no next row to reach.
    const bool packedOut = outStride == outPel &&
        (r.height == 1 || size_t(VIPS_REGION_LSKIP(out)) == outRow);
    // These pointers are taken after the resizing above, which may move the buffers.
    const void* source = packedIn ? VIPS_REGION_ADDR(seq->region, r.left, r.top)
                                  : static_cast<const void*>(seq->in.data());
    void* target = packedOut ? VIPS_REGION_ADDR(out, r.left, r.top)
                             : static_cast<void*>(seq->out.data());
    if (!packedIn)
        _pack(seq->region, r, inStride, inPel, seq->in.data());

    const int lock = qorCMM_LockTransform(seq->transform);
    // All rows go to the module as one run of pixels, which is why both sides must be contiguous.
    const int converted = qorCMM_ConvertColors(seq->transform, source, chain->inCode, target,
                                               chain->outCode, long(pixels), nullptr);
    // Unlocking comes before the result is examined, so a failed conversion releases the lock too.
    qorCMM_UnlockTransform(seq->transform, lock);
    if (converted != 0) {
        vips_error("qor_profilecmm", "conversion failed (%d)", converted);
        return -1;
    }
    // Works on target, before any unpacking, so that it is right both for the buffer and for
    // direct output into the region.
    if (chain->invertOut)
        _invert(target, pixels * size_t(chain->outChannels), outSize);
    if (!packedOut)
        _unpack(out, r, outStride, outPel, seq->out.data());
    return 0;
}

// Bands come from the output code, not from the input, so bands the chain does not convert are
// absent from the result.
void _setHeader(VipsImage* target, const PixelCode& code)
{
    target->Bbits = code.bits;
    target->Bands = code.bands;
    target->BandFmt = code.format;
    target->Coding = code.coding;
    target->Type = VipsInterpretation(code.type);
}

// The profiles of the list appended to the chain; false when it would hold more than 8.
bool _loadProfiles(Chain* chain, void** profiles, const unsigned long* sizes, const int* intents,
                   const int* spaces, int n, int* outSpace, qorCMMProfile* last, bool* ended)
{
    // The first null entry ends the chain: this and later entries load nothing, but each still
    // sets *outSpace, so the last one's space decides the output code.
    for (int i = 0; i < n; ++i) {
        if (*ended || !profiles[i]) {
            *ended = true;
            *outSpace = spaces[i];
            *last = nullptr;
        }
        else {
            // A non-zero size means the entry points to profile data in memory; otherwise it is a
            // file name.
            qorCMMProfile profile = sizes && sizes[i]
                ? qorCMM_LoadProfileFromBuffer(profiles[i], long(sizes[i]))
                : qorCMM_LoadProfileFromFile(static_cast<const char*>(profiles[i]));
            *last = profile;
            if (profile) {
                // The chain has not taken this handle yet, so it is closed here before refusing.
                if (chain->count == kMaxProfiles) {
                    qorCMM_CloseProfile(&profile);
                    *last = nullptr;
                    return false;
                }
                chain->profiles[chain->count++] = profile;
                *outSpace = _space(profile);
            }
        }
        // Intents are stored by position in the caller's list, not in profiles, where a source
        // profile shifts the others by one. The bound matters because a list may run longer than
        // the array once a null entry has ended loading.
        if (i < kMaxProfiles)
            chain->intents[i] = intents[i];
        if (intents[i] < 0)
            chain->skip = true;
    }
    return true;
}

// The removals matter as much as the settings: the output's header is copied from the input, and
// stale items would describe the wrong profile.
void _setItems(VipsImage* out, uint32_t checksum, bool skip)
{
    if (checksum)
        vips_image_set_int(out, kChecksumItem, int(checksum));
    else
        vips_image_remove(out, kChecksumItem);
    if (skip)
        vips_image_set_int(out, kSkipItem, 1);
    else
        vips_image_remove(out, kSkipItem);
}

int _invertInto(VipsImage* in, VipsImage* out)
{
    return qor_invert(in, out, 0, in->Bands);
}

// Common path of the conversions. n counts the list entries without the source, and the three
// required arrays must each have at least that many.
int _profiles(VipsImage* input, VipsImage* output, void** profiles, const unsigned long* sizes,
              const int* intents, const int* spaces, int n, unsigned long flags, int engine)
{
    if (n < 1 || !profiles || !intents || !spaces)
        return -1;
    auto* chain = new Chain;
    // Once the callback is installed the output owns the chain, so the later error returns must
    // not delete it.
    if (im_add_close_callback(output, _closeChain, chain, nullptr)) {
        delete chain;
        return -1;
    }
    int outSpace = spaces[n - 1];
    qorCMMProfile attached = _attached(input);
    const int bits = qor_bits(input);

    VipsImage* work = input;
    // The module's ink values run opposite to those in the image, so inks are inverted before
    // conversion. Multiband counts as ink only with an attached profile, the same condition
    // _inputCode uses.
    if (input->Type == VIPS_INTERPRETATION_CMYK ||
        (input->Type == VIPS_INTERPRETATION_MULTIBAND && attached)) {
        // A partial image tied to the output: the inversion is computed on demand and is released
        // with the output.
        work = im_open_local(output, "profilecmm-inverted", "p");
        if (!work || _invertInto(input, work)) {
            qorCMM_CloseProfile(&attached);
            return -1;
        }
    }
    // An attached profile takes precedence over the default for the interpretation.
    qorCMMProfile source = attached;
    if (!source && !_sourceProfile(work->Type, &source))
        return -1;
    if (source) {
        // From here the chain closes this handle; source remains valid only until the chain is
        // released.
        chain->profiles[chain->count++] = source;
        outSpace = _space(source);
    }
    qorCMMProfile last = source;
    bool ended = false;
    if (!_loadProfiles(chain, profiles, sizes, intents, spaces, n, &outSpace, &last, &ended)) {
        im_errormsg("qor_profilecmm : too many profiles");
        return -1;
    }
    chain->flags = flags;
    chain->engine = engine;
    if (ended) {
        // A null entry asks for conversion without profiles: closing them leaves count at 0, so
        // _start makes direct transforms guided by the pixel codes alone.
        chain->release();
    }
    else {
        const int matched = qorCMM_MatchEngine(engine, flags);
        if (!qorCMM_IsEngineAvailable(matched)) {
            im_errormsg("qor_profilecmm : CMM Engine not available (%d)", matched);
            return -1;
        }
        chain->engine = matched;
    }

    // Taken from work, whose samples the module will actually read, not from the uninverted input.
    chain->inCode = _inputCode(work, bits, attached != nullptr);
    bool requested = false;
    const int depth = _depth(flags, bits, &requested);
    chain->outCode = _outputCode(outSpace, depth, requested);
    const PixelCode* inCode = _code(chain->inCode);
    const PixelCode* outCode = _code(chain->outCode);
    if (!inCode || !outCode || !_holds(work, *inCode))
        return -1;
    // Rows with 0 channels, such as LCh and HSL, take every band of the image.
    chain->inChannels = inCode->channels ? inCode->channels : work->Bands;
    // Computed before the release below, which closes the handle last may refer to. The lock keeps
    // the profile cached so that the stored checksum can still be resolved later.
    const uint32_t checksum = last ? qorCMM_ChecksumProfile(qorCMM_LockProfile(last, 1)) : 0;

    // Source and destination are the same profile, so pixels are copied unchanged. The copy is
    // from input, not work, since inks must not come out inverted, and any requested depth is not
    // applied.
    if (chain->count == 2 && qorCMM_CompareProfiles(chain->profiles[0], chain->profiles[1]) == 0) {
        chain->release();
        if (im_copy(input, output))
            return -1;
        _setItems(output, checksum, chain->skip);
        return 0;
    }

    // The first transform is made here, so that a chain the module cannot link fails now
    // with a message instead of at the first pixels.
    if (chain->count > 0 && !chain->skip) {
        qorCMMTransform first = qorCMM_CreateProfileColorTrans2(
            const_cast<const void* const*>(chain->profiles), chain->intents, chain->count,
            chain->flags, chain->engine, ++chain->made, nullptr);
        if (!first) {
            vips_error("qor_profilecmm", "%s", "cannot make the colour transform");
            return -1;
        }
        // Pooled as free: the first sequence takes it, and later ones that find no free transform
        // duplicate it.
        chain->pool.push_back(first);
        chain->busy.push_back(false);
    }

    // Ink outputs are inverted as they are converted, 8 or 16 bits, every band.
    chain->invertOut = _isInkCode(chain->outCode);
    // The descriptor is copied first so that _setHeader can then replace the fields that change;
    // the other order would lose them.
    if (vips_image_pio_input(work) || im_cp_desc(output, work))
        return -1;
    _setHeader(output, *outCode);
    // Needs the band count _setHeader has just written, for rows whose channel count is 0.
    chain->outChannels = outCode->channels ? outCode->channels : output->Bands;
    // Strips, as libvips' own colour operations: a small-tile hint would force small tiles on
    // the whole pipeline behind the conversion, which costs more than the conversion saves.
    if (im_demand_hint(output, VIPS_DEMAND_STYLE_THINSTRIP, work, nullptr) ||
        im_generate(output, _start, _generate, _stop, work, chain))
        return -1;
    // After im_cp_desc, which would bring the input's own items back.
    _setItems(output, checksum, chain->skip);
    return 0;
}

// The colour space of an image's interpretation, or -1.
int _spaceOfType(int type)
{
    // Interpretations without a rule, such as multiband, give -1, and the caller has to treat that
    // as no target space.
    if (type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_GREY16)
        return kGrey;
    if (type == VIPS_INTERPRETATION_XYZ)
        return kXYZ;
    if (qor_is_lab(type))
        return kLab;
    if (type == VIPS_INTERPRETATION_CMYK)
        return kCMYK;
    if (qor_is_rgb(type))
        return kRGB;
    if (type == VIPS_INTERPRETATION_LCH)
        return kLCh;
    return -1;
}

} // namespace

int qor_profilescmm(VipsImage* input, VipsImage* output, void* arrPerfils, void* arrSizes,
                    void* arrRender, void* arrSpaces, int nPerfils, unsigned long dwFlags,
                    int defMotor)
{
    return _profiles(input, output, static_cast<void**>(arrPerfils),
                     static_cast<const unsigned long*>(arrSizes),
                     static_cast<const int*>(arrRender), static_cast<const int*>(arrSpaces),
                     nPerfils, dwFlags, defMotor);
}

int qor_profilecmm(VipsImage* input, VipsImage* output, void* arrPerfils, void* arrRender,
                   void* arrSpaces, int nPerfils, unsigned long dwFlags, int defMotor)
{
    // Null sizes make every non-null list entry a file name.
    return qor_profilescmm(input, output, arrPerfils, nullptr, arrRender, arrSpaces, nPerfils,
                           dwFlags, defMotor);
}

int qor_imagecmm(VipsImage* input, VipsImage* output, VipsImage* perfil, int render,
                 unsigned long dwFlags, int defMotor)
{
    qorCMMProfile cached = _attached(perfil);
    void* data = nullptr;
    int64_t size = 0;
    // Both the data pointer and its length are needed; if either query fails both are reset, and
    // the null entry turns the call into a conversion to the image's space without profiles.
    if (cached && (qorCMM_GetProfileInformation(cached, 3, &data, sizeof(data)) != 0 ||
                   qorCMM_GetProfileInformation(cached, 2, &size, sizeof(size)) != 0)) {
        data = nullptr;
        size = 0;
    }
    int space = _spaceOfType(perfil->Type);
    int result = -1;
    if (space < 0) {
        im_copy(input, output);
    }
    else {
        void* profiles[1] = {data};
        unsigned long sizes[1] = {(unsigned long)(size)};
        int intents[1] = {render};
        int spaces[1] = {space};
        result = _profiles(input, output, profiles, sizes, intents, spaces, 1, dwFlags,
                           defMotor);
    }
    // Closed only after _profiles has loaded its own profile from the data obtained through this
    // handle.
    qorCMM_CloseProfile(&cached);
    return result;
}

// Changes no pixel values: the output is a copy of the input that carries the checksum of the
// given profile. A size of 0 means perfil is a file name, which must not be null or empty.
int qor_assigncmm(VipsImage* input, VipsImage* output, void* perfil, unsigned long size)
{
    qorCMMProfile profile = nullptr;
    if (size) {
        profile = qorCMM_LoadProfileFromBuffer(perfil, long(size));
    }
    else {
        const char* name = static_cast<const char*>(perfil);
        if (!name || !*name)
            return -1;
        profile = qorCMM_LoadProfileFromFile(name);
    }
    if (im_copy(input, output)) {
        qorCMM_CloseProfile(&profile);
        return -1;
    }
    // The lock keeps the profile in the module's cache; the handle is no longer needed.
    if (profile)
        vips_image_set_int(output, kChecksumItem,
                           int(qorCMM_ChecksumProfile(qorCMM_LockProfile(profile, 1))));
    qorCMM_CloseProfile(&profile);
    return 0;
}

int qor_profileconvert(VipsImage* input, VipsImage* output, const char* profile,
                       int interpretation)
{
    int space = -1;
    switch (interpretation) {
    case VIPS_INTERPRETATION_B_W: space = kGrey; break;
    case VIPS_INTERPRETATION_LAB: space = kLab; break;
    case VIPS_INTERPRETATION_CMYK: space = kCMYK; break;
    case VIPS_INTERPRETATION_RGB: space = kRGB; break;
    default:
        vips_error("qor_profileconvert", "%s", "unsupported interpretation");
        return -1;
    }
    // Opened only to compare its colour space with the requested one; _profiles loads the file
    // again for the conversion.
    qorCMMProfile loaded = profile && *profile ? qorCMM_LoadProfileFromFile(profile) : nullptr;
    const bool matches = loaded && _space(loaded) == space;
    qorCMM_CloseProfile(&loaded);
    // The module's relative colorimetric intent.
    int intents[1] = {2};
    int spaces[1] = {space};
    // A missing or mismatched profile becomes a null entry, so a CMYK profile given with an RGB
    // interpretation is ignored and the conversion to RGB is made without profiles.
    void* profiles[1] = {matches ? const_cast<char*>(profile) : nullptr};
    // Flags of 0 request no depth, so the output follows the input's.
    return _profiles(input, output, profiles, nullptr, intents, spaces, 1, 0, 0);
}

int qor_nscmm(VipsImage*, VipsImage*, const char*, int, void*)
{
    vips_error("nscmm_gen", "%s", "NSCMM support disabled");
    return -1;
}
