// CVipsImageProperties.cpp (qorOlderLayer)

#include "CVipsImageProperties.h"

#include "CDataContainer.h"
#include "CNewDataController.h"
#include "UPathConversion.h"
#include "UUnitConvert.h"
#include "psdResources.h"

#include <vips/vips.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

const uint32_t kIDataType = 0x49447544U;       // 'IDuD'
const char* const kResourcesName = "photoshop-resources-data";
const size_t kVRapportSize = sizeof(qorTypes::TVRapportInfo);
// The last field offset is 60, halved to 30, and its two bytes end at 32. Offset 12 is missing
// from the list below because its half, 6, is where the older record keeps two single option
// bytes, which have no byte order.
const size_t kRapportSize = 32;

// Offsets of the 32-bit fields of the repeat record; the older record holds them as 16-bit
// values at half the offset.
const int kRapportFields[] = {4, 8, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};

struct ModeRow
{
    VipsInterpretation interpretation;
    long mode;
};

// Several interpretations share a mode, such as LAB and LABS with 9, so a mode cannot be turned
// back into one interpretation. GetImageMode fails with -1 for a value without a row.
const ModeRow kModes[] = {
    {VIPS_INTERPRETATION_MULTIBAND, 7}, {VIPS_INTERPRETATION_B_W, 1},
    {VIPS_INTERPRETATION_LAB, 9},       {VIPS_INTERPRETATION_CMYK, 4},
    {VIPS_INTERPRETATION_LABQ, 12},     {VIPS_INTERPRETATION_RGB, 3},
    {VIPS_INTERPRETATION_LABS, 9},      {VIPS_INTERPRETATION_sRGB, 3},
    {VIPS_INTERPRETATION_RGB16, 11},    {VIPS_INTERPRETATION_GREY16, 10},
};

int32_t readBig32(const unsigned char* p)
{
    // Each byte is widened to unsigned before the shift, since a top byte of 128 or more would
    // overflow a signed int. FF FF FF FE gives -2.
    return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16
                                | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

int16_t readBig16(const unsigned char* p)
{
    // The signed result matters: FF FE is -2 and stays -2 when _readRapport stores it in a 32-bit
    // field.
    return static_cast<int16_t>(uint16_t(p[0]) << 8 | uint16_t(p[1]));
}

int32_t& field32(qorTypes::TVRapportInfo& record, int offset)
{
    return *reinterpret_cast<int32_t*>(reinterpret_cast<unsigned char*>(&record) + offset);
}

// Half away from zero, held to the 32-bit range.
int32_t roundAway(double value)
{
    // 2.5 gives 3 and -2.5 gives -3.
    double r = value >= 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
    // The negated test also catches NaN, which fails every comparison. Both limits are checked
    // before the cast, because converting a double outside the range is undefined.
    if (!(r >= double(INT32_MIN)))
        return INT32_MIN;
    return r > double(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(r);
}

}

CVipsImageProperties::CVipsImageProperties(VipsImage* image, char* name)
    : mController(new CNewDataController())
{
    // The container has to exist before SetImage, which empties it and may load into it.
    mIData = new CDataContainer(mController);
    SetImage(image, name);
}

CVipsImageProperties::~CVipsImageProperties()
{
    delete mIData;
    delete mController;
}

short CVipsImageProperties::SetImage(VipsImage* image, char* name)
{
    mImage = image;
    mName[0] = 0;
    // The old pointer leads into the previous image's metadata, so it is dropped even when the new
    // image has no resources.
    mResources = nullptr;
    mResourcesSize = 0;
    mIData->Empty();
    if (name) {
        // A longer name is cut to 511 bytes, which leaves room for the terminator.
        size_t length = strnlen(name, sizeof(mName) - 1);
        memcpy(mName, name, length);
        mName[length] = 0;
    }
    if (!image)
        return 0;
    int width = vips_image_get_width(image);
    int height = vips_image_get_height(image);
    // The image-sized record is set first and stays in force unless _readResources finds a stored
    // one.
    _resetRapport(width, height);
    _readResources(width, height);
    return 0;
}

// One tile the size of the image.
void CVipsImageProperties::_resetRapport(int width, int height)
{
    memset(&mRapport, 0, sizeof(mRapport));
    mRapport.direction = 1;
    mRapport.fractionHigh = 1;
    mRapport.fractionLow = 1;
    mRapport.option1 = 128;
    mRapport.tileRect = {0, 0, height, width};
    // A height of 100 gives 300, while 200000 would give 600000 and is held to 300000. The product
    // is taken in 64 bits so that it cannot overflow before the limit applies.
    mRapport.count1 = static_cast<int32_t>(std::min<long long>(3LL * height, kRapportLimit));
    mRapport.count2 = static_cast<int32_t>(std::min<long long>(3LL * width, kRapportLimit));
}

void CVipsImageProperties::_readResources(int width, int height)
{
    if (!vips_image_get_typeof(mImage, kResourcesName))
        return;
    const void* blob = nullptr;
    size_t size = 0;
    if (vips_image_get_blob(mImage, kResourcesName, &blob, &size) != 0) {
        // An unreadable item counts as absent, so its message must not stay in the libvips error
        // buffer and turn up in a later, unrelated report.
        vips_error_clear();
        return;
    }
    if (!blob || size == 0)
        return;
    // The section's own length may claim more than the item holds.
    const int32_t limit = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
    int64_t section = _psdGetRsrcSize(blob, limit);
    mResources = static_cast<const unsigned char*>(blob);
    // For a blob of 500 bytes, a section length of 800 becomes 500 and a negative one becomes 0.
    mResourcesSize = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(section, size)));
    // The older record is tried only when the newer one is missing or too short. Without either,
    // the record from _resetRapport already fits and is not scaled.
    if (_readVRapport() || _readRapport())
        _fitRapport(width, height);
    _readIData();
}

