// CVipsRWNOffscreenPtr.cpp (qorOlderLayer)

#include "CVipsRWNOffscreenPtr.h"

#include "NDrawer.h"
#include "NFile.h"
#include "NOffscreen.h"
#include "NPath.h"
#include "QorPackage.h"
#include "QorVImage.h"
#include "UCopyBits.h"
#include "UImageIterator.h"
#include "X2Fix.h"

#include <cstring>
#include <memory>

namespace
{

// Inside the reader failures travel as thrown 16-bit codes.
template <class Body>
int guarded(int failure, Body body)
{
    try {
        return body();
    } catch (int code) {
        // Handlers do not convert between number types, so only a thrown int keeps its value; any
        // other exception becomes the failure code.
        return code;
    } catch (...) {
        return failure;
    }
}

constexpr int kTileRows = 128;
// Millimetres per inch as the single-precision constant.
constexpr double kMillimetresPerInch = double(25.4f);

bool isRGB(int interpretation)
{
    return interpretation == VIPS_INTERPRETATION_RGB
           || interpretation == VIPS_INTERPRETATION_sRGB
           || interpretation == VIPS_INTERPRETATION_RGB16;
}

// Three 8-bit RGB bands (fewer when an RGB image has fewer).
QorVImage toRGB8(const QorVImage& image)
{
    QorVImage out = image;
    // The conversion comes before surplus bands are cut, since a CMYK source needs all four of its
    // bands to become RGB.
    if (!isRGB(image.Type())) {
        char sRGB[] = "@sRGB";
        char* profiles[1] = {sRGB};
        int intents[1] = {2};
        int spaces[1] = {-1};
        out = out.qorProfileCMM(profiles, intents, spaces, 1, 1, 0);
    }
    if (out.Bands() > 3)
        out = out.extract_bands(0, 3);
    if (out.BandFmt() != vips::VImage::FMTUCHAR) {
        const bool sixteen = out.BandFmt() == vips::VImage::FMTUSHORT
                             || out.BandFmt() == vips::VImage::FMTSHORT;
        // Adding 0.5 turns the cut to whole bytes into rounding: 65535 / 257 is 255, and 1000 /
        // 257 = 3.89 becomes 4. Other formats keep their scale and are only clipped.
        out = out.lin(sixteen ? 1.0 / 257.0 : 1.0, 0.5).clip2fmt(vips::VImage::FMTUCHAR);
    }
    return out;
}

// The bitmap's memory is held open for a whole copy, whatever its outcome.
class Access
{
public:
    // Not to be copied, as each copy would end the access once more. It must also go before the
    // bitmap does.
    explicit Access(NOffscreen* off) : mOff(off), mData(off->BeginBaseAddressAccess()) {}
    ~Access() { mOff->EndBaseAddressAccess(); }
    uint8_t* Data() const { return static_cast<uint8_t*>(mData); }

private:
    NOffscreen* mOff;
    void* mData;
};

qorTypes::TImageRect band(const qorTypes::VRect& bounds, int first, int last, int64_t colStep,
                          int64_t rowStep, uint8_t* data)
{
    qorTypes::TImageRect b{};
    b.version = 2;
    b.bounds = bounds;
    b.firstChannel = int16_t(first);
    b.lastChannel = int16_t(last);
    b.stepCols = colStep;
    b.stepRows = rowStep;
    b.stepPlanes = 1;
    // The identity map makes channel k the byte at k x stepPlanes within a pixel, so the channel
    // numbers passed to the copy are plain byte positions.
    for (int16_t i = 0; i < 32; ++i)
        b.planeMap[i] = i;
    b.data = data;
    b.mask = nullptr;
    return b;
}

} // namespace

CVipsRWNOffscreenPtr::~CVipsRWNOffscreenPtr() = default;

// The bitmap and resolutions wait in local variables until the file has closed without error, so a
// failure at any step leaves the caller's outputs alone.
int CVipsRWNOffscreenPtr::CustomReadAsGW(std::string path, void** offscreen, int* hRes,
                                         int* vRes)
{
    if (!offscreen || !hRes || !vRes)
        return -50;
    QorVImage* image = nullptr;
    int result = _open(std::move(path), &image, "r");
    if (result != 0)
        return result;
    void* read = nullptr;
    int h = 0, v = 0;
    result = _readFile(image, &read, &h, &v);
    if (result != 0) {
        // The result of this close is ignored so that the caller gets the code of the failed read.
        _close(&image);
        return result;
    }
    result = _close(&image);
    if (result != 0) {
        // The caller never sees this bitmap, so it is deleted here, through its real type so that
        // its destructor runs.
        delete static_cast<NOffscreen*>(read);
        return result;
    }
    *offscreen = read;
    *hRes = h;
    *vRes = v;
    return 0;
}

int CVipsRWNOffscreenPtr::CustomRead(QorVImage* image, void** offscreen, int* hRes, int* vRes)
{
    if (!image || !offscreen || !hRes || !vRes)
        return -50;
    return _readFile(image, offscreen, hRes, vRes);
}

