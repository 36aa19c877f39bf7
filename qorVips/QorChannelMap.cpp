// QorChannelMap.cpp (qorVips)
// Colour modes, channel maps, band descriptors and output profile checksums of the coloration
// operations.

#include "QorChannelMap.h"

#include <qorCMM.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{

// Describes images in the terms the coloration code needs: a colour mode, a map of which channels
// are colour and which are extra, a descriptor of pixels in memory and a checksum of the output
// profile. The first two rest on one table keyed by interpretation, while a channel map stored
// with the image takes precedence over a derived one. The checksum is kept as image metadata, so
// it travels with the header.
const char* const kChannelMapItem = "photoshop-channel-map";
const char* const kChecksumItem = "qor-icc-checksum";
const int kMaxSpotBits = 32;
static_assert(sizeof(qorTypes::TImageRect::planeMap) / sizeof(int16_t) == kQorBandChannels,
              "a band descriptor maps kQorBandChannels channels");

// Per interpretation: its Photoshop colour mode with the colour channels that mode counts, and
// the colour channels the image's kind implies.
struct SpaceRow
{
    int interpretation;
    // -1 marks an interpretation without a mode; its channel count can still be known.
    int mode;
    int modeChannels;
    int channels;
};
const SpaceRow kSpaces[] = {
    {VIPS_INTERPRETATION_MULTIBAND, 7, 0, 0}, {VIPS_INTERPRETATION_B_W, 1, 1, 1},
    {VIPS_INTERPRETATION_LAB, 9, 3, 3},       {VIPS_INTERPRETATION_CMYK, 4, 4, 4},
    {VIPS_INTERPRETATION_RGB, 3, 3, 3},       {VIPS_INTERPRETATION_LABQ, -1, 0, 3},
    {VIPS_INTERPRETATION_LABS, -1, 0, 3},     {VIPS_INTERPRETATION_sRGB, -1, 0, 3},
    {VIPS_INTERPRETATION_RGB16, -1, 0, 3},    {VIPS_INTERPRETATION_GREY16, -1, 0, 1},
};

const SpaceRow* _row(int interpretation)
{
    for (const SpaceRow& row : kSpaces)
        if (row.interpretation == interpretation)
            return &row;
    return nullptr;
}

// A mask with the lowest n bits set: 4 gives 15. The ends are handled apart because shifting a
// 64-bit value by 64 is undefined and n can be negative when an image has fewer bands than its
// mode counts.
uint64_t _lowBits(int n)
{
    return n <= 0 ? 0 : n >= 64 ? ~0ULL : (1ULL << n) - 1;
}

} // namespace

// Returns -1 both for an unknown interpretation and for a listed one without a mode.
int qor_colour_mode(int interpretation)
{
    const SpaceRow* row = _row(interpretation);
    return row ? row->mode : -1;
}

int qor_colour_channels(int interpretation)
{
    const SpaceRow* row = _row(interpretation);
    return row ? row->channels : 0;
}

qorTypes::TChannelMap qor_channel_map(VipsImage* image)
{
    qorTypes::TChannelMap map;
    std::memset(&map, 0, sizeof map);
    const SpaceRow* row = _row(image->Type);
    const int modeChannels = row && row->mode >= 0 ? row->modeChannels : 0;
    const void* data = nullptr;
    size_t size = 0;
    if (vips_image_get_typeof(image, kChannelMapItem) &&
        !vips_image_get_blob(image, kChannelMapItem, &data, &size) && data) {
        // The copy is limited to the smaller size: a short item leaves the remaining fields at
        // zero from the memset, and a long one is cut.
        std::memcpy(&map, data, std::min(size, sizeof map));
    } else {
        // An RGB image with 5 bands gets colour mask 7 and, for the 2 bands left, alpha mask 3.
        // Without a mode no band counts as colour, so the bands go to the alpha group, up to 32.
        map.groups[qorTypes::TChannelMap::kColor] = _lowBits(modeChannels);
        map.groups[qorTypes::TChannelMap::kAlpha] =
            _lowBits(std::min(image->Bands - modeChannels, kMaxSpotBits));
    }
    // The interpretation decides the mode even when a stored map names another; without a mode the
    // map's own value stays.
    if (row && row->mode >= 0)
        map.mode = int16_t(row->mode);
    return map;
}

// Describes the pixels of r in place, without copying. The descriptor is usable only while the
// region keeps these pixels, and r must lie within the region's valid area.
qorTypes::TImageRect qor_band_of(VipsRegion* region, const VipsRect& r)
{
    qorTypes::TImageRect band;
    std::memset(&band, 0, sizeof band);
    const int bands = region->im->Bands;
    band.version = 2;
    band.bounds = {r.top, r.left, r.top + r.height, r.left + r.width};
    band.firstChannel = 0;
    // The last channel is inclusive, so 3 bands run from 0 to 2.
    band.lastChannel = int16_t(bands - 1);
    band.stepCols = bands;
    band.stepRows = int64_t(VIPS_REGION_LSKIP(region));
    // Samples are interleaved: the next channel is 1 away, the next pixel bands away.
    band.stepPlanes = 1;
    std::copy(std::begin(qorTypes::kNormalPlaneMap), std::end(qorTypes::kNormalPlaneMap),
              band.planeMap);
    band.data = reinterpret_cast<uint8_t*>(VIPS_REGION_ADDR(region, r.left, r.top));
    band.mask = nullptr;
    return band;
}

void qor_set_profile_checksum(VipsImage* out, const void* data, unsigned long size)
{
    // Without a profile the item is removed, so a checksum inherited from an input does not
    // remain.
    if (!data || size == 0) {
        vips_image_remove(out, kChecksumItem);
        return;
    }
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(data, long(size));
    if (!profile)
        return;
    // The lock keeps the profile in qorCMM's cache; this handle is no longer needed.
    vips_image_set_int(out, kChecksumItem,
                       int(qorCMM_ChecksumProfile(qorCMM_LockProfile(profile, 1))));
    // Closing comes last, as the checksum is taken through this handle.
    qorCMM_CloseProfile(&profile);
}

// Passes present through and records the reason only when it is false, so a caller can test the
// result and return at once.
bool qor_layer_available(bool present, const char* domain, const char* library)
{
    if (!present)
        vips_error(domain, "not available: %s not built in", library);
    return present;
}