bool CVipsImageProperties::_readVRapport()
{
    void* data = nullptr;
    int64_t size = 0;
    if (_psdGetFromRsrcPtr(mResources, mResourcesSize, PSD_RSRC_VRAP, 1, &data, &size) != 0
        || !data || size < int64_t(kVRapportSize))
        return false;
    const unsigned char* stored = static_cast<const unsigned char*>(data);
    // The whole copy brings over the single-byte fields; the loop then replaces each 32-bit field
    // with its value decoded from the big-endian original.
    memcpy(&mRapport, stored, kVRapportSize);
    for (int offset : kRapportFields)
        field32(mRapport, offset) = readBig32(stored + offset);
    return true;
}

bool CVipsImageProperties::_readRapport()
{
    void* data = nullptr;
    int64_t size = 0;
    if (_psdGetFromRsrcPtr(mResources, mResourcesSize, PSD_RSRC_RAPP, 1, &data, &size) != 0
        || !data || size < int64_t(kRapportSize))
        return false;
    const unsigned char* stored = static_cast<const unsigned char*>(data);
    // The older record does not fill every byte of the newer layout, so the rest is cleared.
    memset(&mRapport, 0, sizeof(mRapport));
    mRapport.direction = stored[0];
    // The field at offset 16, for example, is read from bytes 8 and 9.
    for (int offset : kRapportFields)
        field32(mRapport, offset) = readBig16(stored + offset / 2);
    mRapport.option1 = stored[6];
    mRapport.option2 = stored[7];
    return true;
}

// Scales the stored record from its tile to the image. A tile without positive size cannot be
// scaled: the image-sized record stays.
void CVipsImageProperties::_fitRapport(int width, int height)
{
    // This refers into mRapport itself, so both sizes must be taken before tileRect is replaced at
    // the end.
    const qorTypes::VRect& tile = mRapport.tileRect;
    // Widened first, because the difference of two stored 32-bit edges may not fit in 32 bits.
    long long w = static_cast<long long>(tile.right) - tile.left;
    long long h = static_cast<long long>(tile.bottom) - tile.top;
    if (w <= 0 || h <= 0) {
        _resetRapport(width, height);
        return;
    }
    // A tile 200 wide on an image 600 wide gives x = 3, which moves an offsetX of 50 to 150.
    double x = double(width) / double(w);
    double y = double(height) / double(h);
    // With a zero fractionLow, fractionHigh is scaled like a length, by the width factor when
    // direction is nonzero and by the height factor otherwise. A nonzero fractionLow leaves the
    // pair as stored.
    if (mRapport.fractionLow == 0)
        mRapport.fractionHigh = roundAway(mRapport.fractionHigh * (mRapport.direction ? x : y));
    mRapport.offsetX = roundAway(mRapport.offsetX * x);
    mRapport.offsetY = roundAway(mRapport.offsetY * y);
    mRapport.tileRect = {0, 0, height, width};
}