int CVipsRWNOffscreenPtr::_open(std::string path, QorVImage** image, const char* mode)
{
    if (!image)
        return -50;
    return guarded(-1, [&] {
        // UTF-8 when the text carries the byte-order mark, else Mac OS Roman.
        const std::string file = NPath(path).Data(4);
        // Checked before opening, so that a missing file or a folder reports -43 and not the code
        // of a failed open.
        NFile entry(file, 4);
        if (file.empty() || !entry.Exists() || !entry.IsFile())
            return -43;
        *image = new QorVImage(file.c_str(), mode);
        return 0;
    });
}

int CVipsRWNOffscreenPtr::_close(QorVImage** image)
{
    if (!image)
        return -50;
    return guarded(-1, [&] {
        delete *image;
        *image = nullptr;
        return 0;
    });
}

// Outputs are written only on success.
int CVipsRWNOffscreenPtr::_readFile(QorVImage* image, void** offscreen, int* hRes, int* vRes)
{
    if (!image || !offscreen || !hRes || !vRes)
        return -50;
    return guarded(-1, [&] {
        // The rows are turned over once, before the copy: row r of the bitmap comes from row
        // height - 1 - r of the open image.
        const QorVImage flipped = toRGB8(*image).flipver();
        // The unique_ptr frees the bitmap on an early return or exception; ownership passes to the
        // caller only at release().
        auto off = std::make_unique<NOffscreen>(flipped.Xsize(), flipped.Ysize(), 0);
        // Pixels per millimetre become pixels per inch, so 11.811 gives about 300.
        const int h = X2Fix(flipped.Xres() * kMillimetresPerInch);
        const int v = X2Fix(flipped.Yres() * kMillimetresPerInch);

        qorTypes::TChannelMap map{};
        qorTypes::TChannelMap* mapPtr = nullptr;
        const void* blob = nullptr;
        size_t length = 0;
        // A missing or short item leaves mapPtr null. The bytes are copied into a local map, which
        // stays valid for the whole _readRect call.
        if (qor_meta_get_blob(image->image(), "photoshop-channel-map", &blob, &length) == 0
            && blob && length >= sizeof map) {
            std::memcpy(&map, blob, sizeof map);
            mapPtr = &map;
        }

        // Black everywhere leaves every alpha byte opaque.
        NDrawer* drawer = off->BeginDrawer();
        drawer->SetRGBColor(NRGBColor{0, 0, 0});
        NRect<long> all{0, 0, off->GetHeight(), off->GetWidth()};
        // The copy in _readRect does not write the first byte of a pixel, so the alpha comes from
        // this fill, which has to run first.
        drawer->FillRect(all);
        off->EndDrawer(drawer);

        QorVImage source = flipped;
        const int result = _readRect(off.get(), &source, mapPtr);
        if (result != 0)
            return result;
        *offscreen = off.release();
        *hRes = h;
        *vRes = v;
        return 0;
    });
}

int CVipsRWNOffscreenPtr::_readRect(void* offscreen, void* image,
                                    qorTypes::TChannelMap* channelMap)
{
    auto* off = static_cast<NOffscreen*>(offscreen);
    auto* source = static_cast<QorVImage*>(image);
    if (!off || !source)
        return -1;
    return guarded(-29999, [&] {
        const int bands = source->Bands();
        const int width = source->Xsize();
        const int height = source->Ysize();
        // Everything below relies on these checks: the destination is addressed with 4 bytes per
        // pixel and the source with one byte per band, and one rectangle serves both sizes.
        if ((bands != 3 && bands != 4) || source->BandFmt() != vips::VImage::FMTUCHAR
            || off->GetMode() != 0 || off->GetWidth() != width || off->GetHeight() != height)
            return -1;

        Access access(off);
        const qorTypes::VRect area{0, 0, height, width};
        const qorTypes::TImageRect destination =
            band(area, 0, 3, 4, off->GetByteWidth(), access.Data());

        // Renders the whole image into memory. The variable must outlive the loop because pixels
        // points into its buffer.
        const QorVImage memory = source->write();
        auto* pixels = static_cast<uint8_t*>(memory.data());
        if (!pixels)
            return -29999;
        // Rows follow each other without padding, so 1000 pixels of 3 bands take 3000 bytes. The
        // cast keeps the product out of 32-bit arithmetic.
        const int64_t rowStep = int64_t(width) * bands;
        qorTypes::VRect tile{};
        UImageIterator::InitialVRect(&area, &tile, width, kTileRows, 0, 0);
        do {
            // The data pointer already stands at the tile's first row, so the source rectangle
            // counts from 0 while the destination keeps its place in the bitmap. For a tile with
            // top 128, source row 0 lands in bitmap row 128.
            const qorTypes::TImageRect from =
                band(tile, 0, bands - 1, bands, rowStep, pixels + tile.top * rowStep);
            const qorTypes::VRect local{0, 0, tile.bottom - tile.top, tile.right - tile.left};
            // Red, green and blue into the bytes after the alpha byte.
            const int16_t result = UCopyBits::Copy(&from, &destination, &local, &tile, 0, 2, 1, 3);
            // The first failing tile ends the copy with the bitmap partly filled; _readFile then
            // discards it.
            if (result != 0)
                return int(result);
        } while (UImageIterator::NextVRect(&area, &tile, width, kTileRows, 0, 0, 1));
        return 0;
    });
}