void CVipsImageProperties::_readIData()
{
    void* data = nullptr;
    int64_t size = 0;
    if (_psdGetFromRsrcPtr(mResources, mResourcesSize, kIDataType, 1, &data, &size) != 0
        || !data || size <= 0)
        return;
    // A failed load must not leave part of the user data behind.
    if (mIData->LoadFromStream(static_cast<char*>(data), static_cast<long>(size)) != 0)
        mIData->Empty();
}

// Whatever the selector, the answer is an empty string, and only when the caller gives a buffer
// with a nonzero size.
short CVipsImageProperties::GetProperty(char*, long, char* value, long valueSize)
{
    if (!mImage)
        return -1;
    if (valueSize != 0 && value)
        value[0] = 0;
    return 0;
}

short CVipsImageProperties::SetProperty(char*, long, char*)
{
    return mImage ? 0 : -1;
}

short CVipsImageProperties::CheckSupported()
{
    return 1;
}

short CVipsImageProperties::GetNChanels(long* count)
{
    if (!mImage)
        return -1;
    *count = vips_image_get_bands(mImage);
    return 0;
}

short CVipsImageProperties::GetChanelName(long, unsigned char*)
{
    return -1;
}

short CVipsImageProperties::GetImageMode(long* mode)
{
    if (!mImage)
        return -1;
    VipsInterpretation interpretation = vips_image_get_interpretation(mImage);
    for (const ModeRow& row : kModes) {
        if (row.interpretation == interpretation) {
            *mode = row.mode;
            return 0;
        }
    }
    return -1;
}

short CVipsImageProperties::GetTileName(unsigned char* name)
{
    if (!mImage)
        return -1;
    char path[512] = {0};
    // The name given to SetImage wins over the image's own file name. When both are missing, path
    // stays empty and the result is a zero-length name.
    const char* source = mName[0] ? mName : vips_image_get_filename(mImage);
    if (source)
        strncpy(path, source, sizeof(path) - 1);
    const char* file = UPathConversion::FileNameAddr(path);
    // The result is a Pascal string whose length byte can count to 255, so the caller's buffer
    // needs up to 256 bytes. No terminator is written.
    size_t length = std::min<size_t>(strlen(file), 255);
    name[0] = static_cast<unsigned char>(length);
    memcpy(name + 1, file, length);
    return 0;
}

short CVipsImageProperties::GetDocWidth(double* width)
{
    if (!mImage)
        return -1;
    *width = vips_image_get_width(mImage);
    return 0;
}

short CVipsImageProperties::GetDocHeight(double* height)
{
    if (!mImage)
        return -1;
    *height = vips_image_get_height(mImage);
    return 0;
}

short CVipsImageProperties::GetDocResolution(double* resolution)
{
    if (!mImage)
        return -1;
    *resolution = UUnitConvert::ConvertResolution(vips_image_get_xres(mImage) * 10,
                                                  kResPerCentimeter, kResPerInch);
    return 0;
}

// Bits of one band's sample, not of the whole pixel: 8 for unsigned char and 16 for unsigned
// short.
short CVipsImageProperties::GetDocDepth(long* depth)
{
    if (!mImage)
        return -1;
    *depth = 8 * long(vips_format_sizeof(vips_image_get_format(mImage)));
    return 0;
}

// The caller gets a pointer to the member itself: the next SetImage rewrites what it points to,
// and it ends with this object.
short CVipsImageProperties::GetRapport(void** record)
{
    if (!mImage)
        return -1;
    *record = &mRapport;
    return 0;
}

short CVipsImageProperties::GetIData(void** container)
{
    if (!mImage)
        return -1;
    *container = mIData;
    return 0;
}
